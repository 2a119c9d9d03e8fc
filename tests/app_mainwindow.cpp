/*
 * Tests drive MainWindow through a Fixture that owns a temporary folder, scripted dialogs and a
 * SettingsStore over a settings file in that folder. A test may write settings before start()
 * builds the window, then inspects named child widgets, the stored values and what ScriptedDialogs
 * recorded. restart() destroys the window and reads the file afresh, standing for a new program
 * start. The window gets its draw from a lambda, so each test picks the number the home-page visit
 * depends on. initTestCase calls IsolateUserFolders once before any test.
 */
#include "Permissions.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "app/MainWindow.h"
#include "support/Settings.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

namespace {

// A window over a fresh settings file that the test may fill first.
struct Fixture
{
    QTemporaryDir folder;
    ScriptedDialogs dialogs;
    // Members initialize in declaration order, so folder must precede settingsPath, and
    // settingsPath must precede settings; reordering them would read an unbuilt member.
    QString settingsPath = folder.filePath(QStringLiteral("Marendt.conf"));
    std::unique_ptr<SettingsStore> settings = std::make_unique<SettingsStore>(settingsPath);
    // Declared last so it is destroyed first, before the store and dialogs it was built over; it
    // stays empty until start().
    std::unique_ptr<MainWindow> window;

    // A new start of the program over the settings file as it is now.
    void restart(int draw = 50)
    {
        // The old window goes before the store is replaced, so no window exists while the store it
        // was built over is destroyed.
        window.reset();
        // A fresh store rereads the file, so the next window sees only what was actually written
        // to disk.
        settings = std::make_unique<SettingsStore>(settingsPath);
        start(draw);
    }

    void start(int draw = 50)
    {
        // The lambda captures draw by value and returns that same number on every call.
        window = std::make_unique<MainWindow>(
            MainWindowContext{dialogs, *settings, folder.path(), [draw] { return draw; }});
    }
    QString stored(const SettingEntry &setting) const
    {
        // "<absent>" separates a setting never written from one stored as an empty string, as the
        // cleared Text1 case relies on.
        return settings->StoredValue(setting).value_or("<absent>");
    }
    template <typename T> T *control(const char *name) const
    {
        // Looks up a descendant by object name and type, giving null when none matches.
        return window->findChild<T *>(QLatin1String(name));
    }
};

} // namespace

class MainWindowTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void firstStartShowsAndStoresDefaults_data();
    void firstStartShowsAndStoresDefaults();
    void restoresStoredQuality_data();
    void restoresStoredQuality();
    void restoresSecondOption();
    void badBooleanIsReportedAndStartUpGoesOn();
    void homePageIsVisitedOnADrawOfSeven_data();
    void homePageIsVisitedOnADrawOfSeven();
    void homePageIsNeverVisitedWithoutADraw();
    void applicationTitleDropsTheLastWords_data();
    void applicationTitleDropsTheLastWords();
    void everyControlHasItsCaptionAndTabPlace();
    void optionsAndSliderWriteEveryChange();
    void corruptSettingsFileStartsQuietly();
    void readOnlySettingsAreToldOncePerStart();
};

void MainWindowTest::firstStartShowsAndStoresDefaults_data()
{
    QTest::addColumn<bool>("hasDesktop");
    QTest::newRow("desktop folder") << true;
    QTest::newRow("no desktop folder, as on a server") << false;
}

void MainWindowTest::firstStartShowsAndStoresDefaults()
{
    QFETCH(bool, hasDesktop);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Removing first keeps a desktop folder left by an earlier run from deciding the row.
    QDir(desktop).removeRecursively();
    if (hasDesktop)
        QVERIFY(QDir().mkpath(desktop));
    Fixture f;
    f.start();
    // Removed again after start so later tests start without a desktop folder.
    QDir(desktop).removeRecursively();

    // For example, a home path of /home/u with no desktop folder gives /home/u/ as the expected
    // output folder.
    const QString output = (hasDesktop ? desktop : QDir::homePath()) + QLatin1Char('/');
    QCOMPARE(f.window->windowTitle(), QStringLiteral("Quorvane"));
    QCOMPARE(f.control<QLineEdit>("Text1")->text(), output);
    QCOMPARE(f.stored(Setting::OutputFolder), output);
    QCOMPARE(f.control<QSlider>("Slider1")->value(), 100);
    QCOMPARE(f.control<QGroupBox>("Frame3")->title(), QStringLiteral("BMP Quality = 100"));
    QVERIFY(f.control<QRadioButton>("Option1")->isChecked());
    QVERIFY(!f.control<QRadioButton>("Option2")->isChecked());
    QVERIFY(f.control<QWidget>("Frame4")->isEnabled());
    QCOMPARE(f.control<QTreeWidget>("ListView1")->headerItem()->text(0),
             QStringLiteral("PS File(s)"));
    QCOMPARE(f.control<QTreeWidget>("ListView1")->columnCount(), 1);
    // 7000 / 15.0 is 466.67, which qRound makes 467.
    QCOMPARE(f.control<QTreeWidget>("ListView1")->columnWidth(0), qRound(7000 / 15.0));
    QCOMPARE(f.window->workFolderBase(), QDir::tempPath());
    // A first start over an empty settings file shows no dialog of any kind.
    QVERIFY(f.dialogs.shown.isEmpty());
}

