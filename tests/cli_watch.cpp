/*
 * Runs the built program in watch mode as a child process, on folders of its own per test, and
 * judges it only from outside: what it prints on standard error, the JSON lines of its report, and
 * the files it moves into done/ and failed/ and writes into the output folder. Each test builds a
 * Watch under a sub-folder named after the test or data row, starts it, waits until it says it is
 * watching, drops files in by rename or by writing in place, and polls report() with QTRY until
 * the expected count appears. Tests then stop it with SIGTERM and expect the exit code 128 plus
 * that signal number. ContextSwitches and Sleeps read /proc to tell whether the running watch
 * stays idle between files. The last test calls MoveIntoFolder directly to check how a moved file
 * is named when its name is already taken.
 */
#include "BatchTesting.h"
#include "TestEnvironment.h"
#include "cli/InputDisposal.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A document of square-inch pages, each drawn differently, short enough to write in pieces.
QByteArray Document(int pages)
{
    // A 72 by 72 point page keeps each rendered page small. Page n fills a rectangle 8n points
    // wide and 36 high, so pages 1, 2 and 3 get widths 8, 16 and 24 and no two pages render alike.
    // Document(2) is a prefix of Document(3), which fileWrittenAgainWhileWaitingSettlesAgain
    // relies on.
    QByteArray text = "%!PS\n<< /PageSize [72 72] >> setpagedevice\n";
    for (int page = 1; page <= pages; ++page)
        text += "0 0 " + QByteArray::number(page * 8) + " 36 rectfill showpage\n";
    return text;
}

// Takes the list by value, so sorting never touches the caller's list. Report lines arrive in
// whatever order jobs finish, so both sides are sorted before they are compared as sets of names.
QStringList Sorted(QStringList names)
{
    names.sort();
    return names;
}

// The context switches of every thread of a process so far.
qint64 ContextSwitches(qint64 pid)
{
    // Each entry under /proc/<pid>/task is one thread. Every status line that contains
    // "ctxt_switches:" is added, so the voluntary and the nonvoluntary counts of each thread both
    // go into the sum.
    qint64 switches = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        for (const QByteArray &line : FileContents(tasks + '/' + task + "/status").split('\n')) {
            if (line.contains("ctxt_switches:"))
                switches += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
        }
    }
    return switches;
}

// True when no thread of the process woke for longer than any scan would wait.
bool Sleeps(qint64 pid)
{
    // The two sums are taken 2.5 seconds apart, and any change in them means some thread ran in
    // that window. Callers wrap this in QTRY, so it is retried until one quiet window is seen.
    const qint64 before = ContextSwitches(pid);
    QTest::qWait(2500);
    return ContextSwitches(pid) == before;
}

// `quorvane --watch` as a user starts it, on folders of its own: the watched one, the output,
// a staging folder on the same file system to move files in from, and the temporary folder.
class Watch
{
public:
    // Every path lies under root, so the two data rows of one test never share inputs, outputs or
    // a report. mkpath also creates root itself.
    explicit Watch(const QString &root)
        : in(root + "/in"), out(root + "/out"), stage(root + "/stage"), temporary(root + "/tmp"),
          reportFile(root + "/report.jsonl")
    {
        for (const QString &path : {in, out, stage, temporary})
            QDir().mkpath(path);
    }

