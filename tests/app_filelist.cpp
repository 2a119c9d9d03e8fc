/*
 * Drives the main window's file list with simulated keys, clicks and drags, then checks the paths
 * it holds. Each test function gets a new MainWindow, built in init over a settings file in the
 * shared temporary folder, and finds the list widget by object name. The helpers read the list
 * back through the window's 1-based rowCount/rowText, while pointer positions come from the tree
 * widget's 0-based items. This lets a drag be aimed at one row and checked by its text. Busy state
 * is switched with setBusy to show which actions the window refuses during a run.
 */
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "app/MainWindow.h"
#include "support/Settings.h"

#include <QHeaderView>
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
    // IsolateUserFolders runs once before any test function; init and cleanup run around each one,
    // so every test starts with a fresh window and an empty list.
    void initTestCase() { IsolateUserFolders(); }
    void init();
    void cleanup() { window.reset(); }
    void removesTheSelectedRow_data();
    void removesTheSelectedRow();
    void clearListEmptiesUnlessBusy();
    void draggingARowMovesItsPath();
    void equalPathsNeverSwap();
    void dragFollowsThePointerNearTheEdges();
    void dragMovesOnlyTheDraggedRow_data();
    void dragMovesOnlyTheDraggedRow();
    void busyRefusesTheDrag();
    void movingWithoutButtonChangesNothing();
    void longPathsAreReadByWideningTheColumn();

private:
    QStringList rows() const;
    QPoint centreOf(int row) const;
    QWidget *viewport() const { return list->viewport(); }

    // Created once for the whole test object, so every test function's settings file and window
    // folder share the same path inside it.
    QTemporaryDir folder;
    ScriptedDialogs dialogs;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<MainWindow> window;
    // Refreshed in init from the current window; it is left pointing at a destroyed widget once
    // cleanup resets that window.
    QTreeWidget *list = nullptr;
};

void FileListTest::init()
{
    settings = std::make_unique<SettingsStore>(folder.filePath(QStringLiteral("Marendt.conf")));
    window = std::make_unique<MainWindow>(
        MainWindowContext{dialogs, *settings, folder.path(), [] { return 1; }});
    list = window->findChild<QTreeWidget *>(QStringLiteral("ListView1"));
    window->show();
    // Waiting for exposure makes the item rectangles and mouse events below refer to a laid-out,
    // visible list.
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

// Reads the window's own view of the list in order. rowText is indexed from 1, so the loop runs
// 1..rowCount inclusive, and an empty list gives an empty QStringList.
QStringList FileListTest::rows() const
{
    QStringList texts;
    for (int row = 1; row <= window->rowCount(); ++row)
        texts << window->rowText(row);
    return texts;
}

// Gives the centre of a row in viewport coordinates, the frame that QTest mouse events on
// viewport() use. row is 0-based and must exist, since topLevelItem returns null past the end.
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
    // Each case starts from the same three paths with b.ps (index 1) selected. The three Delete
    // variants and the double-click remove it, while Backspace leaves the list alone.
    QTest::newRow("delete key") << abc << 1 << false << "Delete" << ac;
    QTest::newRow("shift+delete") << abc << 1 << false << "Shift+Delete" << ac;
    QTest::newRow("ctrl+delete") << abc << 1 << false << "Ctrl+Delete" << ac;
    QTest::newRow("double-click") << abc << 1 << false << "DoubleClick" << ac;
    QTest::newRow("other key") << abc << 1 << false << "Backspace" << abc;
    // With nothing selected, Delete has no row to remove. Every DoubleClick case has a real
    // selected row, because the click is aimed at centreOf(selected).
    QTest::newRow("nothing selected") << abc << -1 << false << "Delete" << abc;
    // While busy, both removing actions are refused and the list stays as it was.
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
    // Set after the rows and selection are in place, so only the action itself runs under the busy
    // state.
    window->setBusy(busy);

    if (action == "DoubleClick")
        QTest::mouseDClick(viewport(), Qt::LeftButton, {}, centreOf(selected));
    else
        QTest::keySequence(list, QKeySequence(action));
    // Busy is cleared before the checks, so each case leaves the window idle whether or not it was
    // busy.
    window->setBusy(false);

    QCOMPARE(rows(), after);
    QVERIFY(dialogs.shown.isEmpty());
}

