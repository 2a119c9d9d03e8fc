/*
 * Runs whole conversions end to end, through ConversionRun, real Ghostscript and the shipped
 * first-stage script, and checks the files left behind, the dialogs shown and the progress
 * reported. Fixture lays out a program folder, a base for work folders, and an input and an output
 * folder under one temporary directory. Its FakeHost answers the run's questions about list rows,
 * output choice and quality, and records every progress value, text and busy flag. Actions during
 * a run, such as a second click, a stop or a removed folder, are made from setProgressText through
 * duringEvents, which fires as each file starts. Tests that change PATH or environment variables
 * put them back after the click.
 */
#include "BitmapHeader.h"
#include "Permissions.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "convert/ConversionHost.h"
#include "convert/ConversionRun.h"
#include "convert/WorkFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Answers the run from plain values and records what it is told.
struct FakeHost : ConversionHost
{
    // Input paths in list order. rowText counts from 1, so row 1 reads rows[0]; a row out of range
    // reads as an empty string.
    QStringList rows;
    OutputChoice choice;
    int quality = 0;
    // Called from setProgressText as each file's text is set, never for the idle text.
    std::function<void()> duringEvents;

    // Each call from the run is recorded here in order, for tests to compare after the click.
    QList<double> values;
    QStringList texts;
    QList<bool> busy;

    int rowCount() const override { return int(rows.size()); }
    QString rowText(int row) const override { return rows.value(row - 1); }
    OutputChoice outputChoice() const override { return choice; }
    int qualityValue() const override { return quality; }
    void setProgressValue(double percent) override { values.append(percent); }
    // Each row's text is set as its turn comes: what the user does meanwhile happens here.
    void setProgressText(const QString &text) override
    {
        texts.append(text);
        // The idle text is skipped, so a hook runs only as a file is about to be converted and
        // never after the run has finished.
        if (duringEvents && text != ConversionRun::IdleProgressText)
            duringEvents();
    }
    void setBusy(bool on) override { busy.append(on); }
};

// Lists every entry, hidden and system ones included, sorted by name, so leftovers whose names
// begin with a dot also show.
QStringList Names(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A program folder with the shipped scripts, a temporary folder for work folders, an input
// folder and an output folder, all inside one temporary folder.
struct Fixture
{
    // Members are built in declaration order: root exists before the paths taken from it, and host
    // and dialogs exist before run, which is built last with references to them. The whole tree is
    // removed when root is destroyed.
    QTemporaryDir root;
    QString program = root.filePath(QStringLiteral("program"));
    QString workBase = root.filePath(QStringLiteral("tmp"));
    QString in = root.filePath(QStringLiteral("in"));
    QString out = root.filePath(QStringLiteral("out"));
    FakeHost host;
    ScriptedDialogs dialogs;
    ConversionRun run{host, dialogs, program, workBase};

    // Makes the four folders and copies the shipped pstopdf.sh into program/ps. By default, output
    // goes to the output folder, given with its trailing slash.
    Fixture()
    {
        for (const QString &folder : {program + QStringLiteral("/ps"), workBase, in, out})
            QDir().mkpath(folder);
        QFile::copy(DistFolder() + QStringLiteral("/ps/pstopdf.sh"),
                    program + QStringLiteral("/ps/pstopdf.sh"));
        host.choice = {true, false, out + QLatin1Char('/')};
    }

    // Copies a fixture of tests/data into the input folder under `name` and lists it.
    QString addInput(const char *fixture, const QString &name)
    {
        // The copied file is added as a row, so the next click converts it after any rows already
        // listed.
        const QString path = in + QLatin1Char('/') + name;
        QFile::copy(TestDataFolder() + QLatin1Char('/') + QLatin1String(fixture), path);
        host.rows.append(path);
        return path;
    }
    // Puts `script` first on the search path as "gs", for what real Ghostscript cannot be made to
    // do on demand; it finds the real one as $REAL_GS.
    void standInForGhostscript(const QByteArray &script)
    {
        // The script gets owner-only read, write and execute permission so it can run as gs.
        const QString bin = root.filePath(QStringLiteral("bin"));
        QDir().mkpath(bin);
        WriteFile(bin + QStringLiteral("/gs"), "#!/bin/sh\n" + script);
        QFile::setPermissions(bin + QStringLiteral("/gs"),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // REAL_GS is looked up before PATH changes; otherwise findExecutable could find the script
        // itself.
        qputenv("REAL_GS", QFile::encodeName(QStandardPaths::findExecutable("gs")));
        // The old PATH is kept so the destructor can restore it; the destructor restores it only
        // if one was saved.
        savedPath = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin) + ':' + savedPath);
    }
    ~Fixture()
    {
        if (!savedPath.isEmpty())
            qputenv("PATH", savedPath);
    }
    QByteArray savedPath;

    // Message boxes and application-error boxes are told apart by their kind, so tests check each
    // on its own.
    QStringList messages() const { return dialogs.textsOf(ScriptedDialogs::Kind::Message); }
    QStringList errorBoxes() const
    {
        return dialogs.textsOf(ScriptedDialogs::Kind::ApplicationError);
    }
};

} // namespace

class RunTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void threeLetterPagesGiveThreeBitmaps();
    void bitDepthFollowsTheSlider_data();
    void bitDepthFollowsTheSlider();
    void pageNamesAndPlace_data();
    void pageNamesAndPlace();
    void progressFollowsTheRows();
    void nothingStartsWithoutFilesOrFolder_data();
    void nothingStartsWithoutFilesOrFolder();
    void secondClickDuringARunDoesNothing();
    void stopBetweenFilesListsTheRestAsStopped();
    void closingAfterTheUsersStopShowsNothing();
    void workFolderIsPrivateAndGoneAfterTheRun();
    void usersPdfBesideTheInputIsKept();
    void brokenFileBetweenGoodOnesIsListed();
    void filesThatCannotBeConvertedAreListed_data();
    void filesThatCannotBeConvertedAreListed();
    void outputFolderGoneDuringTheRun();
    void missingGhostscriptIsToldOnce();
    void missingScriptsEndTheRunWithoutWaiting();
    void neverEndingStageIsStoppedAfterTheLimit();
    void changedFirstStageRunsTheScripts();
    void documentCannotReachOutsideTheWorkFolder();
    void secondRunReplacesTheBitmaps();
    void laterFileWithTheSamePageNamesIsNamed();
    void permissionsAreCheckedBeforeGhostscript_data();
    void permissionsAreCheckedBeforeGhostscript();
    void damagedPagesAreNeverPlaced_data();
    void damagedPagesAreNeverPlaced();
    void printingForEverIsStoppedAfterTheLimit();
    void pageTooLargeForABitmap_data();
    void pageTooLargeForABitmap();
    void readOnlyBitmapIsKept();
    void pageThatCannotBePlacedPutsTheOthersBack();
    void olderPagesOfAShrunkenDocumentAreNamed();
    void unusableTemporaryFolderIsNamed();
    void outOfMemoryIsNamed();
    void onlyLeftoversOfKilledProgramsAreRemoved();
};

// A letter page at 300 dpi is 2550 by 3300 pixels. The default quality of 0 gives 1 bit per pixel,
// and the input folder is left holding only the input, with no PDF beside it.
void RunTest::threeLetterPagesGiveThreeBitmaps()
{
    Fixture f;
    f.addInput("letter-three-pages.ps", QStringLiteral("report.ps"));
    f.run.PushButton2_Click();

    QCOMPARE(f.messages(), QStringList{QStringLiteral("Done.")});
    QCOMPARE(Names(f.out), QStringList({"report-001.bmp", "report-002.bmp", "report-003.bmp"}));
    for (const QString &name : Names(f.out)) {
        const BitmapHeader header = ReadBitmapHeader(f.out + QLatin1Char('/') + name);
        QVERIFY(header.valid);
        QCOMPARE(header.width, 2550);
        QCOMPARE(header.height, 3300);
        QCOMPARE(header.bitCount, 1);
    }
    QCOMPARE(Names(f.in), QStringList{QStringLiteral("report.ps")});
    QVERIFY(f.errorBoxes().isEmpty());
}

void RunTest::bitDepthFollowsTheSlider_data()
{
    // The same bands as the device rule, checked here on the bit count of real files.
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("bitCount");
    QTest::newRow("0: black and white") << 0 << 1;
    QTest::newRow("25: black and white") << 25 << 1;
    QTest::newRow("26: 16 colours") << 26 << 4;
    QTest::newRow("50: 16 colours") << 50 << 4;
    QTest::newRow("51: 256 colours") << 51 << 8;
    QTest::newRow("75: 256 colours") << 75 << 8;
    QTest::newRow("76: true colour") << 76 << 24;
    QTest::newRow("100: true colour") << 100 << 24;
}

void RunTest::bitDepthFollowsTheSlider()
{
    QFETCH(int, quality);
    QFETCH(int, bitCount);
    Fixture f;
    f.host.quality = quality;
    f.addInput("square-inch.ps", QStringLiteral("square.ps"));
    f.run.PushButton2_Click();

    const BitmapHeader header = ReadBitmapHeader(f.out + QStringLiteral("/square-001.bmp"));
    QVERIFY(header.valid);
    // The one-inch square at 300 dpi is 300 by 300 pixels, whatever the depth.
    QCOMPARE(header.width, 300);
    QCOMPARE(header.height, 300);
    QCOMPARE(header.bitCount, bitCount);
}

void RunTest::pageNamesAndPlace_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("besideInput");
    QTest::addColumn<QString>("expected"); // relative to the fixture's root

    QTest::newRow("beside the input") << "report.ps" << true << "in/report-001.bmp";
    QTest::newRow("name cut at its first dot")
        << "report.final.ps" << false << "out/report-001.bmp";
    QTest::newRow("dot-file gives a leading dash") << ".hidden.ps" << false << "out/-001.bmp";
}

void RunTest::pageNamesAndPlace()
{
    QFETCH(QString, input);
    QFETCH(bool, besideInput);
    QFETCH(QString, expected);
    Fixture f;
    if (besideInput)
        f.host.choice = {false, true, QString()};
    f.addInput("square-inch.ps", input);
    f.run.PushButton2_Click();

    QCOMPARE(f.messages(), QStringList{QStringLiteral("Done.")});
    // The folder comes from the expected path. Beside the input, that folder also holds the input
    // itself, so it is added and the list sorted to match Names.
    const QString folder = f.root.filePath(QFileInfo(expected).path());
    QStringList expectedNames = {QFileInfo(expected).fileName()};
    if (besideInput)
        expectedNames.append(input);
    expectedNames.sort();
    QCOMPARE(Names(folder), expectedNames);
}