    // A check that fails returns from the test early, leaving the child running. The child is
    // killed and reaped here, before the QProcess is destroyed.
    ~Watch()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }

    // TMPDIR points into the test's own folder, so tests can check afterwards that the watch and
    // its children left nothing there. With scanning set, the poll variable is put into the
    // child's environment only. messages is cleared, so after a restart said() holds only the new
    // run's output.
    void start(const QStringList &options = {}, bool scanning = false)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TMPDIR", temporary);
        if (scanning)
            environment.insert("QUORVANE_WATCH_POLL", "1");
        process.setProcessEnvironment(environment);
        messages.clear();
        process.start(QStringLiteral(QUORVANE_EXECUTABLE),
                      QStringList{"--watch", in, "-o", out, "--report", reportFile} + options);
    }

    // Everything it printed so far.
    QString said()
    {
        messages += QString::fromUtf8(process.readAllStandardError());
        return messages;
    }

    // Every test waits for this line before it adds files. That way no arrival comes before the
    // watch is ready for it.
    bool watching() { return said().contains("Watching " + in); }

    // Re-reads the whole file on every call, so a QTRY loop sees lines as the watch appends them.
    // A line caught half written does not parse; QJsonDocument then gives a null document, whose
    // object() is empty.
    QList<QJsonObject> report() const
    {
        QList<QJsonObject> lines;
        for (const QByteArray &line : FileContents(reportFile).split('\n')) {
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        return lines;
    }

    // Moves `name` from the staging folder into the watched one, as one step.
    bool moveIn(const QString &name) { return QFile::rename(stage + '/' + name, in + '/' + name); }

    // Counts only *.ps files directly in `in`. done/ and failed/ are folders and never match
    // QDir::Files.
    QStringList inputsLeft() const { return QDir(in).entryList({"*.ps"}, QDir::Files); }
    // Lists the inputs the watch has moved into the done/ sub-folder after converting them.
    QStringList done() const { return QDir(in + "/done").entryList(QDir::Files); }

    // Stops it as systemd or a user would; its exit status.
    int stop()
    {
        ::kill(pid_t(process.processId()), SIGTERM);
        // SIGTERM is sent straight to the child's pid. The wait is bounded at 30 seconds.
        process.waitForFinished(30000);
        // For a normal exit this returns the program's own exit code. The tests expect 128 +
        // SIGTERM, so the program has to handle the signal and exit by itself. Being killed by the
        // signal would be a CrashExit and give -1, which fails every such comparison.
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The folder the watch is given with --watch. Tests put files here by moveIn, by writing in
    // place, or before start().
    const QString in;
    const QString out;
    // Files are written in full here first, so that a single rename later makes each one appear in
    // `in` all at once.
    const QString stage;
    const QString temporary;
    // Passed with --report; report() parses it one JSON object per line.
    const QString reportFile;
    // Public so that tests can signal the child by its pid and change how it is started.
    QProcess process;

private:
    // readAllStandardError drains the channel. Output is therefore kept here, so that later said()
    // calls still see everything printed since start().
    QString messages;
};

} // namespace

// Every slot works under its own sub-folder of `folder`, so a watch left over from one slot cannot
// see another slot's files.
class WatchTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once, before any test slot.
    void initTestCase() { IsolateUserFolders(); }
    void writersInPiecesAreTakenWhole_data();
    void writersInPiecesAreTakenWhole();
    void manyFilesMovedInAtOnceAreEachConvertedOnce();
    void failingFileMovesAsideWithItsReason();
    void sameNameArrivingAgainIsConvertedAgain();
    void fileWrittenAgainWhileWaitingSettlesAgain();
    void nameCutShortLeavesTheNextNameWhole();
    void controlCharactersInNamesAreShownEscaped();
    void killedWatchLosesNothing();
    void pagesOfAnotherFormat();
    void oneWatchPerFolder();
    void reportOnAClosedStandardOutputIsRefused();
    void jobsWithinTheLimitOfOpenFiles_data();
    void jobsWithinTheLimitOfOpenFiles();
    void refusesFoldersThatWouldLoop_data();
    void refusesFoldersThatWouldLoop();
    void movesNeverReplaceAFile_data();
    void movesNeverReplaceAFile();

private:
    // One temporary root for the whole class, removed when the test object is destroyed.
    QTemporaryDir folder;
};

// The same writers are run twice: once while the watch relies on file events, and once while it
// scans on a timer.
void WatchTest::writersInPiecesAreTakenWhole_data()
{
    QTest::addColumn<bool>("scanning");
    QTest::newRow("events") << false;
    QTest::newRow("scanning, as on a network share") << true;
}

