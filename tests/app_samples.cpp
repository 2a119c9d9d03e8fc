/*
 * Tests how the main window finds PostScript samples in a Samples folder beside the program, keeps
 * their paths as a scrambled record in the settings store, and adds them as rows when the load
 * button is pressed. Each test builds a Fixture, which holds a temporary program folder, a
 * settings file path and scripted dialogs that log what would be shown. Files and stored values
 * must be prepared before start() creates the store and the window, because the window reads them
 * while it starts. The checks look at the rows, the raw stored record, and which dialogs were
 * shown with which text.
 */
#include "Permissions.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "app/MainWindow.h"
#include "support/SampleFiles.h"
#include "support/Scramble.h"
#include "support/Settings.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// The exact text every press of the load button is expected to ask, whether or not any sample was
// found. The tests compare dialog texts against it word for word.
const QString Question = QStringLiteral(
    "Would you like this software to open the folder where these sample files are stored (so "
    "that you can view them before working with them)?");

// A program folder of its own, the settings beside it, and the window once started.
struct Fixture
{
    // Declared first because members are built in declaration order, so program and settingsPath
    // can read root in their initializers.
    QTemporaryDir root;
    QString program = root.filePath(QStringLiteral("program"));
    QString settingsPath = root.filePath(QStringLiteral("Marendt.conf"));
    // The window gets a reference to these dialogs, which outlive it: window is declared last, so
    // it is destroyed first.
    ScriptedDialogs dialogs;
    // Null until start(). The window refers to *settings, so this member is declared before window
    // and is destroyed after it.
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<MainWindow> window;

    // Only the program folder is made. The Samples folder and the settings file exist only if a
    // test creates them.
    Fixture() { QDir().mkpath(program); }

    QString sample(const QString &name) const
    {
        // Builds the path the window is expected to show without touching the disk; sample("a.ps")
        // gives <program>/Samples/a.ps.
        return program + QStringLiteral("/Samples/") + name;
    }
    void addSamples(const QStringList &names) const
    {
        QDir().mkpath(program + QStringLiteral("/Samples"));
        for (const QString &name : names) {
            QFile file(sample(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("%!PS\nshowpage\n");
        }
    }
    void start()
    {
        // Each call opens a fresh store on the same file, so a second start() reads what the first
        // one wrote.
        settings = std::make_unique<SettingsStore>(settingsPath);
        // The last argument is a callable handed to the window; here it always returns 1.
        window = std::make_unique<MainWindow>(
            MainWindowContext{dialogs, *settings, program, [] { return 1; }});
    }
    // The load button is looked up by its object name, so renaming it in the window breaks every
    // test that presses it.
    void pressLoad() const { window->findChild<QPushButton *>("PushButton10")->click(); }
    QStringList rows() const
    {
        QStringList texts;
        // Rows are numbered from 1 up to rowCount().
        for (int row = 1; row <= window->rowCount(); ++row)
            texts << window->rowText(row);
        return texts;
    }
    // Returns the raw, scrambled record, or "<absent>" when the setting was never written, which
    // matches the marker used in the data table.
    QString stored() const { return settings->StoredValue(Setting::Snapshot).value_or("<absent>"); }
};

} // namespace

class SamplesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void startUpRecordsTheSamplesOnce_data();
    void startUpRecordsTheSamplesOnce();
    void pressingTwiceAddsEachSampleOnceAndAsksTwice();
    void deletedSampleIsSkippedSilently();
    void listedRowsAreNotAddedAgain();
    void withoutSamplesFolderAddsNothingButAsks();
    void yesOpensTheSamplesFolder_data();
    void yesOpensTheSamplesFolder();
    void movedProgramLoadsTheSamplesBesideIt();
    void unreadableSamplesFolderIsReportedAtItsLines();
    void unwritableStoreIsToldOnceAndSamplesStillLoad();
};

// Each row gives the sample names to create, the record stored before the first start, and the
// names expected in the record. "first start" creates b.ps and then a.ps but expects a.ps, b.ps,
// so the record is sorted. The second row writes an empty record, and the window treats it like a
// missing one.
void SamplesTest::startUpRecordsTheSamplesOnce_data()
{
    QTest::addColumn<QStringList>("samples");
    QTest::addColumn<QString>("before"); // "<absent>": never written
    QTest::addColumn<QStringList>("recorded");

    QTest::newRow("first start") << QStringList{"b.ps", "a.ps"} << "<absent>"
                                 << QStringList{"a.ps", "b.ps"};
    QTest::newRow("empty record is made again") << QStringList{"a.ps"} << "" << QStringList{"a.ps"};
    QTest::newRow("no Samples folder") << QStringList{} << "<absent>" << QStringList{};
}