void MainWindowTest::restoresStoredQuality_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("slider");
    // The stored text is read as a number: a non-number gives 0, halves go to the even neighbour
    // (62.5 to 62, 63.5 to 64), and values outside 0..100 are clamped.
    QTest::newRow("not a number") << "abc" << 0;
    QTest::newRow("half to even, down") << "62.5" << 62;
    QTest::newRow("half to even, up") << "63.5" << 64;
    QTest::newRow("above the range") << "250" << 100;
    QTest::newRow("below the range") << "-7" << 0;
}

void MainWindowTest::restoresStoredQuality()
{
    QFETCH(QString, stored);
    QFETCH(int, slider);
    Fixture f;
    // Written before start() so the window reads it while loading.
    f.settings->WriteSetting(Setting::Quality, stored);
    f.start();

    QCOMPARE(f.control<QSlider>("Slider1")->value(), slider);
    QCOMPARE(f.control<QGroupBox>("Frame3")->title(),
             QStringLiteral("BMP Quality = %1").arg(slider));
    QVERIFY(f.dialogs.shown.isEmpty());
}

void MainWindowTest::restoresSecondOption()
{
    Fixture f;
    f.settings->WriteSetting(Setting::Option1, "False");
    f.settings->WriteSetting(Setting::Option2, "True");
    f.start();

    QVERIFY(!f.control<QRadioButton>("Option1")->isChecked());
    QVERIFY(f.control<QRadioButton>("Option2")->isChecked());
    // With Option2 checked, Frame4, Text1 and the "..." button are all disabled.
    QVERIFY(!f.control<QWidget>("Frame4")->isEnabled());
    QVERIFY(!f.control<QLineEdit>("Text1")->isEnabled());
    QVERIFY(!f.control<QPushButton>("PushButton7")->isEnabled());
    // Loading leaves both stored flags as they were.
    QCOMPARE(f.stored(Setting::Option1), QStringLiteral("False"));
    QCOMPARE(f.stored(Setting::Option2), QStringLiteral("True"));
}

void MainWindowTest::badBooleanIsReportedAndStartUpGoesOn()
{
    Fixture f;
    f.settings->WriteSetting(Setting::Option1, "maybe");
    f.settings->WriteSetting(Setting::Option2, "maybe");
    f.start();

    // One ApplicationError is expected for each unreadable option, Option1's report before
    // Option2's.
    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::ApplicationError),
             (QStringList{"Type mismatch\nin Tessaly2021/08/31.Form1.Form_Load at line 142\n\n"
                          "Please email screenshot of this message to support@marendt.example",
                          "Type mismatch\nin Tessaly2021/08/31.Form1.Form_Load at line 144\n\n"
                          "Please email screenshot of this message to support@marendt.example"}));
    // The options keep their first state and the later steps still ran.
    QVERIFY(f.control<QRadioButton>("Option1")->isChecked());
    QVERIFY(f.control<QWidget>("Frame4")->isEnabled());
    QCOMPARE(f.window->workFolderBase(), QDir::tempPath());
}

void MainWindowTest::homePageIsVisitedOnADrawOfSeven_data()
{
    QTest::addColumn<int>("draw");
    QTest::addColumn<bool>("visited");
    // Of these draws only 7 opens the home page, recorded as a Desktop entry.
    QTest::newRow("seven") << 7 << true;
    QTest::newRow("one") << 1 << false;
    QTest::newRow("hundred") << 100 << false;
}