// One writer keeps the file open throughout; the other opens, appends and closes for each
// piece, as a shell's >> does, so that each piece ends with a close. The settle time is ten
// times the pause between pieces.
void WatchTest::writersInPiecesAreTakenWhole()
{
    QFETCH(bool, scanning);
    // The folder is named after the data tag, so the events run and the scanning run each get
    // their own Watch folders.
    Watch watch(folder.filePath(QTest::currentDataTag()));
    watch.start({"-q", "0", "--settle", "3"}, scanning);
    QTRY_VERIFY_WITH_TIMEOUT(watch.watching(), 30000);
    // Only the scanning run prints its scan interval. The events run must not print one.
    QCOMPARE(watch.said().contains("scanning every"), scanning);

    const QByteArray document = Document(3);
    QFile held(watch.in + "/held.ps");
    // Unbuffered, so each write reaches the file at once instead of waiting in QFile's buffer
    // until close().
    QVERIFY(held.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const int pieces = 8;
    // The piece size rounds up so that eight pieces cover the whole document. Document(3) is 126
    // bytes, so size is 126 / 8 + 1 = 16. Seven pieces take 112 bytes and the eighth takes the
    // last 14.
    const qsizetype size = document.size() / pieces + 1;
    for (int piece = 0; piece < pieces; ++piece) {
        const QByteArray bytes = document.mid(piece * size, size);
        QCOMPARE(held.write(bytes), bytes.size());
        QFile appended(watch.in + "/appended.ps");
        QVERIFY(appended.open(QIODevice::Append));
        QCOMPARE(appended.write(bytes), bytes.size());
        appended.close();
        QTest::qWait(300);
        // After every pause the report must still be empty. A file converted before its last piece
        // would show up here, together with the watch's output.
        QVERIFY2(watch.report().isEmpty(), qPrintable(watch.said()));
    }
    // Closing held is its last change, so its settle time runs from here.
    held.close();

    // One line for each file, held.ps and appended.ps, each converted once with all three of its
    // pages.
    QTRY_COMPARE_WITH_TIMEOUT(watch.report().size(), 2, 60000);
    for (const QJsonObject &line : watch.report()) {
        QCOMPARE(line["status"].toString(), "converted");
        QCOMPARE(line["pages"].toInt(), 3);
    }
    QCOMPARE(Sorted(watch.done()), (QStringList{"appended.ps", "held.ps"}));
    // The inputs moved into done/ are exactly the whole document, so neither file was moved while
    // it was only partly written.
    QCOMPARE(FileContents(watch.in + "/done/held.ps"), document);
    QCOMPARE(FileContents(watch.in + "/done/appended.ps"), document);
    QCOMPARE(watch.stop(), 128 + SIGTERM);
}

// Two hundred complete files arrive in one burst of renames, with two jobs (-j 2) working on them.
void WatchTest::manyFilesMovedInAtOnceAreEachConvertedOnce()
{
    Watch watch(folder.filePath("many"));
    watch.start({"-j", "2", "-q", "0", "-r", "10"});
    QTRY_VERIFY_WITH_TIMEOUT(watch.watching(), 30000);
    QStringList names;
    // The numbers are padded to three digits, doc-001.ps to doc-200.ps, so name order is also
    // number order once sorted.
    for (int i = 1; i <= 200; ++i) {
        names << QStringLiteral("doc-%1.ps").arg(i, 3, 10, QLatin1Char('0'));
        WriteFile(watch.stage + '/' + names.last(), Document(1));
    }
    // All the renames follow each other with no pause, so most arrivals land while the watch is
    // still busy with earlier ones.
    for (const QString &name : names)
        QVERIFY(watch.moveIn(name));

    // Up to four minutes for 200 conversions.
    QTRY_COMPARE_WITH_TIMEOUT(watch.report().size(), 200, 240000);
    QStringList reported;
    for (const QJsonObject &line : watch.report()) {
        QCOMPARE(line["status"].toString(), "converted");
        // section('/', -1) keeps only the file name from the input path in the report.
        reported << line["input"].toString().section('/', -1);
    }
    // Exactly 200 lines whose sorted names equal the 200 inputs: a file converted twice would show
    // as a repeated name plus a missing one.
    QCOMPARE(Sorted(reported), names);
    QCOMPARE(Sorted(watch.done()), names);
    QCOMPARE(watch.inputsLeft(), QStringList());
    QStringList bitmaps = names;
    // Each one-page input gives one page named from its base name, so doc-007.ps gives
    // doc-007-001.bmp.
    bitmaps.replaceInStrings(".ps", "-001.bmp");
    QCOMPARE(Sorted(QDir(watch.out).entryList(QDir::Files)), bitmaps);
    QCOMPARE(watch.stop(), 128 + SIGTERM);
    // After the stop, no temporary file is left behind in TMPDIR.
    QVERIFY(QDir(watch.temporary).isEmpty());
}

// A file that fails to convert and a good one arrive together. The failing one has to end up in
// failed/ with a reason, and the other files already in the folder have to be left as they are.
void WatchTest::failingFileMovesAsideWithItsReason()
{
    Watch watch(folder.filePath("failing"));
    // What the watch must leave alone: other extensions, writers' temporary names, sub-folders.
    const QStringList others{"notes.txt", ".report.ps", "~report.ps", "sub/report.ps"};
    // The sub-folder holds a .ps file of its own, which must not be taken because it is not
    // directly in the watched folder.
    QDir(watch.in).mkpath("sub");
    for (const QString &name : others)
        WriteFile(watch.in + '/' + name, Document(1));
    // Both inputs are copied into the staging folder before the watch starts, so each later
    // appears with one rename.
    QFile::copy(TestDataFolder() + "/broken.ps", watch.stage + "/broken.ps");
    QFile::copy(TestDataFolder() + "/square-inch.ps", watch.stage + "/square-inch.ps");
    watch.start();
    QTRY_VERIFY_WITH_TIMEOUT(watch.watching(), 30000);

    QVERIFY(watch.moveIn("broken.ps"));
    QVERIFY(watch.moveIn("square-inch.ps"));

    QTRY_COMPARE_WITH_TIMEOUT(watch.report().size(), 2, 60000);
    // The broken file was moved in first and is expected to be reported first.
    QCOMPARE(watch.report()[0]["status"].toString(), "failed");
    QCOMPARE(watch.report()[1]["status"].toString(), "converted");
    // The input and a reason file named after it, which the input's name plus ".reason.txt" gives.
    QCOMPARE(QDir(watch.in + "/failed").entryList(QDir::Files),
             (QStringList{"broken.ps", "broken.ps.reason.txt"}));
    const QByteArray reason = FileContents(watch.in + "/failed/broken.ps.reason.txt");
    // The reason text opens with a fixed line and then goes on to what Ghostscript itself printed.
    QVERIFY2(reason.startsWith("Not converted: Ghostscript failed: Error: ") &&
                 reason.contains("\nGhostscript said:\n"),
             reason.constData());
    QCOMPARE(watch.done(), QStringList{"square-inch.ps"});
    QCOMPARE(QDir(watch.out).entryList(QDir::Files), QStringList{"square-inch-001.bmp"});
    QVERIFY2(watch.said().contains(watch.in + "/broken.ps: not converted, Ghostscript failed"),
             qPrintable(watch.said()));
    // Every file in `others` is still in place after both conversions.
    for (const QString &name : others)
        QVERIFY2(QFile::exists(watch.in + '/' + name), qPrintable(name));

    // Waiting for the next file, no thread of it wakes (once the last file's work has ended).
    QTRY_VERIFY_WITH_TIMEOUT(Sleeps(watch.process.processId()), 20000);
    // No report line was added while the watch slept, so none of the other files was picked up
    // late.
    QCOMPARE(watch.report().size(), 2);
    QCOMPARE(watch.stop(), 128 + SIGTERM);
}

// The same name arrives twice, with different contents each time.
void WatchTest::sameNameArrivingAgainIsConvertedAgain()
{
    Watch watch(folder.filePath("again"));
    watch.start({"-q", "0"});
    QTRY_VERIFY_WITH_TIMEOUT(watch.watching(), 30000);

    WriteFile(watch.stage + "/letter.ps", Document(1));
    QVERIFY(watch.moveIn("letter.ps"));
    QTRY_COMPARE_WITH_TIMEOUT(watch.report().size(), 1, 60000);
    // The staging folder is reused for the same name. The second letter.ps has two pages, so its
    // report line and its pages can be told apart from the first one's.
    WriteFile(watch.stage + "/letter.ps", Document(2));
    QVERIFY(watch.moveIn("letter.ps"));
    QTRY_COMPARE_WITH_TIMEOUT(watch.report().size(), 2, 60000);

    QCOMPARE(watch.report()[1]["pages"].toInt(), 2);
    // The second arrival may not replace done/letter.ps, so it gets the next free numbered name,
    // letter.1.ps. That is the naming that movesNeverReplaceAFile checks on MoveIntoFolder.
    QCOMPARE(Sorted(watch.done()), (QStringList{"letter.1.ps", "letter.ps"}));
    QCOMPARE(FileContents(watch.in + "/done/letter.ps"), Document(1));
    QCOMPARE(FileContents(watch.in + "/done/letter.1.ps"), Document(2));
    // Only two pages are left: pages are named from the input's base name, so the second run's
    // letter-001.bmp takes the name of the first run's page.
    QCOMPARE(QDir(watch.out).entryList(QDir::Files),
             (QStringList{"letter-001.bmp", "letter-002.bmp"}));
    QVERIFY2(watch.said().contains("input moved to " + watch.in + "/done/letter.1.ps"),
             qPrintable(watch.said()));
    QCOMPARE(watch.stop(), 128 + SIGTERM);
}

// A file that arrived whole and is then written again in place while it waits for its job is
// not taken half written: it must settle again first.
void WatchTest::fileWrittenAgainWhileWaitingSettlesAgain()
{
    // The only job is held up by a document that never ends, so report.ps has to wait, and while
    // it waits it is written again.
    Watch watch(folder.filePath("written-again"));
    // One job (-j 1). A time limit of 4 (--timeout) ends endless.ps. The settle time (--settle) is
    // 8.
    watch.start({"-q", "0", "-j", "1", "--timeout", "4", "--settle", "8"});
    QTRY_VERIFY_WITH_TIMEOUT(watch.watching(), 30000);
    // The one job is busy until the time limit ends a document that never ends.
    WriteFile(watch.stage + "/endless.ps", "%!PS\n{ } loop\n");
    QVERIFY(watch.moveIn("endless.ps"));
    WriteFile(watch.stage + "/report.ps", Document(1));
    QVERIFY(watch.moveIn("report.ps"));
    // report.ps now waits behind endless.ps for the single job.
    QTest::qWait(1500);
    // Its writer starts again on it, and has written two of three pages when the job is free.
    WriteFile(watch.in + "/report.ps", Document(2));
    // The job becomes free again only once the time limit has ended endless.ps.
    QTRY_VERIFY_WITH_TIMEOUT(watch.said().contains("endless.ps: not converted"), 30000);
    QTest::qWait(500);
    QFile file(watch.in + "/report.ps");
    QVERIFY(file.open(QIODevice::Append));
    // Both documents start with the same header and the same first two page lines. Appending only
    // the bytes Document(3) has beyond Document(2) therefore turns the file into exactly
    // Document(3).
    file.write(Document(3).mid(Document(2).size()));
    file.close();

    QTRY_COMPARE_WITH_TIMEOUT(watch.report().size(), 2, 60000);
    QCOMPARE(watch.report()[1]["input"].toString(), watch.in + "/report.ps");
    // Three pages shows that report.ps was converted only after this last append, not from what it
    // held before.
    QCOMPARE(watch.report()[1]["pages"].toInt(), 3);
    QCOMPARE(watch.done(), QStringList{"report.ps"});
    QCOMPARE(watch.stop(), 128 + SIGTERM);
}

// A name whose last character is cut short (Latin-1 bytes, say) must not spoil the name the
// kernel tells of next in the same read.
void WatchTest::nameCutShortLeavesTheNextNameWhole()
{
    // The name under test sits just before a good name in the same batch of arrivals.
    Watch watch(folder.filePath("cut-short"));
    watch.start({"-q", "0"});
    QTRY_VERIFY_WITH_TIMEOUT(watch.watching(), 30000);
    // The raw bytes are used with ::open, because a QString path would be re-encoded. The name has
    // no .ps extension, so it is never converted, only read past.
    const QByteArray cutShort = "notes\xc3";
    const int fd = ::open((QFile::encodeName(watch.stage) + '/' + cutShort).constData(),
                          O_CREAT | O_WRONLY, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    WriteFile(watch.stage + "/after.ps", Document(1));

    // Both arrivals wait for one read.
    ::kill(pid_t(watch.process.processId()), SIGSTOP);
    // ::rename on the encoded bytes moves the name exactly as it was created, while the watch is
    // stopped by SIGSTOP.
    QCOMPARE(::rename((QFile::encodeName(watch.stage) + '/' + cutShort).constData(),
                      (QFile::encodeName(watch.in) + '/' + cutShort).constData()),
             0);
    QVERIFY(watch.moveIn("after.ps"));
    ::kill(pid_t(watch.process.processId()), SIGCONT);

    // Only after.ps is reported; the cut-short name produces no line.
    QTRY_COMPARE_WITH_TIMEOUT(watch.report().size(), 1, 60000);
    QCOMPARE(watch.report()[0]["status"].toString(), "converted");
    QCOMPARE(watch.done(), QStringList{"after.ps"});
    // The watch did not announce any arrival as passed over, so the name that came next reached it
    // whole.
    QVERIFY2(!watch.said().contains("passed over"), qPrintable(watch.said()));
    QCOMPARE(watch.stop(), 128 + SIGTERM);
    ::unlink((QFile::encodeName(watch.in) + '/' + cutShort).constData());
}

// A file name that contains a newline.
void WatchTest::controlCharactersInNamesAreShownEscaped()
{
    Watch watch(folder.filePath("controls"));
    watch.start({"-q", "0"});
    QTRY_VERIFY_WITH_TIMEOUT(watch.watching(), 30000);
    // The newline is part of the name on disk. It exists in both folders only as one byte.
    WriteFile(watch.stage + "/two\nlines.ps", Document(1));
    QVERIFY(watch.moveIn("two\nlines.ps"));

    QTRY_COMPARE_WITH_TIMEOUT(watch.report().size(), 1, 60000);
    // The newline is printed as \x0a both in the progress line and in the moved-to line, so each
    // name stays on one line of output.
    QTRY_VERIFY2(watch.said().contains("two\\x0alines.ps: 1 page") &&
                     watch.said().contains("input moved to " + watch.in + "/done/two\\x0alines.ps"),
                 qPrintable(watch.said()));
    // The raw newline never reaches standard error.
    QVERIFY(!watch.said().contains("two\nlines"));
    QCOMPARE(watch.stop(), 128 + SIGTERM);
}

// Thirty files are placed in the watched folder itself before the watch starts, so it has to find
// them at startup rather than by events.
void WatchTest::killedWatchLosesNothing()
{
    Watch watch(folder.filePath("killed"));
    QStringList names;
    for (int i = 1; i <= 30; ++i) {
        // Padded to two digits, page-01.ps to page-30.ps, so the sorted lists line up.
        names << QStringLiteral("page-%1.ps").arg(i, 2, 10, QLatin1Char('0'));
        WriteFile(watch.in + '/' + names.last(), Document(1));
    }
    const QStringList options{"-j", "2", "-q", "0", "-r", "10"};
    watch.start(options);
    // The kill comes once at least four inputs are in done/, in the middle of the batch with two
    // jobs running.
    QTRY_VERIFY_WITH_TIMEOUT(watch.done().size() >= 4, 60000);
    ::kill(pid_t(watch.process.processId()), SIGKILL);
    // SIGKILL leaves the watch no chance to clean up. The test waits only until the process has
    // ended.
    QVERIFY(watch.process.waitForFinished(10000));
    // Polls until ProcessesIn reports nothing for the watch's temporary folder.
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(watch.temporary).isEmpty(), 5000);
    // Inputs are still left, so the restart has real work to take over.
    QVERIFY(!watch.inputsLeft().isEmpty());

    // The same options are used again. start() clears the old output, and the report file keeps
    // the first run's lines.
    watch.start(options);
    QTRY_VERIFY_WITH_TIMEOUT(watch.inputsLeft().isEmpty(), 60000);
    // The first run's lines stay in the report, so only a lower bound holds.
    QTRY_VERIFY_WITH_TIMEOUT(watch.report().size() >= names.size(), 10000);

    // A kill between placing the pages and moving the input converts a file twice; it still
    // moves into done/ once.
    QCOMPARE(Sorted(watch.done()), names);
    QStringList bitmaps = names;
    bitmaps.replaceInStrings(".ps", "-001.bmp");
    // A file converted twice writes the same page name twice, so each name still appears only
    // once.
    QCOMPARE(Sorted(QDir(watch.out).entryList(QDir::Files)), bitmaps);
    QCOMPARE(watch.stop(), 128 + SIGTERM);
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(watch.temporary).isEmpty(), 2000);
    // After a stop by SIGTERM, the temporary folder is empty, including whatever the killed first
    // run left there.
    QVERIFY(QDir(watch.temporary).isEmpty());
}