void SamplesTest::startUpRecordsTheSamplesOnce()
{
    QFETCH(QStringList, samples);
    QFETCH(QString, before);
    QFETCH(QStringList, recorded);
    Fixture f;
    if (!samples.isEmpty())
        f.addSamples(samples);
    // Written through a separate store, so it is on disk before start() opens the window's own
    // store.
    if (before != "<absent>")
        SettingsStore(f.settingsPath).WriteSetting(Setting::Snapshot, before);
    f.start();

    QStringList paths;
    for (const QString &name : recorded)
        paths << f.sample(name);
    QCOMPARE(RecordedSampleFiles(*f.settings), paths);
    // The record is the full paths joined with '|', scrambled with a fixed key. For "first start"
    // it is the scrambled form of <program>/Samples/a.ps|<program>/Samples/b.ps.
    QCOMPARE(f.stored(), ScrambleText(paths.join('|'), "vornelip"));
    QVERIFY(f.dialogs.textsOf(ScriptedDialogs::Kind::ApplicationError).isEmpty());

    // A second start keeps a record as it is, even when the folder has changed since; an empty
    // record is made again.
    const QString first = f.stored();
    f.addSamples({"later.ps"});
    // The window must go before start() replaces the store, because it still refers to the old
    // one.
    f.window.reset();
    f.start();
    // A non-empty first record is kept even though later.ps now exists. With an empty first
    // record, the new record is only later.ps, the one file in the folder.
    QCOMPARE(f.stored(),
             recorded.isEmpty() ? ScrambleText(f.sample("later.ps"), "vornelip") : first);
    // Start-up only records the samples; it never adds rows.
    QVERIFY(f.rows().isEmpty());
}

void SamplesTest::pressingTwiceAddsEachSampleOnceAndAsksTwice()
{
    Fixture f;
    f.addSamples({"one.ps", "Two Pages.ps", "figure.eps"});
    f.start();

    f.pressLoad();
    // The order ignores case: plain code-point order would put "Two Pages.ps" before "figure.eps".
    const QStringList expected{f.sample("figure.eps"), f.sample("one.ps"),
                               f.sample("Two Pages.ps")};
    QCOMPARE(f.rows(), expected);
    f.pressLoad();
    // The second press adds no duplicates but still asks the question, so two questions and no
    // other dialog are expected.
    QCOMPARE(f.rows(), expected);

    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::Question), (QStringList{Question, Question}));
    QCOMPARE(f.dialogs.shown.size(), 2);
}

void SamplesTest::deletedSampleIsSkippedSilently()
{
    Fixture f;
    f.addSamples({"a.ps", "b.ps", "c.ps"});
    f.start();
    // Removed after start-up, so the record still names b.ps, and loading must pass over it
    // without any dialog but the question.
    QVERIFY(QFile::remove(f.sample("b.ps")));

    f.pressLoad();

    QCOMPARE(f.rows(), (QStringList{f.sample("a.ps"), f.sample("c.ps")}));
    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::Question), QStringList{Question});
    QCOMPARE(f.dialogs.shown.size(), 1);
}

void SamplesTest::listedRowsAreNotAddedAgain()
{
    Fixture f;
    f.addSamples({"a.ps", "b.ps"});
    f.start();
    f.window->appendRow(f.sample("b.ps"));
    // "A.ps" differs from "a.ps" only in case and a.ps is still expected to be added, so rows are
    // matched with case. b.ps is not added again, and new rows go after the ones already listed.
    f.window->appendRow(f.sample("A.ps"));

    f.pressLoad();

    QCOMPARE(f.rows(), (QStringList{f.sample("b.ps"), f.sample("A.ps"), f.sample("a.ps")}));
}

void SamplesTest::withoutSamplesFolderAddsNothingButAsks()
{
    Fixture f;
    f.start();
    // A row already listed stays, and nothing is added when there is no Samples folder.
    f.window->appendRow("/in/report.ps");

    f.pressLoad();

    QCOMPARE(f.rows(), QStringList{"/in/report.ps"});
    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::Question), QStringList{Question});
    QCOMPARE(f.dialogs.shown.size(), 1);
}

