/*
 * Tests batch conversion in two ways: in process through Convert() and SummaryLines(), and as a
 * separate program started with command-line arguments. Those runs check the exit code, the text
 * on standard error, and the files left in the output and temporary folders. The process tests
 * also check clean-up. Work folders named after the process id in TMPDIR, the processes running
 * inside them, and guard child processes are polled through ProcessesIn and ChildProcesses until
 * they are gone. One test checks how files and folders opened in the window become rows, and one
 * checks the wording of the summary line.
 */
#include "BatchTesting.h"
#include "BitmapHeader.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "app/MainWindow.h"
#include "cli/BatchConversion.h"
#include "cli/BatchReport.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

class BatchConversionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void jobsDoNotChangeTheFilesWritten();
    void brokenAndMissingInputsFailAlone();
    void refusedBeforeAnythingIsWritten_data();
    void refusedBeforeAnythingIsWritten();
    void failedStepSpeaksAsTheCommandLine();
    void killedProgramLeavesNothingRunning();
    void guardKilledFirstIsReplaced_data();
    void guardKilledFirstIsReplaced();
    void startingWithFilesListsThemInOrder();
    void summaryCountsInWords_data();
    void summaryCountsInWords();

private:
    // Made once for the whole test object and shared by several tests, each of which uses
    // subfolder names of its own to keep its files apart.
    QTemporaryDir folder;
};

void BatchConversionTest::jobsDoNotChangeTheFilesWritten()
{
    const QString in = folder.filePath("jobs-in");
    QVERIFY(QDir().mkpath(in));
    WritePostScript(in + "/letter.ps", 2, 612, 792);
    WritePostScript(in + "/square.ps", 1, 72, 72);
    // Both give "pair-001.bmp": the later one's first page must win, the earlier one's second
    // page stays.
    WritePostScript(in + "/pair.v1.ps", 2, 612, 792);
    WritePostScript(in + "/pair.v2.ps", 1, 72, 72);

    QMap<QString, QByteArray> written[2];
    for (const int jobs : {1, 2}) {
        const QString out = folder.filePath(QStringLiteral("jobs-out-%1").arg(jobs));
        QVERIFY(QDir().mkpath(out));
        CommandLine line = ConversionTo(out, {in});
        // With quality 0 the pages are expected to be 1 bit deep, as the bitCount check on
        // letter-002.bmp shows.
        line.quality = 0;
        line.jobs = jobs;
        const Batch batch = Convert(line);

        // The earlier pair gave its first page up: that is no success.
        QCOMPARE(batch.status, 1);
        const QString text = batch.messages;
        // Three of four files count as converted because pair.v1.ps lost its first page. The five
        // pages match the five files listed at the end.
        QVERIFY2(text.contains("Converted 3 of 4 files, 5 pages written."), qPrintable(text));
        QVERIFY2(text.contains("Bitmaps taken over by a later file of the same page names:\n  " +
                               in + "/pair.v1.ps: by " + in + "/pair.v2.ps"),
                 qPrintable(text));
        written[jobs - 1] = FilesIn(out);
        QCOMPARE(ReadBitmapHeader(out + "/pair-001.bmp").width, 300);
        QCOMPARE(ReadBitmapHeader(out + "/pair-002.bmp").width, 2550);
        QCOMPARE(ReadBitmapHeader(out + "/letter-002.bmp").bitCount, 1);
    }
    // Only written[1] is checked by name, because the next line requires both maps to be equal.
    QCOMPARE(written[1].keys(), (QStringList{"letter-001.bmp", "letter-002.bmp", "pair-001.bmp",
                                             "pair-002.bmp", "square-001.bmp"}));
    // One job and two jobs must give byte-identical files, including which file's page wins
    // pair-001.bmp.
    QVERIFY(written[0] == written[1]);
    // No work folder may be left in the system temporary folder by either run.
    QVERIFY(QDir(QDir::tempPath()).entryList({"quorvane-*"}, QDir::AllEntries).isEmpty());
}