// The watch takes the page options of a conversion, and says once that JPEG has no black and
// white.
void WatchTest::pagesOfAnotherFormat()
{
    // JPEG output at a resolution option of 20, with two pages per document.
    Watch watch(folder.filePath("jpeg"));
    watch.start({"--format", "jpeg", "-q", "0", "-r", "20"});
    QTRY_VERIFY_WITH_TIMEOUT(watch.watching(), 30000);
    WriteFile(watch.stage + "/doc.ps", Document(2));
    QVERIFY(watch.moveIn("doc.ps"));

    QTRY_COMPARE_WITH_TIMEOUT(watch.report().size(), 1, 60000);
    const QJsonObject line = watch.report().first();
    QCOMPARE(line["status"].toString(), "converted");
    QCOMPARE(line["format"].toString(), "jpeg");
    QCOMPARE(line["pages"].toInt(), 2);
    // JPEG pages take the .jpg extension and are numbered per page like the bitmaps.
    QCOMPARE(QDir(watch.out).entryList(QDir::Files), QStringList({"doc-001.jpg", "doc-002.jpg"}));
    // The notice about black and white is printed exactly once, when the watch starts, not once
    // for each file.
    QCOMPARE(watch.said().count("JPEG has no black and white: the pages are 8-bit grey."), 1);
    QCOMPARE(watch.stop(), 128 + SIGTERM);
}

