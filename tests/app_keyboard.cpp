/*
 * Checks that the main window can be used with keys alone and that it is described to screen
 * readers. The tests cover the Tab focus chain, keys that press the focused button, the Ctrl+O
 * shortcut, Escape with no run going, and the accessible names of the controls. Each test gets a
 * new window over a settings file in a shared temporary folder, and the window is made active
 * before any key is sent.
 */
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "app/MainWindow.h"
#include "support/Settings.h"

#include <QAccessible>
#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

// The window used from the keyboard and by a screen reader.
class KeyboardTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void init();
    void cleanup() { window.reset(); }
    void tabFollowsTheLayoutOrder();
    void keysPressTheFocusedButton_data();
    void keysPressTheFocusedButton();
    void ctrlOOpensAddPsFiles();
    void escapeOutsideARunAsksNothing();
    void screenReadersNameTheControls();

private:
    // Finds a child of the current window by object name. The type defaults to QWidget, and a
    // missing name gives null.
    template <typename T = QWidget> T *control(const char *name) const
    {
        return window->findChild<T *>(QLatin1String(name));
    }

    QTemporaryDir folder;
    ScriptedDialogs dialogs;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<MainWindow> window;
};

void KeyboardTest::init()
{
    // The test object lives across all test functions, so dialogs recorded by an earlier test are
    // dropped here.
    dialogs.shown.clear();
    settings = std::make_unique<SettingsStore>(folder.filePath(QStringLiteral("Marendt.conf")));
    window = std::make_unique<MainWindow>(
        MainWindowContext{dialogs, *settings, folder.path(), [] { return 1; }});
    window->show();
    window->activateWindow();
    // Key events go to the focus widget, which needs the window to be active, not just shown.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
}

void KeyboardTest::tabFollowsTheLayoutOrder()
{
    control("ListView1")->setFocus(Qt::TabFocusReason);
    QStringList order{QApplication::focusWidget()->objectName()};
    // Ten Tabs from the list must wrap back to it, so the chain has exactly ten stops.
    for (int i = 0; i < 10; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget()->objectName();
    }
    // Controls that take no focus (bar, frames, labels) are passed over; of the option pair
    // Tab reaches the selected one.
    QCOMPARE(order, QStringList({"ListView1", "PushButton1", "PushButton4", "PushButton2",
                                 "PushButton9", "PushButton10", "Slider1", "Text1", "PushButton7",
                                 "Option1", "ListView1"}));
}

void KeyboardTest::keysPressTheFocusedButton_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<int>("key");
    QTest::newRow("Enter on Clear List") << QByteArray("PushButton9") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on Clear List") << QByteArray("PushButton9") << int(Qt::Key_Enter);
    QTest::newRow("Space on Clear List") << QByteArray("PushButton9") << int(Qt::Key_Space);
    QTest::newRow("Enter on Add PS File(s)") << QByteArray("PushButton1") << int(Qt::Key_Return);
    QTest::newRow("Enter on ...") << QByteArray("PushButton7") << int(Qt::Key_Return);
    QTest::newRow("Space on Load Sample/Example Files")
        << QByteArray("PushButton10") << int(Qt::Key_Space);
}

void KeyboardTest::keysPressTheFocusedButton()
{
    QFETCH(QByteArray, button);
    QFETCH(int, key);
    // A row is added so that pressing PushButton9 has something to remove.
    window->appendRow(QStringLiteral("/in/a.ps"));
    auto *pushButton = control<QPushButton>(button.constData());
    pushButton->setFocus(Qt::TabFocusReason);
    QSignalSpy clicked(pushButton, &QPushButton::clicked);

    // The key goes to whatever holds focus, so it reaches the button only because setFocus
    // succeeded.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));

    QCOMPARE(clicked.count(), 1);
    if (button == "PushButton9")
        QCOMPARE(window->rowCount(), 0);
}

void KeyboardTest::ctrlOOpensAddPsFiles()
{
    control("Text1")->setFocus(Qt::TabFocusReason);
    // The shortcut must work while focus sits in the text box, not only on the list or the
    // buttons.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::ControlModifier);

    QCOMPARE(dialogs.textsOf(ScriptedDialogs::Kind::OpenFiles),
             QStringList{"Add File(s) - Hold Ctrl or Shift to select multiple files"});
}

void KeyboardTest::escapeOutsideARunAsksNothing()
{
    control("ListView1")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // Escape is sent both to the focused list and to the window itself.
    QTest::keyClick(window.get(), Qt::Key_Escape);

    QVERIFY(dialogs.shown.isEmpty());
}

void KeyboardTest::screenReadersNameTheControls()
{
    const QList<QPair<const char *, QString>> named = {
        {"ListView1", "Files to convert"},
        {"Text1", "Output folder"},
        {"Slider1", "BMP quality"},
        {"PushButton7", "Browse for the output folder"},
        {"PushButton2", "Start Converting To BMP"},
    };
    for (const auto &[name, spoken] : named) {
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control(name));
        // QVERIFY2 names the control whose accessible interface is missing.
        QVERIFY2(accessible, name);
        QCOMPARE(accessible->text(QAccessible::Name), spoken);
    }
    QCOMPARE(control("PushButton7")->toolTip(), QStringLiteral("Browse for the output folder"));
}

QTEST_MAIN(KeyboardTest)
#include "app_keyboard.moc"