void SamplesTest::yesOpensTheSamplesFolder_data()
{
    QTest::addColumn<bool>("yes");
    QTest::newRow("Yes") << true;
    QTest::newRow("No") << false;
}

void SamplesTest::yesOpensTheSamplesFolder()
{
    QFETCH(bool, yes);
    Fixture f;
    f.addSamples({"a.ps"});
    f.start();
    // The answer waiting for the next yes/no question.
    f.dialogs.yesNoAnswers.enqueue(yes);

    f.pressLoad();

    QCOMPARE(f.rows(), QStringList{f.sample("a.ps")});
    const QList<ScriptedDialogs::Shown> opened = f.dialogs.shownOf(ScriptedDialogs::Kind::Desktop);
    if (!yes) {
        QVERIFY(opened.isEmpty());
        return;
    }
    QCOMPARE(opened.size(), 1);
    // The desktop request carries a URL. It must be a local file naming the Samples folder, with a
    // trailing slash.
    const QUrl folder(opened.first().detail);
    QVERIFY(folder.isLocalFile());
    QCOMPARE(folder.toLocalFile(), f.program + "/Samples/");
}

void SamplesTest::movedProgramLoadsTheSamplesBesideIt()
{
    Fixture f;
    f.addSamples({"a.ps", "b.ps"});
    // Recorded when the program lived in a folder that is gone now.
    SettingsStore(f.settingsPath)
        .WriteSetting(Setting::Snapshot,
                      ScrambleText("/opt/old/Samples/a.ps|/opt/old/Samples/b.ps", "vornelip"));
    f.start();

    f.pressLoad();

    const QStringList expected{f.sample("a.ps"), f.sample("b.ps")};
    QCOMPARE(f.rows(), expected);
    // After the press, the record is rewritten with the paths beside the program.
    QCOMPARE(RecordedSampleFiles(*f.settings), expected);
    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::Question), QStringList{Question});
}

void SamplesTest::unreadableSamplesFolderIsReportedAtItsLines()
{
    // MakePermissionsBind decides whether removing permissions really stops reading here; when it
    // does not, the test is skipped.
    if (!MakePermissionsBind())
        QSKIP("file permissions do not bind here");
    Fixture f;
    f.addSamples({"a.ps"});
    // All permissions are removed only for start-up, then restored so that QTemporaryDir can
    // delete the folder afterwards.
    QVERIFY(QFile::setPermissions(f.program + "/Samples", QFileDevice::Permissions()));
    f.start();
    QFile::setPermissions(f.program + "/Samples",
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QStringList errors = f.dialogs.textsOf(ScriptedDialogs::Kind::ApplicationError);
    // Two application errors are expected, each naming a different place in the window's load
    // step.
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors[0].contains("Form1.Form_Load at line 108"), qPrintable(errors[0]));
    QVERIFY2(errors[1].contains("Form1.Form_Load at line 128"), qPrintable(errors[1]));
}

void SamplesTest::unwritableStoreIsToldOnceAndSamplesStillLoad()
{
    Fixture f;
    f.addSamples({"a.ps"});
    // A folder where the settings file belongs: nothing can be stored.
    QVERIFY(QDir().mkpath(f.settingsPath));
    f.start();

    const QStringList told = f.dialogs.textsOf(ScriptedDialogs::Kind::Message);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].startsWith("Your choices cannot be saved for the next start."),
             qPrintable(told[0]));

    // The sample named by the record is gone, so the button records again: that fails quietly
    // and the sample beside the program is loaded.
    QVERIFY(QFile::remove(f.sample("a.ps")));
    f.addSamples({"b.ps"});
    // b.ps is the only file beside the program after a.ps was removed.
    f.pressLoad();

    QCOMPARE(f.rows(), QStringList{f.sample("b.ps")});
    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::Question), QStringList{Question});
    // The same single message, not shown again after the failed write, and no application error.
    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::Message), told);
    QVERIFY(f.dialogs.shownOf(ScriptedDialogs::Kind::ApplicationError).isEmpty());
}

QTEST_MAIN(SamplesTest)
#include "app_samples.moc"