void WatchTest::oneWatchPerFolder()
{
    // The folder name has a space in it and is passed as one argument each time.
    Watch first(folder.filePath("watched twice"));
    first.start();
    QTRY_VERIFY_WITH_TIMEOUT(first.watching(), 30000);
    // The exit status of another watch of the same folder; 0 while it watches too.
    auto second = [&first] {
        QProcess quorvane;
        quorvane.start(QStringLiteral(QUORVANE_EXECUTABLE),
                       QStringList{"--watch", first.in, "-o", first.out});
        QByteArray said;
        QDeadlineTimer deadline(30000);
        int status = -1;
        while (!deadline.hasExpired()) {
            if (quorvane.waitForFinished(100)) {
                status = quorvane.exitCode();
                break;
            }
            said += quorvane.readAllStandardError();
            if (said.contains("Watching ")) {
                status = 0;
                break;
            }
        }
        // Killed and reaped in every case, so a second watch that did start never outlives the
        // check.
        quorvane.kill();
        quorvane.waitForFinished();
        return status;
    };
    // While the first watch runs, the second is refused with exit code 2.
    QCOMPARE(second(), 2);

    // A watch that was killed holds the folder no longer.
    first.process.kill();
    // After SIGKILL, none of the first watch's own cleanup has run, yet a new watch may take the
    // folder.
    QVERIFY(first.process.waitForFinished(10000));
    QCOMPARE(second(), 0);
}