void RunTest::progressFollowsTheRows()
{
    Fixture f;
    f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    f.addInput("square-inch.ps", QStringLiteral("b.ps"));
    f.addInput("square-inch.ps", QStringLiteral("c.ps"));
    f.run.PushButton2_Click();

    // Each of three files adds 100/3: 33.3, 66.7 and 100. A final 0 follows when the run ends,
    // matching the idle text after the three per-file texts.
    QCOMPARE(f.host.values.size(), 4);
    QCOMPARE(f.host.values[0], 100.0 / 3);
    QCOMPARE(f.host.values[1], 200.0 / 3);
    QCOMPARE(f.host.values[2], 100.0);
    QCOMPARE(f.host.values[3], 0.0);
    QCOMPARE(f.host.texts, QStringList({"Processing: a.ps", "Processing: b.ps", "Processing: c.ps",
                                        "Progress Bar"}));
    // Busy is set as the run starts and cleared as it ends.
    QVERIFY(f.host.busy.first());
    QVERIFY(!f.host.busy.last());
    QCOMPARE(Names(f.out), QStringList({"a-001.bmp", "b-001.bmp", "c-001.bmp"}));
    QVERIFY(!f.run.isConverting());
}

void RunTest::nothingStartsWithoutFilesOrFolder_data()
{
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<QString>("folderText"); // relative to the fixture's root
    QTest::addColumn<QString>("message");
    QTest::newRow("empty list") << false << "out"
                                << "No files added.";
    QTest::newRow("missing folder") << true << "no-such-folder"
                                    << "Folder does not exist. Please select another folder.";
    QTest::newRow("a file named as the folder")
        << true << "in/report.ps"
        << "Folder does not exist. Please select another folder.";
}

void RunTest::nothingStartsWithoutFilesOrFolder()
{
    QFETCH(bool, withFile);
    QFETCH(QString, folderText);
    QFETCH(QString, message);
    Fixture f;
    if (withFile)
        f.addInput("square-inch.ps", QStringLiteral("report.ps"));
    f.host.choice = {true, false, f.root.filePath(folderText)};

    // Both clicks show the same refusal. No busy flag, progress value, work folder or output
    // appears, so the refusal comes before any run state is touched.
    f.run.PushButton2_Click();
    f.run.PushButton2_Click();

    QCOMPARE(f.messages(), QStringList({message, message}));
    QVERIFY(f.host.busy.isEmpty());
    QVERIFY(f.host.values.isEmpty());
    QVERIFY(Names(f.workBase).isEmpty());
    QVERIFY(Names(f.out).isEmpty());
}

void RunTest::secondClickDuringARunDoesNothing()
{
    Fixture f;
    f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    int nestedClicks = 0;
    // A click made while the only file starts. It must show no dialog, add no progress value and
    // leave the run converting; with one file, the hook fires once.
    f.host.duringEvents = [&] {
        const qsizetype shownBefore = f.dialogs.shown.size();
        const qsizetype valuesBefore = f.host.values.size();
        f.run.PushButton2_Click();
        ++nestedClicks;
        QCOMPARE(f.dialogs.shown.size(), shownBefore);
        QCOMPARE(f.host.values.size(), valuesBefore);
        QVERIFY(f.run.isConverting());
    };
    f.run.PushButton2_Click();

    QCOMPARE(nestedClicks, 1);
    QCOMPARE(f.messages(), QStringList{QStringLiteral("Done.")});
    // Only the outer run's values appear: 100 for the one file, then 0 at the end.
    QCOMPARE(f.host.values, QList<double>({100.0, 0.0}));
    QCOMPARE(Names(f.out), QStringList{QStringLiteral("a-001.bmp")});
}

void RunTest::stopBetweenFilesListsTheRestAsStopped()
{
    Fixture f;
    const QString a = f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    const QString b = f.addInput("square-inch.ps", QStringLiteral("b.ps"));
    const QString c = f.addInput("square-inch.ps", QStringLiteral("c.ps"));
    // The user stops as the second file is about to start.
    f.host.duringEvents = [&] {
        if (f.host.texts.last() == QStringLiteral("Processing: b.ps"))
            f.run.stopAndReport();
    };
    f.run.PushButton2_Click();

    // The stop comes as b starts, so only a is converted, while b and c are both listed as
    // stopped.
    QCOMPARE(Names(f.out), QStringList{"a-001.bmp"});
    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were converted:\n" + a +
                                       "\n\nThese files were not converted:\n" + b + ": stopped\n" +
                                       c + ": stopped"});
    // The work folder is removed and the busy flag cleared even after a stop.
    QCOMPARE(Names(f.workBase), QStringList());
    QCOMPARE(f.host.busy.last(), false);
    QVERIFY(!f.run.isConverting());

    // The next run starts afresh.
    f.host.duringEvents = {};
    // With the hook cleared, all three files convert, so the stop left nothing behind that blocks
    // a later run.
    f.run.PushButton2_Click();
    QCOMPARE(Names(f.out), QStringList({"a-001.bmp", "b-001.bmp", "c-001.bmp"}));
    QCOMPARE(f.messages().last(), QStringLiteral("Done."));
}

void RunTest::closingAfterTheUsersStopShowsNothing()
{
    Fixture f;
    f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    f.addInput("square-inch.ps", QStringLiteral("b.ps"));
    f.host.duringEvents = [&] {
        if (f.host.texts.last() != QStringLiteral("Processing: b.ps"))
            return;
        // A stop with a report followed by a plain stop must show no dialog at all, yet the work
        // folder is still removed.
        f.run.stopAndReport();
        f.run.stop();
    };
    f.run.PushButton2_Click();

    QCOMPARE(Names(f.out), QStringList{"a-001.bmp"});
    QVERIFY(f.dialogs.shown.isEmpty());
    QCOMPARE(Names(f.workBase), QStringList());
}