void BatchConversionTest::brokenAndMissingInputsFailAlone()
{
    const QString out = folder.filePath("broken-out");
    QVERIFY(QDir().mkpath(out));
    const QString configuration = folder.filePath("broken-config");
    QVERIFY(QDir().mkpath(configuration));

    QProcess quorvane;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // No display at all, and a settings folder that must stay untouched.
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("XDG_CONFIG_HOME", configuration);
    quorvane.setProcessEnvironment(environment);
    // The program's path comes from a build macro. The inputs mix good, broken and missing files
    // so that each failure can be seen not to stop the others.
    quorvane.start(QStringLiteral(QUORVANE_EXECUTABLE),
                   {"--convert", "-o", out, "--quality", "0", TestDataFolder() + "/square-inch.ps",
                    TestDataFolder() + "/broken.ps", folder.filePath("missing.ps"),
                    TestDataFolder() + "/letter-three-pages.ps"});
    // Up to two minutes, since three real conversions run.
    QVERIFY(quorvane.waitForFinished(120000));

    const QString errors = QString::fromUtf8(quorvane.readAllStandardError());
    QCOMPARE(quorvane.exitStatus(), QProcess::NormalExit);
    // Exit code 1 means some inputs failed while the rest were converted.
    QCOMPARE(quorvane.exitCode(), 1);
    // Two of four converted: square-inch.ps gives 1 page and letter-three-pages.ps gives 3, for 4
    // in all.
    QVERIFY2(errors.contains("Converted 2 of 4 files, 4 pages written."), qPrintable(errors));
    QVERIFY2(errors.contains(TestDataFolder() + "/broken.ps: Ghostscript failed"),
             qPrintable(errors));
    QVERIFY2(errors.contains(folder.filePath("missing.ps") + ": input missing or unreadable"),
             qPrintable(errors));
    QCOMPARE(FilesIn(out).keys(),
             (QStringList{"letter-three-pages-001.bmp", "letter-three-pages-002.bmp",
                          "letter-three-pages-003.bmp", "square-inch-001.bmp"}));
    QVERIFY(QDir(configuration).isEmpty());
}

void BatchConversionTest::refusedBeforeAnythingIsWritten_data()
{
    // In every column, "@" becomes the temporary root plus '/', so "@in.ps" is <root>/in.ps and
    // "@" alone is the root folder itself.
    QTest::addColumn<QStringList>("arguments"); // after --convert; "@" is the test's folder
    QTest::addColumn<QString>("redirection");   // of the shell that starts the program
    QTest::addColumn<QByteArray>("timeoutVariable");
    QTest::addColumn<QString>("message"); // the first line on standard error

    // The common wording of every refused report; %1 is filled with the reason.
    const QString refused = "quorvane: the report %1; choose another report file";
    auto row = [](const char *name, const QStringList &arguments, const QString &message,
                  const QString &redirection = {}, const QByteArray &timeoutVariable = {}) {
        QTest::newRow(name) << arguments << redirection << timeoutVariable << message;
    };
    row("quality out of range", {"-o", "@out", "-q", "101", "@in.ps"},
        "quorvane: quality must be a whole number from 0 to 100, not '101'");
    row("an empty input", {"-o", "@out", ""}, "quorvane: an input cannot be an empty name ('')");
    row("output names a file", {"-o", "@in.ps", "@in.ps"},
        "quorvane: output is not a folder: @in.ps");
    row("a resolution Ghostscript fails at", {"-o", "@out", "-r", "1", "@in.ps"},
        "quorvane: resolution must be a whole number of dots per inch from 2 to 2400, not '1'");
    row("an unusable time-out in the environment", {"-o", "@out", "@in.ps"},
        "quorvane: QUORVANE_STAGE_TIMEOUT must be a number of seconds above 0 and below "
        "1000000, not '2 minutes'",
        {}, "2 minutes");
    // The shell's <&- starts the program with standard input closed.
    row("a list on a closed standard input", {"-o", "@out", "--files-from", "-"},
        "quorvane: cannot read the file list -: standard input is closed", "<&-");
    // The shell's >&- starts the program with standard output closed.
    row("a report on a closed standard output", {"-o", "@out", "--report", "-", "@in.ps"},
        "quorvane: cannot write the report -: standard output is closed", ">&-");
    row("report is an input", {"-o", "@out", "--report", "@in.ps", "@in.ps"},
        refused.arg("@in.ps is the input @in.ps"));
    // @link is a symbolic link to in.ps and "@" is the folder holding it, so the report is found
    // to be an input through both.
    row("report is an input through a link and a folder", {"-o", "@out", "--report", "@link", "@"},
        refused.arg("@link is the input @in.ps"));
    row("report is the file list", {"-o", "@out", "--files-from", "@list", "--report", "@list"},
        refused.arg("@list is the file list @list"));
    // <@list feeds the list file on standard input, so the "-" list and the report are the same
    // file.
    row("report is the list on standard input",
        {"-o", "@out", "--files-from", "-", "--report", "@list"},
        refused.arg("@list is the file list -"), "<@list");
    row("report would be a page", {"-o", "@out", "--report", "@out/in-002.bmp", "@in.ps"},
        refused.arg("@out/in-002.bmp would be overwritten by a page of @in.ps"));
    row("one file of every page in another format than TIFF",
        {"-o", "@out", "--format", "png", "--multipage", "@in.ps"},
        "quorvane: --multipage works only with --format tiff");
    row("jpeg quality out of range",
        {"-o", "@out", "--format", "jpeg", "--jpeg-quality", "0", "@in.ps"},
        "quorvane: jpeg-quality must be a whole number from 1 to 100, not '0'");
    row("report would be a page of another format",
        {"-o", "@out", "--format", "jpeg", "--report", "@out/in-001.jpg", "@in.ps"},
        refused.arg("@out/in-001.jpg would be overwritten by a page of @in.ps"));
    row("report would be the file of every page",
        {"-o", "@out", "--format", "tiff", "--multipage", "--report", "@out/in.tif", "@in.ps"},
        refused.arg("@out/in.tif would be overwritten by a page of @in.ps"));
    // >>@in.ps appends standard output to in.ps, so a report sent to "-" would write into an
    // input.
    row("report is standard output sent to an input", {"-o", "@out", "--report", "-", "@in.ps"},
        refused.arg("- is the input @in.ps"), ">>@in.ps");
}