// The report is sent to standard output with "-" while that output is closed.
void WatchTest::reportOnAClosedStandardOutputIsRefused()
{
    Watch watch(folder.filePath("closed-output"));
    QProcess quorvane;
    // exec replaces the shell, so the program inherits the standard output that >&- closed. $0, $1
    // and $2 are the arguments that follow, so paths with spaces stay single words.
    quorvane.start("/bin/sh", {"-c", "exec \"$0\" --watch \"$1\" -o \"$2\" --report - >&-",
                               QStringLiteral(QUORVANE_EXECUTABLE), watch.in, watch.out});
    QVERIFY(quorvane.waitForFinished(30000));
    QCOMPARE(quorvane.exitCode(), 2);
    // The whole of standard error is exactly this one line.
    QCOMPARE(QString::fromUtf8(quorvane.readAllStandardError()),
             "quorvane: cannot write the report -: standard output is closed\n");
}

// The two open-file limits given to the child, and the line the watch must print for each.
void WatchTest::jobsWithinTheLimitOfOpenFiles_data()
{
    QTest::addColumn<rlim_t>("openFiles");
    QTest::addColumn<QString>("said");

    // With a limit of 40, the watch runs fewer than the 8 jobs asked for and says so.
    QTest::newRow("room for fewer jobs") << rlim_t(40) << "at once, not 8: the limit of open files";
    // With a limit of 12, it cannot run any job at all.
    QTest::newRow("room for none") << rlim_t(12) << "cannot convert: the limit of open files";
}