void RunTest::workFolderIsPrivateAndGoneAfterTheRun()
{
    Fixture f;
    // A quality of 60 falls in the 256-colour band, hence bmp256 in the page script checked below.
    f.host.quality = 60;
    f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    QStringList seen;
    QFile::Permissions permissions;
    QByteArray pageScript;
    // As the first file starts, the base holds exactly one work folder. Its permissions, page
    // script and entries are read at that moment, before Ghostscript writes anything in it.
    f.host.duringEvents = [&] {
        seen = Names(f.workBase);
        if (seen.size() != 1)
            return;
        const QString work = f.workBase + QLatin1Char('/') + seen.first();
        permissions = QFileInfo(work).permissions();
        pageScript = FileContents(work + QStringLiteral("/pdf2bmp.sh"));
        seen += Names(work);
    };
    f.run.PushButton2_Click();

    // The work folder's name plus its two entries make three.
    QCOMPARE(seen.size(), 3);
    QVERIFY(seen[0].startsWith(QStringLiteral("quorvane-")));
    QCOMPARE(seen.mid(1), QStringList({"pdf2bmp.sh", "pstopdf.sh"}));
    // Owner-only access to the work folder; the User flags appear because QFileInfo also reports
    // the current user's access, and here the user is the owner.
    QCOMPARE(permissions, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser |
                              QFile::WriteUser | QFile::ExeUser);
    QCOMPARE(pageScript, QByteArray("gs -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bmp256 "
                                    "-sOutputFile=current-%03d.bmp -r300 current.pdf\n"
                                    "status=$?\nrm -f current.pdf\nexit \"$status\"\n"));
    QVERIFY(Names(f.workBase).isEmpty());
}

void RunTest::usersPdfBesideTheInputIsKept()
{
    Fixture f;
    f.host.choice = {false, true, QString()};
    f.addInput("square-inch.ps", QStringLiteral("report.ps"));
    // With output beside the input, the run's PDF of the same base name must not touch a PDF the
    // user already has there.
    const QByteArray usersPdf = "%PDF-1.4 the user's own document, not ours to touch\n";
    WriteFile(f.in + QStringLiteral("/report.pdf"), usersPdf);
    f.run.PushButton2_Click();

    QCOMPARE(FileContents(f.in + QStringLiteral("/report.pdf")), usersPdf);
    // Only the new bitmap is added; the user's PDF and the input are untouched.
    QCOMPARE(Names(f.in), QStringList({"report-001.bmp", "report.pdf", "report.ps"}));
}

void RunTest::brokenFileBetweenGoodOnesIsListed()
{
    Fixture f;
    f.addInput("square-inch.ps", QStringLiteral("first.ps"));
    const QString broken = f.addInput("broken.ps", QStringLiteral("broken.ps"));
    f.addInput("square-inch.ps", QStringLiteral("last.ps"));
    f.run.PushButton2_Click();

    QCOMPARE(Names(f.out), QStringList({"first-001.bmp", "last-001.bmp"}));
    // The message gives the first error line Ghostscript printed for the broken file, and the
    // files on either side still convert.
    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + broken +
                                       ": Ghostscript failed: Error: /undefined in this"});
    // What Ghostscript said of it unfolds under the box.
    const QString details = f.dialogs.shownOf(ScriptedDialogs::Kind::Message).last().detail;
    // The details hold the same line, followed by the rest of Ghostscript's output indented by
    // four spaces, which includes its "Unrecoverable error".
    QVERIFY2(details.contains(broken + ": Ghostscript failed: Error: /undefined in this\n    ") &&
                 details.contains("Unrecoverable error"),
             qPrintable(details));
    QVERIFY(f.errorBoxes().isEmpty());
}

void RunTest::filesThatCannotBeConvertedAreListed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing input") << "missing"
                                   << "input missing or unreadable";
    QTest::newRow("folder as input") << "folder"
                                     << "input missing or unreadable";
    QTest::newRow("empty input") << "empty"
                                 << "empty";
    QTest::newRow("name the system could not carry")
        << QString(QChar::ReplacementCharacter) << "file name cannot be handled";
}

void RunTest::filesThatCannotBeConvertedAreListed()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    Fixture f;
    QString path = f.in + QStringLiteral("/input.ps");
    // For the replacement-character row, the file is never created; the "missing" row also leaves
    // input.ps uncreated.
    if (kind == QChar::ReplacementCharacter)
        path = f.in + QStringLiteral("/input") + kind + QStringLiteral(".ps");
    else if (kind == QLatin1String("folder"))
        QDir().mkpath(path);
    else if (kind == QLatin1String("empty"))
        WriteFile(path, QByteArray());
    // The failing path becomes the first row, and a good file follows it, so the run must go on
    // after the failure.
    f.host.rows = {path};
    f.addInput("square-inch.ps", QStringLiteral("good.ps"));
    f.run.PushButton2_Click();

    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + path +
                                       QStringLiteral(": ") + reason});
    QCOMPARE(Names(f.out), QStringList{QStringLiteral("good-001.bmp")});
    QVERIFY(f.errorBoxes().isEmpty());
}

void RunTest::outputFolderGoneDuringTheRun()
{
    Fixture f;
    const QString path = f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    // The output folder is removed as the only file starts. The run reports it as not writable and
    // does not create it again.
    f.host.duringEvents = [&] { QDir(f.out).removeRecursively(); };
    f.run.PushButton2_Click();

    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + path +
                                       QStringLiteral(": output folder not writable")});
    QVERIFY(!QFileInfo::exists(f.out));
}