void BatchConversionTest::refusedBeforeAnythingIsWritten()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, redirection);
    QFETCH(QByteArray, timeoutVariable);
    QFETCH(QString, message);
    QTemporaryDir root;
    const QString at = root.path() + '/';
    QVERIFY(QDir().mkpath(at + "out") && QDir().mkpath(at + "tmp"));
    WritePostScript(at + "in.ps", 1, 72, 72);
    WriteFile(at + "list", QFile::encodeName(at + "in.ps") + '\n');
    QVERIFY(QFile::link(at + "in.ps", at + "link"));
    // A snapshot of every file under the root, so any write by a refused run shows up as a
    // difference.
    const QMap<QString, QByteArray> before = FilesIn(root.path());

    QProcess quorvane;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The program's temporary folder is redirected here, and it must stay empty.
    environment.insert("TMPDIR", at + "tmp");
    if (!timeoutVariable.isNull())
        environment.insert("QUORVANE_STAGE_TIMEOUT", timeoutVariable);
    quorvane.setProcessEnvironment(environment);
    // exec makes the shell's process become the program, so its exit code and standard error are
    // the program's own; $0 takes the executable and "$@" the arguments. replace() changes the
    // fetched redirection in place.
    quorvane.start("/bin/sh",
                   QStringList{"-c", "exec \"$0\" --convert \"$@\" " + redirection.replace("@", at),
                               QUORVANE_EXECUTABLE} +
                       arguments.replaceInStrings(QRegularExpression("^@"), at));
    QVERIFY(quorvane.waitForFinished(30000));

    // Exit code 2 marks a refusal before any work.
    QCOMPARE(quorvane.exitCode(), 2);
    // Only the first line of standard error is compared.
    QCOMPARE(QString::fromUtf8(quorvane.readAllStandardError()).section('\n', 0, 0),
             message.replace("@", at));
    QVERIFY(FilesIn(root.path()) == before);
    QVERIFY(QDir(at + "out").isEmpty());
    QVERIFY(QDir(at + "tmp").isEmpty());
}