// Files that meet the limit half-way would be failed for a fault of the machine.
void WatchTest::jobsWithinTheLimitOfOpenFiles()
{
    QFETCH(rlim_t, openFiles);
    QFETCH(QString, said);
    Watch watch(folder.filePath(QTest::currentDataTag()));
    const QStringList names{"a.ps", "b.ps", "c.ps", "d.ps"};
    for (const QString &name : names)
        WriteFile(watch.in + '/' + name, Document(1));
    // The modifier runs in the child after fork and before exec, so only the watch gets the lower
    // limit. The soft and the hard limit are both set.
    watch.process.setChildProcessModifier([openFiles] {
        const rlimit few{openFiles, openFiles};
        ::setrlimit(RLIMIT_NOFILE, &few);
    });
    // Eight jobs are asked for, more than either limit can hold.
    watch.start({"-j", "8", "-r", "10"});
    QTRY_VERIFY_WITH_TIMEOUT(watch.said().contains(said), 30000);

    // Which row this is shows in whether the watch started watching. With room for some jobs, all
    // four inputs end in done/. With room for none, the program exits with code 1 and every input
    // stays where it was.
    if (watch.watching()) {
        QTRY_COMPARE_WITH_TIMEOUT(Sorted(watch.done()), names, 60000);
        QCOMPARE(watch.stop(), 128 + SIGTERM);
    } else {
        watch.process.waitForFinished(30000);
        QCOMPARE(watch.process.state(), QProcess::NotRunning);
        QCOMPARE(watch.process.exitCode(), 1);
        QCOMPARE(watch.inputsLeft(), names);
    }
    QVERIFY(QDir(watch.in + "/failed").isEmpty());
}