void RunTest::missingGhostscriptIsToldOnce()
{
    Fixture f;
    f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    f.addInput("square-inch.ps", QStringLiteral("b.ps"));
    const QByteArray path = qgetenv("PATH");
    // PATH names only the input folder, where there is no gs; it is restored right after the
    // click.
    qputenv("PATH", QFile::encodeName(f.root.filePath(QStringLiteral("in"))));
    f.run.PushButton2_Click();
    qputenv("PATH", path);

    // The missing program is told once, and neither file is listed separately.
    QCOMPARE(f.messages(),
             QStringList{QStringLiteral("Done.\n\nGhostscript (the program \"gs\") was not found, "
                                        "so no file could be converted. Please install "
                                        "Ghostscript.")});
    QVERIFY(Names(f.out).isEmpty());
}

void RunTest::missingScriptsEndTheRunWithoutWaiting()
{
    Fixture f;
    // Removing the program folder takes away pstopdf.sh, so the first stage cannot start.
    QDir(f.program).removeRecursively();
    const QString path = f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    f.run.PushButton2_Click();

    // One application-error box names where the start failed. The file is then listed with the
    // launch failure, and the work folder is still removed.
    QCOMPARE(f.errorBoxes().size(), 1);
    QVERIFY(f.errorBoxes().first().contains(
        QStringLiteral("in Tessaly2021/08/31.Form1.PushButton2_Click at line 130")));
    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + path +
                                       ": script could not be started: File not found (53)"});
    QVERIFY(Names(f.workBase).isEmpty());
}

void RunTest::neverEndingStageIsStoppedAfterTheLimit()
{
    Fixture f;
    const QString record = f.root.filePath(QStringLiteral("processes"));
    // The script writes its own process ID and the ID of a background sleep to the record, then
    // waits, so it never ends by itself.
    WriteFile(f.program + QStringLiteral("/ps/pstopdf.sh"),
              "echo $$ > '" + QFile::encodeName(record) + "'\nsleep 600 &\necho $! >> '" +
                  QFile::encodeName(record) + "'\nwait\n");
    const QString stuck = f.addInput("square-inch.ps", QStringLiteral("stuck.ps"));
    // Set only around the click, so other tests run with the default limit.
    qputenv("QUORVANE_STAGE_TIMEOUT", "2");
    f.run.PushButton2_Click();
    qunsetenv("QUORVANE_STAGE_TIMEOUT");

    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + stuck +
                                       ": stopped after the time limit"});
    const QList<QByteArray> pids = FileContents(record).trimmed().split('\n');
    QCOMPARE(pids.size(), 2);
    // Both the script and its child must end. QTRY_VERIFY retries until each /proc entry is gone
    // or its cmdline is empty, as it is for a process that has exited but is not yet reaped.
    for (const QByteArray &pid : pids)
        QTRY_VERIFY(!QFile::exists("/proc/" + pid + "/cmdline") ||
                    FileContents("/proc/" + pid + "/cmdline").isEmpty());
    QVERIFY(Names(f.workBase).isEmpty());
    QVERIFY(Names(f.out).isEmpty());
}

void RunTest::changedFirstStageRunsTheScripts()
{
    Fixture f;
    // The user's first stage fixes the page at 200 by 100 points.
    QByteArray script = FileContents(DistFolder() + QStringLiteral("/ps/pstopdf.sh"));
    // With the page fixed at 200 by 100 points, 300 dpi gives 200/72*300 = 833.3 and 100/72*300 =
    // 416.7, expected as 833 by 417. This shows the copy in program/ps is the one that runs.
    script.replace("-dEPSCrop", "-dEPSCrop -dFIXEDMEDIA -dDEVICEWIDTHPOINTS=200 "
                                "-dDEVICEHEIGHTPOINTS=100");
    WriteFile(f.program + QStringLiteral("/ps/pstopdf.sh"), script);
    const QString input = f.in + QStringLiteral("/plain.ps");
    WriteFile(input, "%!PS\n0 0 50 50 rectfill showpage\n");
    f.host.rows.append(input);
    f.run.PushButton2_Click();

    QCOMPARE(f.messages(), QStringList{QStringLiteral("Done.")});
    const BitmapHeader header = ReadBitmapHeader(f.out + QStringLiteral("/plain-001.bmp"));
    QCOMPARE(header.width, 833);
    QCOMPARE(header.height, 417);
}

void RunTest::documentCannotReachOutsideTheWorkFolder()
{
    Fixture f;
    const QString outside = f.root.filePath(QStringLiteral("written-by-the-document"));
    const QString writer = f.in + QStringLiteral("/writer.ps");
    // This document tries to write a file in the fixture root, outside the work folder; the
    // reads-passwd.ps fixture is added as the second row.
    WriteFile(writer, "%!PS\n/f (" + QFile::encodeName(outside) +
                          ") (w) file def\nf (escaped) writestring f closefile\nshowpage\n");
    f.host.rows.append(writer);
    const QString reader = f.addInput("reads-passwd.ps", QStringLiteral("reader.ps"));
    f.run.PushButton2_Click();

    // -dSAFER in the scripts makes both file accesses fail with /invalidfileaccess, so nothing is
    // written and neither file converts.
    QVERIFY(!QFileInfo::exists(outside));
    QCOMPARE(f.messages(),
             QStringList{"Done.\n\nThese files were not converted:\n" + writer +
                         ": Ghostscript failed: Error: /invalidfileaccess in --file--\n" + reader +
                         ": Ghostscript failed: Error: /invalidfileaccess in --file--"});
    QVERIFY(Names(f.out).isEmpty());
}

void RunTest::secondRunReplacesTheBitmaps()
{
    Fixture f;
    f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    f.host.quality = 0;
    f.run.PushButton2_Click();
    // Quality 0 gives 1 bit, and a second run at 100 must overwrite the same name with 24 bits,
    // leaving no second file.
    QCOMPARE(ReadBitmapHeader(f.out + QStringLiteral("/a-001.bmp")).bitCount, 1);

    f.host.quality = 100;
    f.run.PushButton2_Click();
    QCOMPARE(ReadBitmapHeader(f.out + QStringLiteral("/a-001.bmp")).bitCount, 24);
    QCOMPARE(Names(f.out), QStringList{QStringLiteral("a-001.bmp")});
    QCOMPARE(f.messages(), QStringList({"Done.", "Done."}));
}