void MainWindowTest::homePageIsVisitedOnADrawOfSeven()
{
    QFETCH(int, draw);
    QFETCH(bool, visited);
    Fixture f;
    f.start(draw);
    const QStringList opened = f.dialogs.textsOf(ScriptedDialogs::Kind::Desktop);
    QCOMPARE(opened, visited ? QStringList{"https://www.marendt.example/"} : QStringList());
}

// A build without the home-page visit gives the window no draw.
void MainWindowTest::homePageIsNeverVisitedWithoutADraw()
{
    Fixture f;
    // An empty function is passed as the draw, so no draw is made and nothing is shown.
    f.window = std::make_unique<MainWindow>(
        MainWindowContext{f.dialogs, *f.settings, f.folder.path(), {}});
    QVERIFY(f.dialogs.shown.isEmpty());
}

void MainWindowTest::applicationTitleDropsTheLastWords_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("title");
    // Eight words become six, four become three, and a single word is kept whole.
    QTest::newRow("long name loses two words") << "Alpha Beta Gamma Delta Epsilon Zeta Theta Kappa"
                                               << "Alpha Beta Gamma Delta Epsilon Zeta";
    QTest::newRow("short name loses its last word") << "One Two Three Four"
                                                    << "One Two Three";
    QTest::newRow("one word stays whole") << "Quorvane"
                                          << "Quorvane";
}

void MainWindowTest::applicationTitleDropsTheLastWords()
{
    QFETCH(QString, name);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleFor(name), title);
}

void MainWindowTest::everyControlHasItsCaptionAndTabPlace()
{
    Fixture f;
    f.start();

    struct Expected
    {
        const char *name;
        QString caption;
    };
    // Listed in the expected tab order; a null caption skips the caption check for that control.
    const QList<Expected> controls = {
        {"ListView1", {}},
        {"ProgressBar1", "Progress Bar"},
        {"PushButton1", "Add PS File(s)"},
        {"PushButton4", "Add All PS File(s) In Folder"},
        {"PushButton2", "Start Converting To BMP"},
        {"PushButton9", "Clear List"},
        {"PushButton10", "Load Sample/Example Files"},
        {"Frame3", "BMP Quality = 100"},
        {"Slider1", {}},
        {"Label2", "Min."},
        {"Label3", "Max."},
        {"Frame1", "Save Option"},
        {"Frame4", {}},
        {"Text1", {}},
        {"PushButton7", "..."},
        {"Option1", "Save results to this folder:"},
        {"Option2", "Save results in folder of original file"},
    };

    QList<QWidget *> widgets;
    for (const Expected &expected : controls) {
        QWidget *widget = f.control<QWidget>(expected.name);
        QVERIFY2(widget, expected.name);
        widgets << widget;
        QString caption;
        // QAbstractButton covers both push and radio buttons; the progress bar's caption is its
        // format string.
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            caption = button->text();
        else if (auto *frame = qobject_cast<QGroupBox *>(widget))
            caption = frame->title();
        else if (auto *label = qobject_cast<QLabel *>(widget))
            caption = label->text();
        else if (auto *bar = qobject_cast<QProgressBar *>(widget))
            caption = bar->format();
        // isNull rather than isEmpty, so {} skips the check while an empty string would still be
        // compared.
        if (!expected.caption.isNull())
            QCOMPARE(caption, expected.caption);
    }
    // Only the start of the tooltip is checked.
    QVERIFY(f.control<QTreeWidget>("ListView1")->toolTip().startsWith("Drag and drop files here."));

    // Walking the focus chain meets the controls in their tab order.
    QList<QWidget *> order;
    // Follows the focus chain from the first control, collecting only listed controls until each
    // has been met once; the first pass gathers them before the chain wraps.
    for (QWidget *w = widgets.first(); order.size() < widgets.size(); w = w->nextInFocusChain()) {
        if (widgets.contains(w))
            order << w;
        QVERIFY(order.size() <= widgets.size());
    }
    // Any control out of place in the chain makes the lists differ.
    QCOMPARE(order, widgets);
}