// Option sets where the watch would feed its own output back to itself, and the message for each.
void WatchTest::refusesFoldersThatWouldLoop_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("message");

    // "@in" is replaced by the watched folder's path in the test.
    QTest::newRow("done into the watched folder")
        << QStringList{"--done", "@in"} << "is the watched folder itself";
    // Pages written beside inputs, with "*" as the extension that marks an input, would be taken
    // as new inputs.
    QTest::newRow("bitmaps beside inputs that are any file")
        << QStringList{"--beside", "--ext", "*"} << "would go into the watched folder";
    // A multipage TIFF written beside its inputs would be taken as an input when the inputs are
    // .tif files.
    QTest::newRow("one tiff of every page beside inputs that are TIFF")
        << QStringList{"--beside", "--format", "tiff", "--multipage", "--ext", "tif"}
        << "would go into the watched folder";
}

void WatchTest::refusesFoldersThatWouldLoop()
{
    QFETCH(QStringList, options);
    QFETCH(QString, message);
    Watch watch(folder.filePath(QTest::currentDataTag()));
    options.replaceInStrings("@in", watch.in);
    QProcess quorvane;
    // No -o is given. The refusal has to come before any output folder is needed.
    quorvane.start(QStringLiteral(QUORVANE_EXECUTABLE), QStringList{"--watch", watch.in} + options);
    QVERIFY(quorvane.waitForFinished(30000));
    // The program is refused with exit code 2, and the expected message appears among its errors.
    QCOMPARE(quorvane.exitCode(), 2);
    const QString errors = QString::fromUtf8(quorvane.readAllStandardError());
    QVERIFY2(errors.contains(message), qPrintable(errors));
}

// The names already in the target, the reason text (empty means no reason file is written), and
// the name the move must end on.
void WatchTest::movesNeverReplaceAFile_data()
{
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("movedTo");

    QTest::newRow("free name") << QStringList{} << QString() << "report.ps";
    // report.ps and report.1.ps are both taken, so the move ends on report.2.ps.
    QTest::newRow("name taken") << QStringList{"report.ps", "report.1.ps"} << QString()
                                << "report.2.ps";
    // report.1.ps is free, but its reason file's name is taken, so .1 is skipped as well and the
    // move ends on report.2.ps.
    QTest::newRow("reason's name taken")
        << QStringList{"report.ps", "report.1.ps.reason.txt"} << "Ghostscript failed"
        << "report.2.ps";
}

void WatchTest::movesNeverReplaceAFile()
{
    QFETCH(QStringList, present);
    QFETCH(QString, reason);
    QFETCH(QString, movedTo);
    // A folder of its own for each row, with no watch process involved.
    QTemporaryDir root;
    const QString target = root.filePath("target");
    QDir().mkpath(target);
    for (const QString &name : present)
        WriteFile(target + '/' + name, name.toUtf8());
    WriteFile(root.filePath("report.ps"), "input");

    // Called with an empty reason in the rows that write no reason file.
    const Disposal moved = MoveIntoFolder(root.filePath("report.ps"), target, reason);

    // error is 0, the moved file keeps its contents, and the source is gone.
    QCOMPARE(moved.error, 0);
    QCOMPARE(moved.path, target + '/' + movedTo);
    QCOMPARE(FileContents(moved.path), QByteArray("input"));
    QVERIFY(!QFile::exists(root.filePath("report.ps")));
    for (const QString &name : present)
        QCOMPARE(FileContents(target + '/' + name), name.toUtf8());
    // The target must hold exactly the old files, the moved file and, only when a reason is given,
    // one reason file.
    QStringList expected = present << movedTo;
    if (!reason.isEmpty())
        expected << movedTo + ".reason.txt";
    QCOMPARE(Sorted(QDir(target).entryList(QDir::Files)), Sorted(expected));
    if (!reason.isEmpty())
        QCOMPARE(FileContents(moved.path + ".reason.txt"), reason.toUtf8() + '\n');
}

QTEST_GUILESS_MAIN(WatchTest)
#include "cli_watch.moc"