void RunTest::laterFileWithTheSamePageNamesIsNamed()
{
    Fixture f;
    const QString first = f.addInput("letter-three-pages.ps", QStringLiteral("report.v1.ps"));
    const QString second = f.addInput("square-inch.ps", QStringLiteral("report.v2.ps"));
    f.run.PushButton2_Click();

    // report.v1.ps leaves three pages, and report.v2.ps has one page under the same base name. The
    // expected message names the replacement and, of the pages that remain, report-002.bmp.
    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files gave bitmaps of the same names as an "
                                       "earlier file and replaced them:\n" +
                                       second + " replaced the bitmaps of " + first +
                                       "\n\nThese files have fewer pages than the bitmaps of "
                                       "their name that were already there; the older pages "
                                       "remain, from:\n" +
                                       second + ": " + f.out + "/report-002.bmp"});
    QCOMPARE(Names(f.out), QStringList({"report-001.bmp", "report-002.bmp", "report-003.bmp"}));
    // Page 1 is now the square-inch page at 300 pixels wide, while page 2 is still the letter page
    // at 2550.
    QCOMPARE(ReadBitmapHeader(f.out + QStringLiteral("/report-001.bmp")).width, 300);
    QCOMPARE(ReadBitmapHeader(f.out + QStringLiteral("/report-002.bmp")).width, 2550);
}

void RunTest::permissionsAreCheckedBeforeGhostscript_data()
{
    QTest::addColumn<bool>("inputReadable");
    QTest::addColumn<bool>("outputWritable");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unreadable input") << false << true << "input missing or unreadable";
    QTest::newRow("read-only output folder") << true << false << "output folder not writable";
}

void RunTest::permissionsAreCheckedBeforeGhostscript()
{
    QFETCH(bool, inputReadable);
    QFETCH(bool, outputWritable);
    QFETCH(QString, reason);
    // The test is skipped when file permissions would not stop this process, since the checks
    // below would then prove nothing.
    if (!MakePermissionsBind())
        QSKIP("file permissions do not bind in this process");
    Fixture f;
    const QString path = f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    // Write-only input makes it unreadable; a read-and-execute folder cannot take new files.
    if (!inputReadable)
        QFile::setPermissions(path, QFile::WriteOwner);
    if (!outputWritable)
        QFile::setPermissions(f.out, QFile::ReadOwner | QFile::ExeOwner);
    f.run.PushButton2_Click();
    // Write permission is restored after the click so the temporary tree can be removed.
    QFile::setPermissions(f.out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + path +
                                       QStringLiteral(": ") + reason});
    QVERIFY(f.errorBoxes().isEmpty());
    QVERIFY(Names(f.out).isEmpty());
}

void RunTest::damagedPagesAreNeverPlaced_data()
{
    QTest::addColumn<QByteArray>("damage");
    QTest::addColumn<QString>("reason");
    // Each row damages page 2 after Ghostscript succeeded, in a way the exit status of 0 does not
    // show: a cut file, a printed error line, or a page redrawn at 8 bits over a 1-bit run.
    QTest::newRow("a page cut short and a status of 0")
        << QByteArray("truncate -s 10000 current-002.bmp\n") << "incomplete page";
    QTest::newRow("the page-drawing error and a status of 0")
        << QByteArray("echo '   **** Error: Page drawing error occurred.'\n")
        << "Ghostscript failed: Error: Page drawing error occurred.";
    QTest::newRow("a page of another depth")
        << QByteArray("\"$REAL_GS\" -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=bmp256 "
                      "-sOutputFile=current-002.bmp -dFirstPage=2 -dLastPage=2 -r300 "
                      "current.pdf\n")
        << "incomplete page";
}

void RunTest::damagedPagesAreNeverPlaced()
{
    QFETCH(QByteArray, damage);
    QFETCH(QString, reason);
    Fixture f;
    // The stand-in damages what the scripts' Ghostscript writes.
    qputenv("QUORVANE_ENGINE", "scripts");
    // As a disk that fills up mid-page leaves it: only documents of several pages are hit.
    f.standInForGhostscript("case \"$*\" in *-sDEVICE=pdfwrite*) exec \"$REAL_GS\" \"$@\";; esac\n"
                            "\"$REAL_GS\" \"$@\" || exit\n"
                            "[ -e current-002.bmp ] || exit 0\n" +
                            damage + "exit 0\n");
    const QString damaged = f.addInput("letter-three-pages.ps", QStringLiteral("report.ps"));
    f.addInput("square-inch.ps", QStringLiteral("next.ps"));
    QStringList workFiles;
    // Records the work folder's entries each time a file starts; the last record is taken as
    // next.ps starts.
    f.host.duringEvents = [&] {
        const QStringList folders = Names(f.workBase);
        if (!folders.isEmpty())
            workFiles = Names(f.workBase + QLatin1Char('/') + folders.first());
    };
    f.run.PushButton2_Click();
    qunsetenv("QUORVANE_ENGINE");

    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + damaged +
                                       QStringLiteral(": ") + reason});
    // The damaged file places none of its pages, yet next.ps still converts normally at 300 pixels
    // wide.
    QCOMPARE(Names(f.out), QStringList{QStringLiteral("next-001.bmp")});
    QCOMPARE(ReadBitmapHeader(f.out + QStringLiteral("/next-001.bmp")).width, 300);
    // Seen as the next file started: no page or PDF of the damaged one was left behind.
    QCOMPARE(workFiles, QStringList({"current.ps", "pdf2bmp.sh", "pstopdf.sh", "tmp"}));
    QVERIFY(f.errorBoxes().isEmpty());
}