void BatchConversionTest::failedStepSpeaksAsTheCommandLine()
{
    const QString out = folder.filePath("speaks-out");
    // A folder where the page should go: the page cannot be put there.
    QVERIFY(QDir().mkpath(out + "/square-inch-001.bmp"));
    const Batch batch = Convert(ConversionTo(out, {TestDataFolder() + "/square-inch.ps"}));

    QCOMPARE(batch.status, 1);
    // Messages start with the program's name, as a command-line tool would print them.
    QVERIFY2(batch.messages.startsWith("quorvane: "), qPrintable(batch.messages));
    // None of the four listed phrases may appear in the messages of this failed step.
    for (const char *windowsWords : {"Tessaly", "at line", "Please email", "Error: "})
        QVERIFY2(!batch.messages.contains(windowsWords), qPrintable(batch.messages));
}

void BatchConversionTest::killedProgramLeavesNothingRunning()
{
    const QString temporary = folder.filePath("kill-tmp");
    const QString out = folder.filePath("kill-out");
    QVERIFY(QDir().mkpath(temporary) && QDir().mkpath(out));
    const QString endless = folder.filePath("endless.ps");
    // The PostScript loops forever, so both conversions stay busy until they are killed.
    WriteFile(endless, "%!PS\n{ 1 pop } loop\n");
    // Work folders carry the process id after a fixed prefix, so each process's folder can be
    // found by its pid. The result is empty until the folder exists.
    auto workFolderOf = [&](const QProcess &quorvane) {
        const QStringList names = QDir(temporary).entryList(
            {QStringLiteral("quorvane-%1-*").arg(quorvane.processId())}, QDir::Dirs);
        return names.isEmpty() ? QString() : temporary + QLatin1Char('/') + names.first();
    };

    QProcess running;
    QProcess killed;
    StartConversion(running, temporary, {"-o", out, endless});
    StartConversion(killed, temporary, {"-o", out, endless});
    QTRY_VERIFY_WITH_TIMEOUT(!workFolderOf(running).isEmpty() && !workFolderOf(killed).isEmpty(),
                             30000);
    const QString runningFolder = workFolderOf(running);
    const QString killedFolder = workFolderOf(killed);
    // Both folders must hold running processes before the kill, or an empty folder later would
    // prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessesIn(killedFolder).isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessesIn(runningFolder).isEmpty(), 30000);

    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished(10000));
    // Its processes must still end within two seconds, but its work folder stays behind.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(killedFolder).isEmpty(), 2000);
    QVERIFY(QFileInfo::exists(killedFolder));

    // The next start clears what the killed one left, and only that.
    QProcess later;
    // square-inch.ps is an ordinary input, so this run finishes and exits with 0.
    StartConversion(later, temporary, {"-o", out, TestDataFolder() + "/square-inch.ps"});
    QVERIFY(later.waitForFinished(60000));
    QCOMPARE(later.exitCode(), 0);
    QVERIFY(!QFileInfo::exists(killedFolder));
    QVERIFY(QFileInfo::exists(runningFolder));
    QVERIFY(!ProcessesIn(runningFolder).isEmpty());

    ::kill(pid_t(running.processId()), SIGTERM);
    QVERIFY(running.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(temporary).isEmpty(), 2000);
    QVERIFY(QDir(temporary).isEmpty());
    // Only the finished run wrote a page; the endless inputs never produced one.
    QCOMPARE(FilesIn(out).keys(), QStringList{"square-inch-001.bmp"});
}

void BatchConversionTest::guardKilledFirstIsReplaced_data()
{
    // jobs is the number of parallel conversions; guardKills is how many guards are killed in
    // turn.
    QTest::addColumn<int>("jobs");
    QTest::addColumn<int>("guardKills");
    QTest::newRow("guard killed once") << 1 << 1;
    QTest::newRow("guard and its replacement killed, two jobs") << 2 << 2;
}

