#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "app/MainWindow.h"
#include "support/Settings.h"

#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

class FileListTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void init();
    void cleanup() { window.reset(); }
    void removesTheSelectedRow_data();
    void removesTheSelectedRow();
    void clearListEmptiesUnlessBusy();
    void draggingARowMovesItsPath();
    void equalPathsNeverSwap();
    void dragFollowsThePointerNearTheEdges();
    void movingWithoutButtonChangesNothing();

private:
    QStringList rows() const;
    QPoint centreOf(int row) const;
    QWidget *viewport() const { return list->viewport(); }

    QTemporaryDir folder;
    ScriptedDialogs dialogs;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<MainWindow> window;
    QTreeWidget *list = nullptr;
};

void FileListTest::init()
{
    settings = std::make_unique<SettingsStore>(folder.filePath(QStringLiteral("Marendt.conf")));
    window = std::make_unique<MainWindow>(
        MainWindowContext{dialogs, *settings, folder.path(), [] { return 1; }});
    list = window->findChild<QTreeWidget *>(QStringLiteral("ListView1"));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QStringList FileListTest::rows() const
{
    QStringList texts;
    for (int row = 1; row <= window->rowCount(); ++row)
        texts << window->rowText(row);
    return texts;
}

QPoint FileListTest::centreOf(int row) const
{
    return list->visualItemRect(list->topLevelItem(row)).center();
}

void FileListTest::removesTheSelectedRow_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<int>("selected"); // -1: nothing selected
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("after");

    const QStringList abc{"/in/a.ps", "/in/b.ps", "/in/c.ps"};
    const QStringList ac{"/in/a.ps", "/in/c.ps"};
    QTest::newRow("delete key") << abc << 1 << false << "Delete" << ac;
    QTest::newRow("shift+delete") << abc << 1 << false << "Shift+Delete" << ac;
    QTest::newRow("ctrl+delete") << abc << 1 << false << "Ctrl+Delete" << ac;
    QTest::newRow("double-click") << abc << 1 << false << "DoubleClick" << ac;
    QTest::newRow("other key") << abc << 1 << false << "Backspace" << abc;
    QTest::newRow("nothing selected") << abc << -1 << false << "Delete" << abc;
    QTest::newRow("busy, delete") << abc << 1 << true << "Delete" << abc;
    QTest::newRow("busy, double-click") << abc << 1 << true << "DoubleClick" << abc;
    QTest::newRow("empty list, delete")
        << QStringList() << -1 << false << "Delete" << QStringList();
}

void FileListTest::removesTheSelectedRow()
{
    QFETCH(QStringList, before);
    QFETCH(int, selected);
    QFETCH(bool, busy);
    QFETCH(QString, action);
    QFETCH(QStringList, after);

    for (const QString &path : before)
        window->appendRow(path);
    if (selected >= 0)
        list->setCurrentItem(list->topLevelItem(selected));
    else
        list->clearSelection();
    window->setBusy(busy);

    if (action == "DoubleClick")
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, centreOf(selected));
    else
        QTest::keySequence(list, QKeySequence(action));
    window->setBusy(false);

    QCOMPARE(rows(), after);
    QVERIFY(dialogs.shown.isEmpty());
}

void FileListTest::clearListEmptiesUnlessBusy()
{
    auto *clear = window->findChild<QPushButton *>(QStringLiteral("PushButton9"));
    clear->click();
    QCOMPARE(rows(), QStringList());

    window->appendRow("/in/a.ps");
    window->appendRow("/in/a.ps");
    window->setBusy(true);
    clear->click();
    QCOMPARE(rows().size(), 2);
    window->setBusy(false);

    clear->click();
    QCOMPARE(rows(), QStringList());
    QVERIFY(dialogs.shown.isEmpty());
}

void FileListTest::draggingARowMovesItsPath()
{
    for (const char *path : {"/in/a.ps", "/in/b.ps", "/in/c.ps"})
        window->appendRow(path);

    QTest::mousePress(viewport(), Qt::LeftButton, {}, centreOf(0));
    QTest::mouseMove(viewport(), centreOf(1));
    QCOMPARE(rows(), (QStringList{"/in/b.ps", "/in/a.ps", "/in/c.ps"}));
    QCOMPARE(list->currentItem(), list->topLevelItem(1));

    QTest::mouseMove(viewport(), centreOf(2));
    QCOMPARE(rows(), (QStringList{"/in/b.ps", "/in/c.ps", "/in/a.ps"}));
    QCOMPARE(list->currentItem(), list->topLevelItem(2));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, centreOf(2));

    // Once the button is up, moving over the rows changes nothing.
    QTest::mouseMove(viewport(), centreOf(0));
    QCOMPARE(rows(), (QStringList{"/in/b.ps", "/in/c.ps", "/in/a.ps"}));
}

void FileListTest::equalPathsNeverSwap()
{
    for (const char *path : {"/in/a.ps", "/in/a.ps", "/in/b.ps"})
        window->appendRow(path);

    QTest::mousePress(viewport(), Qt::LeftButton, {}, centreOf(0));
    QTest::mouseMove(viewport(), centreOf(1));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, centreOf(1));

    QCOMPARE(rows(), (QStringList{"/in/a.ps", "/in/a.ps", "/in/b.ps"}));
}

void FileListTest::dragFollowsThePointerNearTheEdges()
{
    for (int i = 1; i <= 60; ++i)
        window->appendRow(QStringLiteral("/in/%1.ps").arg(i));
    QScrollBar *scroll = list->verticalScrollBar();
    QCOMPARE(scroll->value(), 0);

    // Dragging down row by row scrolls only once the pointer reaches the bottom edge.
    QTest::mousePress(viewport(), Qt::LeftButton, {}, centreOf(0));
    int row = 1;
    for (; centreOf(row).y() <
           viewport()->height() - list->visualItemRect(list->topLevelItem(row)).height();
         ++row) {
        QTest::mouseMove(viewport(), centreOf(row));
        QCOMPARE(scroll->value(), 0);
    }
    QTest::mouseMove(viewport(), centreOf(row));
    QVERIFY(scroll->value() > 0);
    QCOMPARE(list->currentItem()->text(0), QStringLiteral("/in/1.ps"));

    // Dragging back up to the top edge scrolls the first rows back into view.
    const int scrolled = scroll->value();
    for (--row; scroll->value() == scrolled && row > 0; --row)
        QTest::mouseMove(viewport(), centreOf(row));
    QVERIFY(scroll->value() < scrolled);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, centreOf(row));
    QCOMPARE(list->currentItem()->text(0), QStringLiteral("/in/1.ps"));
}

void FileListTest::movingWithoutButtonChangesNothing()
{
    for (const char *path : {"/in/a.ps", "/in/b.ps"})
        window->appendRow(path);
    list->setCurrentItem(list->topLevelItem(0));

    QTest::mouseMove(viewport(), centreOf(1));
    QTest::mouseMove(viewport(), centreOf(0));

    QCOMPARE(rows(), (QStringList{"/in/a.ps", "/in/b.ps"}));
}

QTEST_MAIN(FileListTest)
#include "app_filelist.moc"