void FileListTest::clearListEmptiesUnlessBusy()
{
    // The first click, on an already empty list, checks that clearing nothing is accepted.
    auto *clear = window->findChild<QPushButton *>(QStringLiteral("PushButton9"));
    clear->click();
    QCOMPARE(rows(), QStringList());

    // The same path twice: the list keeps duplicates, so two rows must exist and both must go.
    window->appendRow("/in/a.ps");
    window->appendRow("/in/a.ps");
    window->setBusy(true);
    clear->click();
    // Busy refuses the clear, so both rows survive until busy is lifted.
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

    // Pressing on row 0 and moving onto row 1 with the button still down moves the path at once,
    // before release. a.ps and b.ps trade places and the current item follows a.ps.
    QTest::mousePress(viewport(), Qt::LeftButton, {}, centreOf(0));
    QTest::mouseMove(viewport(), centreOf(1));
    QCOMPARE(rows(), (QStringList{"/in/b.ps", "/in/a.ps", "/in/c.ps"}));
    QCOMPARE(list->currentItem(), list->topLevelItem(1));

    // Moving on to row 2 carries a.ps one further and shifts c.ps up; the dragged row stays
    // current.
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

    // Dragging the first a.ps over its twin must leave the paths as they were, with b.ps still
    // last.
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
    // The loop keeps moving down while a row's centre lies more than one row height above the
    // bottom edge. With 20-pixel rows in a 200-pixel view, centres 30..170 keep the scroll at 0
    // and the loop stops at the row centred at 190.
    for (; centreOf(row).y() <
           viewport()->height() - list->visualItemRect(list->topLevelItem(row)).height();
         ++row) {
        QTest::mouseMove(viewport(), centreOf(row));
        QCOMPARE(scroll->value(), 0);
    }
    // That first row within one row height of the bottom makes the list scroll.
    QTest::mouseMove(viewport(), centreOf(row));
    QVERIFY(scroll->value() > 0);
    // The dragged path stays the current item however far the list has scrolled.
    QCOMPARE(list->currentItem()->text(0), QStringLiteral("/in/1.ps"));

    // Dragging back up to the top edge scrolls the first rows back into view.
    const int scrolled = scroll->value();
    // Walks back up one row at a time until the scroll value drops or row 0 is reached. centreOf
    // is read on each pass, so each move aims at where that row now is.
    for (--row; scroll->value() == scrolled && row > 0; --row)
        QTest::mouseMove(viewport(), centreOf(row));
    QVERIFY(scroll->value() < scrolled);
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, centreOf(row));
    QCOMPARE(list->currentItem()->text(0), QStringLiteral("/in/1.ps"));
}

void FileListTest::dragMovesOnlyTheDraggedRow_data()
{
    QTest::addColumn<QString>("scrolled"); // where the list stands first: "top", "middle", "end"
    QTest::addColumn<QString>("pressed");  // the visible row pressed: "first", "middle", "last"
    QTest::addColumn<QString>("edge");     // where the pointer goes: "top" or "bottom"
    QTest::addColumn<int>("step");         // pixels per move; 0: one jump

    QTest::newRow("first row down to the bottom edge, pixel by pixel") << "top"
                                                                       << "first"
                                                                       << "bottom" << 1;
    QTest::newRow("first row down to the bottom edge in one jump") << "top"
                                                                   << "first"
                                                                   << "bottom" << 0;
    QTest::newRow("middle row down to the bottom edge, quickly") << "top"
                                                                 << "middle"
                                                                 << "bottom" << 9;
    QTest::newRow("last row up to the top edge of the scrolled list, pixel by pixel") << "end"
                                                                                      << "last"
                                                                                      << "top" << 1;
    QTest::newRow("last row up to the top edge of the scrolled list in one jump") << "end"
                                                                                  << "last"
                                                                                  << "top" << 0;
    QTest::newRow("middle row up to the top edge of the unscrolled list") << "top"
                                                                          << "middle"
                                                                          << "top" << 1;
    QTest::newRow("half-scrolled list, first row down to the bottom edge, slowly") << "middle"
                                                                                   << "first"
                                                                                   << "bottom" << 2;
    QTest::newRow("half-scrolled list, last row up to the top edge, quickly") << "middle"
                                                                              << "last"
                                                                              << "top" << 11;
    QTest::newRow("half-scrolled list, middle row down to the bottom edge in one jump")
        << "middle"
        << "middle"
        << "bottom" << 0;
}