void BatchConversionTest::guardKilledFirstIsReplaced()
{
    QFETCH(int, jobs);
    QFETCH(int, guardKills);
    QTemporaryDir root;
    const QString temporary = root.filePath("tmp");
    QVERIFY(QDir().mkpath(temporary));
    // --beside writes pages next to the inputs, inside root.
    QStringList arguments{"-j", QString::number(jobs), "--beside"};
    for (int i = 1; i <= jobs; ++i) {
        arguments << root.filePath(QStringLiteral("endless%1.ps").arg(i));
        WriteFile(arguments.last(), "%!PS\n{ 0 0 moveto 1 1 lineto stroke } loop\n");
    }
    QProcess quorvane;
    StartConversion(quorvane, temporary, arguments);
    // A resident Ghostscript for each job.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(temporary).size() >= jobs, 30000);

    // One guard at a time: one that ended is reaped, not left beside its replacement.
    const qint64 program = quorvane.processId();
    qint64 killed = 0;
    // The loop runs guardKills + 1 rounds. Each round waits until the program has exactly one
    // guard child that is not the one just killed, then kills it unless it is the last round. With
    // guardKills 2, two guards are killed and a third must appear.
    for (int kill = 0; kill <= guardKills; ++kill) {
        QList<qint64> guards;
        QTRY_VERIFY_WITH_TIMEOUT((guards = ChildProcesses(program, "quorvane-guard")).size() == 1 &&
                                     guards.first() != killed,
                                 10000);
        if (kill < guardKills) {
            killed = guards.first();
            QCOMPARE(::kill(pid_t(killed), SIGKILL), 0);
        }
    }

    ::kill(pid_t(program), SIGKILL);
    QVERIFY(quorvane.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(temporary).isEmpty(), 2000);
}

void BatchConversionTest::startingWithFilesListsThemInOrder()
{
    const QString base = folder.filePath("opened");
    QVERIFY(QDir().mkpath(base + "/docs/inner"));
    for (const char *name : {"b.ps", "a.ps", "docs/c.ps", "docs/inner/d.txt"})
        WritePostScript(base + "/" + name, 1, 72, 72);
    ScriptedDialogs dialogs;
    SettingsStore settings(folder.filePath("opened.conf"));
    MainWindow window({dialogs, settings, folder.path(), [] { return 1; }});

    const QString previous = QDir::currentPath();
    // Relative names are resolved against the current folder, which is process-wide, so it is set
    // only around the call and restored right after.
    QDir::setCurrent(base);
    window.addOpenedFiles({"b.ps", "docs", "./a.ps"});
    QDir::setCurrent(previous);

    QStringList rows;
    for (int row = 1; row <= window.rowCount(); ++row)
        rows << window.rowText(row);
    // Rows keep the order given. The folder "docs" expands to its files, including d.txt in the
    // subfolder, even though that file is not named .ps.
    QCOMPARE(rows, (QStringList{base + "/b.ps", base + "/docs/c.ps", base + "/docs/inner/d.txt",
                                base + "/a.ps"}));
}

void BatchConversionTest::summaryCountsInWords_data()
{
    // Each entry is one file's page count, or -1 for a file that failed.
    QTest::addColumn<QList<int>>("pagesOfEachFile"); // -1: the file failed
    QTest::addColumn<QString>("firstLine");

    QTest::newRow("one file of one page")
        << QList<int>{1} << "Converted 1 of 1 file, 1 page written.";
    // With a total of 1 the word is "file", and 0 pages still read "pages".
    QTest::newRow("one file that failed")
        << QList<int>{-1} << "Converted 0 of 1 file, 0 pages written.";
    QTest::newRow("several") << QList<int>{2, -1, 3} << "Converted 2 of 3 files, 5 pages written.";
}

void BatchConversionTest::summaryCountsInWords()
{
    QFETCH(QList<int>, pagesOfEachFile);
    QFETCH(QString, firstLine);
    std::vector<BatchItem> items;
    std::vector<BatchOutcome> outcomes;
    for (const int pages : pagesOfEachFile) {
        const QString input = QStringLiteral("/in/%1.ps").arg(items.size());
        // Only the input of the item is set; the other three fields stay empty.
        items.push_back({input, {}, {}, {}});
        BatchOutcome outcome;
        outcome.started = true;
        outcome.result.input = input;
        if (pages < 0)
            outcome.result.failure = FailureReason::GhostscriptFailed;
        for (int page = 1; page <= pages; ++page)
            outcome.result.pages << QStringLiteral("/out/%1-%2.bmp").arg(items.size()).arg(page);
        outcomes.push_back(outcome);
    }

    // Only the first summary line is compared.
    QCOMPARE(SummaryLines(items, outcomes).first(), firstLine);
}

QTEST_MAIN(BatchConversionTest)
#include "cli_batchconversion.moc"
