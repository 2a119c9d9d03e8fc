#include "BatchTesting.h"
#include "BitmapHeader.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "app/MainWindow.h"
#include "cli/BatchConversion.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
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
    void usageErrorExitsWithTwo();
    void killedProgramLeavesNothingRunning();
    void startingWithFilesListsThemInOrder();

private:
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
        line.quality = 0;
        line.jobs = jobs;
        const Batch batch = Convert(line);

        QCOMPARE(batch.status, 0);
        const QString text = batch.messages;
        QVERIFY2(text.contains("Converted 4 of 4 files, 6 pages written."), qPrintable(text));
        QVERIFY2(text.contains(in + "/pair.v2.ps replaced the bitmaps of " + in + "/pair.v1.ps"),
                 qPrintable(text));
        written[jobs - 1] = FilesIn(out);
        QCOMPARE(ReadBitmapHeader(out + "/pair-001.bmp").width, 300);
        QCOMPARE(ReadBitmapHeader(out + "/pair-002.bmp").width, 2550);
        QCOMPARE(ReadBitmapHeader(out + "/letter-002.bmp").bitCount, 1);
    }
    QCOMPARE(written[1].keys(), (QStringList{"letter-001.bmp", "letter-002.bmp", "pair-001.bmp",
                                             "pair-002.bmp", "square-001.bmp"}));
    QVERIFY(written[0] == written[1]);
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
    quorvane.start(QStringLiteral(QUORVANE_EXECUTABLE),
                   {"--convert", "-o", out, "--quality", "0", TestDataFolder() + "/square-inch.ps",
                    TestDataFolder() + "/broken.ps", folder.filePath("missing.ps"),
                    TestDataFolder() + "/letter-three-pages.ps"});
    QVERIFY(quorvane.waitForFinished(120000));

    const QString errors = QString::fromUtf8(quorvane.readAllStandardError());
    QCOMPARE(quorvane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(quorvane.exitCode(), 1);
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

void BatchConversionTest::usageErrorExitsWithTwo()
{
    QProcess quorvane;
    quorvane.start(QStringLiteral(QUORVANE_EXECUTABLE), {"--convert", "-q", "101", "a.ps"});
    QVERIFY(quorvane.waitForFinished(30000));
    QCOMPARE(quorvane.exitCode(), 2);
    const QString errors = QString::fromUtf8(quorvane.readAllStandardError());
    QCOMPARE(errors.section('\n', 0, 0),
             QStringLiteral("quorvane: quality must be a whole number from 0 to 100, not '101'"));
    QVERIFY(errors.contains("Usage: "));
}

void BatchConversionTest::killedProgramLeavesNothingRunning()
{
    const QString temporary = folder.filePath("kill-tmp");
    const QString out = folder.filePath("kill-out");
    QVERIFY(QDir().mkpath(temporary) && QDir().mkpath(out));
    const QString endless = folder.filePath("endless.ps");
    WriteFile(endless, "%!PS\n{ 1 pop } loop\n");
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
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessesIn(killedFolder).isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!ProcessesIn(runningFolder).isEmpty(), 30000);

    ::kill(pid_t(killed.processId()), SIGKILL);
    QVERIFY(killed.waitForFinished(10000));
    QTRY_VERIFY_WITH_TIMEOUT(ProcessesIn(killedFolder).isEmpty(), 2000);
    QVERIFY(QFileInfo::exists(killedFolder));

    // The next start clears what the killed one left, and only that.
    QProcess later;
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
    QCOMPARE(FilesIn(out).keys(), QStringList{"square-inch-001.bmp"});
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
    QDir::setCurrent(base);
    window.addOpenedFiles({"b.ps", "docs", "./a.ps"});
    QDir::setCurrent(previous);

    QStringList rows;
    for (int row = 1; row <= window.rowCount(); ++row)
        rows << window.rowText(row);
    QCOMPARE(rows, (QStringList{base + "/b.ps", base + "/docs/c.ps", base + "/docs/inner/d.txt",
                                base + "/a.ps"}));
}

QTEST_MAIN(BatchConversionTest)
#include "cli_batchconversion.moc"