void FileListTest::dragMovesOnlyTheDraggedRow()
{
    QFETCH(QString, scrolled);
    QFETCH(QString, pressed);
    QFETCH(QString, edge);
    QFETCH(int, step);

    QStringList before;
    // Twenty distinct paths, f01..f20, zero-padded to two digits, so the list is taller than its
    // view.
    for (int i = 1; i <= 20; ++i)
        before << QStringLiteral("/in/f%1.ps").arg(i, 2, 10, QLatin1Char('0'));
    for (const QString &path : before)
        window->appendRow(path);
    // The list lays its rows out on the next pass of the event loop.
    QCoreApplication::processEvents();
    QScrollBar *scroll = list->verticalScrollBar();
    QVERIFY2(scroll->maximum() > 0, "the list must be longer than its view");
    // Sets the starting scroll to 0, to the end, or to half the maximum (a maximum of 9 gives 4).
    scroll->setValue(scrolled == "top"   ? 0
                     : scrolled == "end" ? scroll->maximum()
                                         : scroll->maximum() / 2);

    const int height = viewport()->height();
    QList<int> visible;
    // Only rows lying wholly inside the viewport count as visible; a row cut by either edge is
    // left out, so the pressed row is fully on screen.
    for (int row = 0; row < before.size(); ++row) {
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        if (rect.top() >= 0 && rect.bottom() < height)
            visible << row;
    }
    // The middle entry is at index size/2, e.g. the fifth of nine visible rows.
    const int from = pressed == "first"  ? visible.first()
                     : pressed == "last" ? visible.last()
                                         : visible[visible.size() / 2];
    const QPoint start = centreOf(from);
    const int endY = edge == "top" ? 0 : height - 1;

    // The dragged path lands on the last row the pointer was over; every other row keeps its
    // order around it.
    int landing = from;
    QTest::mousePress(viewport(), Qt::LeftButton, {}, start);
    // Finds the row under a point before moving there, on the layout as it stands. A point over no
    // item leaves landing unchanged.
    auto moveTo = [&](int y) {
        const QPoint point(start.x(), y);
        if (QTreeWidgetItem *hit = list->itemAt(point))
            landing = list->indexOfTopLevelItem(hit);
        QTest::mouseMove(viewport(), point);
    };
    if (step == 0) {
        moveTo(endY);
    } else {
        const int direction = endY > start.y() ? step : -step;
        // The product stays positive only while y is still short of endY in the moving direction.
        // For start 50, end 199 and step 9, the moves fall at 59, 68, ... 194, and 203 ends the
        // loop.
        for (int y = start.y() + direction; (endY - y) * direction > 0; y += direction)
            moveTo(y);
        // The final move lands exactly on endY, whatever the step left short of it.
        moveTo(endY);
    }
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, QPoint(start.x(), endY));

    // The pointer must have crossed at least one other row, or the case would prove nothing.
    QVERIFY(landing != from);
    QStringList expected = before;
    // QList::move takes the path out of from and inserts it at landing, shifting the rows in
    // between by one.
    expected.move(from, landing);
    QCOMPARE(rows(), expected);
    // The current item must be the dragged path, not whatever now sits at its old index.
    QCOMPARE(list->currentItem()->text(0), before[from]);
}

void FileListTest::busyRefusesTheDrag()
{
    for (const char *path : {"/in/a.ps", "/in/b.ps", "/in/c.ps"})
        window->appendRow(path);
    window->setBusy(true);

    QTest::mousePress(viewport(), Qt::LeftButton, {}, centreOf(0));
    QTest::mouseMove(viewport(), centreOf(1));
    QTest::mouseMove(viewport(), centreOf(2));
    QTest::mouseRelease(viewport(), Qt::LeftButton, {}, centreOf(2));
    window->setBusy(false);

    QCOMPARE(rows(), (QStringList{"/in/a.ps", "/in/b.ps", "/in/c.ps"}));
}

void FileListTest::movingWithoutButtonChangesNothing()
{
    for (const char *path : {"/in/a.ps", "/in/b.ps"})
        window->appendRow(path);
    list->setCurrentItem(list->topLevelItem(0));

    // Mouse moves with no button down, across both rows, must not start a drag.
    QTest::mouseMove(viewport(), centreOf(1));
    QTest::mouseMove(viewport(), centreOf(0));

    QCOMPARE(rows(), (QStringList{"/in/a.ps", "/in/b.ps"}));
}

void FileListTest::longPathsAreReadByWideningTheColumn()
{
    // Eighty x's plus a long folder name make a path wider than the list; the check below ensures
    // the test cannot pass on a short path.
    const QString longPath = QStringLiteral("/in/") + QString(80, 'x') +
                             QStringLiteral("/a folder of a rather long name/report.ps");
    window->appendRow(longPath);
    QCoreApplication::processEvents();
    QVERIFY(list->fontMetrics().horizontalAdvance(longPath) > viewport()->width());
    QHeaderView *header = list->header();
    QScrollBar *sideways = list->horizontalScrollBar();

    // 7000 twips, narrower than the list: not stretched to its width.
    QCOMPARE(list->columnWidth(0), qRound(7000 / 15.0));
    QVERIFY(list->columnWidth(0) < viewport()->width());
    QCOMPARE(sideways->maximum(), 0);
    // With ElideNone the path is not shortened with an ellipsis, so widening the column is how it
    // gets read.
    QCOMPARE(list->textElideMode(), Qt::ElideNone);

    // Dragging the column's divider out of the list brings the sideways scroll bar.
    const int divider = header->sectionSize(0) - 1;
    const int y = header->height() / 2;
    QTest::mousePress(header->viewport(), Qt::LeftButton, {}, QPoint(divider, y));
    QTest::mouseMove(header->viewport(), QPoint(divider + 200, y));
    QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, QPoint(divider + 200, y));
    QCoreApplication::processEvents();
    // 467 + 200 = 667: the column widens by exactly the distance dragged and now reaches past the
    // viewport, so the sideways scroll bar gains range.
    QCOMPARE(list->columnWidth(0), qRound(7000 / 15.0) + 200);
    QVERIFY(sideways->maximum() > 0);
}

// QTEST_MAIN creates the QApplication and runs every private slot. The .moc include compiles the
// meta-object code for the Q_OBJECT class declared in this file.
QTEST_MAIN(FileListTest)
#include "app_filelist.moc"