void RunTest::printingForEverIsStoppedAfterTheLimit()
{
    Fixture f;
    const QString chatty = f.in + QStringLiteral("/chatty.ps");
    // The document prints and loops forever, so only the time limit ends it; the next file must
    // still convert.
    WriteFile(chatty, "%!PS\n{ (tick\\n) print flush 0 1 1 3000000 { pop } for } loop\n");
    f.host.rows.append(chatty);
    f.addInput("square-inch.ps", QStringLiteral("next.ps"));
    qputenv("QUORVANE_STAGE_TIMEOUT", "2");
    f.run.PushButton2_Click();
    qunsetenv("QUORVANE_STAGE_TIMEOUT");

    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + chatty +
                                       ": stopped after the time limit"});
    QCOMPARE(Names(f.out), QStringList{QStringLiteral("next-001.bmp")});
}

void RunTest::pageTooLargeForABitmap_data()
{
    QTest::addColumn<int>("quality");
    QTest::addColumn<bool>("converts");
    // 40000 by 36000 pixels: 4.3 GB in colour, more than a bitmap can state; 180 MB in black and
    // white.
    QTest::newRow("24-bit colour") << 100 << false;
    QTest::newRow("black and white") << 0 << true;
}

void RunTest::pageTooLargeForABitmap()
{
    QFETCH(int, quality);
    QFETCH(bool, converts);
    Fixture f;
    f.host.quality = quality;
    const QString poster = f.in + QStringLiteral("/poster.ps");
    // 9600 by 8640 points at 300 dpi give 9600/72*300 = 40000 by 8640/72*300 = 36000 pixels.
    WriteFile(poster, "%!PS\n<< /PageSize [9600 8640] >> setpagedevice\n"
                      "0 0 moveto 9600 8640 lineto stroke showpage\n");
    f.host.rows.append(poster);
    f.run.PushButton2_Click();

    if (converts) {
        QCOMPARE(f.messages(), QStringList{QStringLiteral("Done.")});
        const BitmapHeader header = ReadBitmapHeader(f.out + QStringLiteral("/poster-001.bmp"));
        QCOMPARE(header.width, 40000);
        QCOMPARE(header.height, 36000);
        QCOMPARE(header.bitCount, 1);
        // At 1 bit, a 40000-pixel row is 5000 bytes, already a multiple of 4. Times 36000 rows
        // that is 180000000 bytes, and the 54-byte headers plus an 8-byte two-colour palette give
        // 180000062.
        QCOMPARE(QFileInfo(f.out + QStringLiteral("/poster-001.bmp")).size(), 180000062);
    } else {
        QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + poster +
                                           ": page too large for a bitmap"});
        QVERIFY(Names(f.out).isEmpty());
    }
    // Whether or not the page converts, the work folder is gone afterwards.
    QVERIFY(Names(f.workBase).isEmpty());
}

void RunTest::readOnlyBitmapIsKept()
{
    if (!MakePermissionsBind())
        QSKIP("file permissions do not bind in this process");
    Fixture f;
    const QString input = f.addInput("letter-three-pages.ps", QStringLiteral("report.ps"));
    const QByteArray kept = "the user's own bitmap";
    WriteFile(f.out + QStringLiteral("/report-002.bmp"), kept);
    // The owner may only read report-002.bmp, while report-003.bmp can be written, so only page 2
    // is blocked.
    QFile::setPermissions(f.out + QStringLiteral("/report-002.bmp"), QFile::ReadOwner);
    WriteFile(f.out + QStringLiteral("/report-003.bmp"), "an earlier bitmap");
    f.run.PushButton2_Click();

    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + input +
                                       ": output file is read-only: report-002.bmp"});
    // All or nothing: no other page of the file replaced one there.
    QCOMPARE(Names(f.out), QStringList({"report-002.bmp", "report-003.bmp"}));
    QCOMPARE(FileContents(f.out + QStringLiteral("/report-002.bmp")), kept);
    QCOMPARE(FileContents(f.out + QStringLiteral("/report-003.bmp")), "an earlier bitmap");
    QVERIFY(f.errorBoxes().isEmpty());
}

// A page that fails as it takes its name, after later pages took theirs: those go back too.
void RunTest::pageThatCannotBePlacedPutsTheOthersBack()
{
    Fixture f;
    const QString input = f.addInput("letter-three-pages.ps", QStringLiteral("report.ps"));
    // A folder with an entry inside, under page 1's name, cannot be replaced by a file, so placing
    // page 1 fails.
    QVERIFY(QDir().mkpath(f.out + QStringLiteral("/report-001.bmp/inside")));
    WriteFile(f.out + QStringLiteral("/report-003.bmp"), "an earlier bitmap");
    f.run.PushButton2_Click();

    QCOMPARE(f.messages().size(), 1);
    QVERIFY2(f.messages().first().startsWith("Done.\n\nThese files were not converted:\n" + input +
                                             ": some pages could not be saved: ") &&
                 f.messages().first().endsWith(f.out + "/report-001.bmp: Is a directory"),
             qPrintable(f.messages().first()));
    // The folder and its entry stay as they were, and report-003.bmp keeps its earlier contents.
    QCOMPARE(Names(f.out), QStringList({"report-001.bmp", "report-003.bmp"}));
    QCOMPARE(Names(f.out + QStringLiteral("/report-001.bmp")), QStringList{"inside"});
    QCOMPARE(FileContents(f.out + QStringLiteral("/report-003.bmp")), "an earlier bitmap");
}