void MainWindowTest::optionsAndSliderWriteEveryChange()
{
    Fixture f;
    f.start();

    // One click writes both flags and disables Frame4.
    f.control<QRadioButton>("Option2")->click();
    QCOMPARE(f.stored(Setting::Option1), QStringLiteral("False"));
    QCOMPARE(f.stored(Setting::Option2), QStringLiteral("True"));
    QVERIFY(!f.control<QWidget>("Frame4")->isEnabled());
    f.control<QRadioButton>("Option1")->click();
    QCOMPARE(f.stored(Setting::Option1), QStringLiteral("True"));
    QCOMPARE(f.stored(Setting::Option2), QStringLiteral("False"));
    QVERIFY(f.control<QWidget>("Frame4")->isEnabled());

    auto *text = f.control<QLineEdit>("Text1");
    // Clearing writes an empty string, not an absent value.
    text->clear();
    QCOMPARE(f.stored(Setting::OutputFolder), QString());
    // Each keystroke writes, so the stored value ends as "/o".
    QTest::keyClicks(text, "/o");
    QCOMPARE(f.stored(Setting::OutputFolder), QStringLiteral("/o"));

    // Moving the slider writes its value as text and retitles Frame3.
    f.control<QSlider>("Slider1")->setValue(0);
    QCOMPARE(f.stored(Setting::Quality), QStringLiteral("0"));
    QCOMPARE(f.control<QGroupBox>("Frame3")->title(), QStringLiteral("BMP Quality = 0"));
}

void MainWindowTest::corruptSettingsFileStartsQuietly()
{
    Fixture f;
    // Seeded with 0, so every run writes the same 4096 bytes.
    QRandomGenerator random(0);
    QByteArray bytes(4096, '\0');
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    WriteFile(f.settingsPath, bytes);

    // The window starts over the garbage file without any dialog, and the slider change still
    // writes.
    f.restart();
    f.control<QSlider>("Slider1")->setValue(30);
    QVERIFY(f.dialogs.shown.isEmpty());

    // The file was rewritten: the next start finds the choices.
    f.restart();
    // The value 30 survives, and the output folder falls back to the home path with a trailing
    // slash.
    QCOMPARE(f.control<QSlider>("Slider1")->value(), 30);
    QCOMPARE(f.control<QLineEdit>("Text1")->text(), QDir::homePath() + QLatin1Char('/'));
    QVERIFY(f.dialogs.shown.isEmpty());
}

void MainWindowTest::readOnlySettingsAreToldOncePerStart()
{
    // Skipped where MakePermissionsBind reports that permissions have no effect.
    if (!MakePermissionsBind())
        QSKIP("file permissions do not bind here");
    Fixture f;
    const QString chosen = f.folder.filePath(QStringLiteral("chosen"));
    QVERIFY(QDir().mkpath(chosen));
    WriteFile(f.settingsPath, "[Quorvane]\nJPGQuality=75\n");
    // Owner read only, so every write to the settings file fails.
    QVERIFY(QFile::setPermissions(f.settingsPath, QFile::ReadOwner));
    const QString told = QStringLiteral("Your choices cannot be saved for the next start.\n\n"
                                        "The settings file %1 cannot be written.")
                             .arg(f.settingsPath);

    f.restart();
    // Starting over the read-only file shows exactly one message naming the file.
    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::Message), QStringList{told});

    // Every later write of this start fails quietly: two folder adds, "...", an option, the slider.
    for (int i = 0; i < 2; ++i) {
        // PushButton4 takes a text answer and a folder answer on each click, so both are queued
        // before clicking.
        f.dialogs.textAnswers.enqueue(QStringLiteral("ps"));
        f.dialogs.folderAnswers.enqueue(chosen);
        f.control<QPushButton>("PushButton4")->click();
    }
    f.dialogs.folderAnswers.enqueue(chosen);
    f.control<QPushButton>("PushButton7")->click();
    f.control<QRadioButton>("Option2")->click();
    f.control<QSlider>("Slider1")->setValue(10);
    // Still one message: later failed writes in the same start stay quiet.
    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::Message), QStringList{told});
    QVERIFY(f.dialogs.shownOf(ScriptedDialogs::Kind::ApplicationError).isEmpty());
    // The window goes on with the choices made.
    QCOMPARE(f.control<QLineEdit>("Text1")->text(), chosen + QLatin1Char('/'));

    f.restart();
    // The next start tells again, making two messages in all.
    QCOMPARE(f.dialogs.textsOf(ScriptedDialogs::Kind::Message), QStringList(2, told));
    // Nothing written during the run reached the file.
    QCOMPARE(FileContents(f.settingsPath), QByteArray("[Quorvane]\nJPGQuality=75\n"));
    QVERIFY(f.dialogs.shownOf(ScriptedDialogs::Kind::ApplicationError).isEmpty());
    // Write permission is given back before the fixture's folder is removed.
    QFile::setPermissions(f.settingsPath, QFile::ReadOwner | QFile::WriteOwner);
}

QTEST_MAIN(MainWindowTest)
#include "app_mainwindow.moc"