void RunTest::olderPagesOfAShrunkenDocumentAreNamed()
{
    Fixture f;
    const QString input = f.addInput("letter-three-pages.ps", QStringLiteral("report.ps"));
    f.run.PushButton2_Click();
    // The three-page input is swapped for a one-page document under the same path before the
    // second run.
    QFile::remove(input);
    QFile::copy(TestDataFolder() + QStringLiteral("/square-inch.ps"), input);
    f.run.PushButton2_Click();

    QCOMPARE(f.messages().last(), "Done.\n\nThese files have fewer pages than the bitmaps of "
                                  "their name that were already there; the older pages remain, "
                                  "from:\n" +
                                      input + ": " + f.out + "/report-002.bmp");
    QCOMPARE(Names(f.out), QStringList({"report-001.bmp", "report-002.bmp", "report-003.bmp"}));
    // Page 1 is replaced by the 300-pixel square page; pages 2 and 3 remain from the first run.
    QCOMPARE(ReadBitmapHeader(f.out + QStringLiteral("/report-001.bmp")).width, 300);
}

void RunTest::unusableTemporaryFolderIsNamed()
{
    Fixture f;
    const QString missing = f.root.filePath(QStringLiteral("no-such-tmp"));
    // A second run whose work-folder base does not exist; it shares the fixture's host and
    // dialogs.
    ConversionRun run(f.host, f.dialogs, f.program, missing);
    const QString input = f.addInput("square-inch.ps", QStringLiteral("a.ps"));
    run.PushButton2_Click();

    QCOMPARE(f.errorBoxes().size(), 1);
    // The error box and the file's listed reason both carry the same text, naming the folder and
    // the system's error.
    QVERIFY(f.errorBoxes().first().startsWith("The temporary folder " + missing +
                                              " cannot be used: No such file or directory\n"));
    QCOMPARE(f.messages(), QStringList{"Done.\n\nThese files were not converted:\n" + input +
                                       ": work folder could not be used: The temporary folder " +
                                       missing + " cannot be used: No such file or directory"});
}

void RunTest::outOfMemoryIsNamed()
{
    Fixture f;
    const QString hungry = f.in + QStringLiteral("/hungry.ps");
    // Each pass of the loop adds a 1000000-byte string to a growing array, so memory use has no
    // bound.
    WriteFile(hungry, "%!PS\n/a [] def\n{ /a [ a 1000000 string ] def } loop\n");
    // Calls one file's conversion directly, with its own work folder and the shipped script, and
    // skips the run.
    WorkFolder work(f.workBase);
    QFile::copy(f.program + QStringLiteral("/ps/pstopdf.sh"), work.filePath("pstopdf.sh"));
    FileConversion conversion(work.path(), DeviceFor(PageFormat::Bmp, PageDepth::BlackAndWhite),
                              f.dialogs, [&] { return f.host.choice; });
    // 256 << 20 is 268435456 bytes, a limit the document soon passes.
    conversion.setMemoryLimit(256ll << 20);
    const FileResult result = conversion.PS_To_PDF(hungry);

    QCOMPARE(ReasonText(result.failure), QStringLiteral("out of memory"));
    QVERIFY(Names(f.out).isEmpty());
}

void RunTest::onlyLeftoversOfKilledProgramsAreRemoved()
{
    Fixture f;
    // kill with signal 0 only checks the process. ESRCH means no such process, while EPERM means
    // one exists that cannot be signalled, so the loop stops at the first unused ID from 4000.
    pid_t gone = 4000;
    while (::kill(gone, 0) == 0 || errno != ESRCH)
        ++gone;
    const QString prefix = f.workBase + QStringLiteral("/quorvane-%1-").arg(gone);
    auto make = [](const QString &folder, QFile::Permissions permissions) {
        QDir().mkpath(folder);
        WriteFile(folder + QStringLiteral("/current.ps"), "%!PS\n");
        QFile::setPermissions(folder, permissions);
    };
    const QFile::Permissions own = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // The folder of a process that no longer exists, with owner-only access, is the one kind of
    // leftover expected to be removed.
    make(prefix + QStringLiteral("Ab12cD"), own);
    // The user's own folders that only look alike.
    make(prefix + QStringLiteral("my-notes"), own);
    // The same pattern with group read and execute access added is expected to be kept.
    make(prefix + QStringLiteral("Xy34zW"), own | QFile::ReadGroup | QFile::ExeGroup);
    // A work folder of this live process, which must survive the clean-up.
    const WorkFolder running(f.workBase);
    // A program killed a moment ago that its parent has not reaped yet.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    siginfo_t ended{};
    ::waitid(P_PID, id_t(zombie), &ended, WEXITED | WNOWAIT);
    make(f.workBase + QStringLiteral("/quorvane-%1-Zz99zZ").arg(zombie), own);

    // The zombie's folder is expected to go, since its program has ended. The zombie is reaped
    // only after the clean-up has run.
    RemoveLeftoverWorkFolders(f.workBase);
    ::waitpid(zombie, nullptr, 0);

    // Only the two look-alike folders and this process's own folder remain.
    QStringList expected{QFileInfo(prefix).fileName() + QStringLiteral("Xy34zW"),
                         QFileInfo(prefix).fileName() + QStringLiteral("my-notes"),
                         QFileInfo(running.path()).fileName()};
    expected.sort();
    QCOMPARE(Names(f.workBase), expected);
}

QTEST_GUILESS_MAIN(RunTest)
#include "convert_run.moc"
