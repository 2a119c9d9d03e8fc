/*
 * Runs GetSubDirectories2016 over folder trees built inside a fresh temporary folder for each
 * test, and checks the list it leaves behind. Each test builds a tree under root() and passes that
 * one folder to scan(). It then compares the result with underRoot(expected), which turns relative
 * names into the slash-terminated paths of the expected list. The ScriptedDialogs member records
 * any dialog the scan asks for, and several tests require that none appeared. The cases cover
 * level-by-level and case-insensitive order, folders lost to permissions or removed mid-scan, link
 * loops and repeated targets, and names that do not decode.
 */
#include "Permissions.h"
#include "ScriptedDialogs.h"
#include "TestEnvironment.h"
#include "input/FolderScan.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

class FolderScanTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void listsFoldersBreadthFirst_data();
    void listsFoldersBreadthFirst();
    void unreadableFolderDropsOut_data();
    void unreadableFolderDropsOut();
    void linkLoopTerminatesAndNoFolderComesTwice();
    void unsafeNameIsSkippedWithItsSubtree_data();
    void unsafeNameIsSkippedWithItsSubtree();

private:
    // Every scan starts at the A folder inside the temporary folder, written with a trailing
    // slash. This leaves room beside it for folders outside the scanned tree, such as X in the
    // link test.
    QString root() const { return folder->path() + QStringLiteral("/A/"); }
    void makeFolders(const QStringList &relativePaths) const;
    QStringList scan(
        QStringList folders, const std::function<void()> &yield = [] {});
    QStringList underRoot(const QStringList &relativePaths) const;

    // Set once for the whole run in initTestCase; when false, chmod cannot lock this process out,
    // so the permission row skips instead of failing.
    bool permissionsBind = false;
    std::unique_ptr<QTemporaryDir> folder;
    ScriptedDialogs dialogs;
};

void FolderScanTest::initTestCase()
{
    IsolateUserFolders();
    permissionsBind = MakePermissionsBind();
}

void FolderScanTest::init()
{
    // A new temporary folder for every test function and data row, so no tree from an earlier row
    // leaks in; replacing the unique_ptr deletes the previous folder.
    folder = std::make_unique<QTemporaryDir>();
    // Replaces the dialog script with a fresh one, so nothing recorded in an earlier row is
    // counted here.
    dialogs = ScriptedDialogs();
    QVERIFY(QDir().mkpath(root()));
}

void FolderScanTest::makeFolders(const QStringList &relativePaths) const
{
    // mkpath creates intermediate folders, so "B/D" also makes B.
    for (const QString &path : relativePaths)
        QVERIFY(QDir().mkpath(root() + path));
}

QStringList FolderScanTest::underRoot(const QStringList &relativePaths) const
{
    QStringList paths;
    for (const QString &path : relativePaths)
        paths << (path.isEmpty() ? root() : root() + path + QLatin1Char('/'));
    return paths;
}

QStringList FolderScanTest::scan(QStringList folders, const std::function<void()> &yield)
{
    // The scan extends the list in place; yield is passed through so a test can act while the scan
    // is under way.
    GetSubDirectories2016(folders, dialogs, yield);
    return folders;
}

void FolderScanTest::listsFoldersBreadthFirst_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("A with B and C, B with D")
        << QStringList{"B/D", "C"} << QStringList{"", "B", "C", "B/D"};
    QTest::newRow("no subfolders") << QStringList{} << QStringList{""};
    QTest::newRow("names sorted without regard to case")
        << QStringList{"c", "B/z", "B/Y", "a"} << QStringList{"", "a", "B", "c", "B/Y", "B/z"};
    QTest::newRow("question mark is an ordinary character")
        << QStringList{"what?/x"} << QStringList{"", "what?", "what?/x"};
}

void FolderScanTest::listsFoldersBreadthFirst()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, expected);
    makeFolders(tree);
    // A plain file in the root must not show up, since only folders are listed.
    QFile(root() + QStringLiteral("file.ps")).open(QIODevice::WriteOnly);

    QCOMPARE(scan({root()}), underRoot(expected));
    QCOMPARE(dialogs.shown.size(), 0);
}

void FolderScanTest::unreadableFolderDropsOut_data()
{
    QTest::addColumn<QString>("locked");    // made unreadable before the scan
    QTest::addColumn<QString>("vanishing"); // removed when the scan first yields
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("subfolder without permission") << "B"
                                                  << "" << QStringList{"", "C"};
    QTest::newRow("subfolder vanishes during the scan") << ""
                                                        << "B" << QStringList{"", "C"};
    // Removing "." deletes the chosen root itself, so even the root drops out and the list ends
    // empty.
    QTest::newRow("chosen folder vanishes during the scan") << ""
                                                            << "." << QStringList{};
}

void FolderScanTest::unreadableFolderDropsOut()
{
    QFETCH(QString, locked);
    QFETCH(QString, vanishing);
    QFETCH(QStringList, expected);
    makeFolders({"B/D", "C"});

    const QByteArray lockedPath = QFile::encodeName(root() + locked);
    if (!locked.isEmpty()) {
        if (!permissionsBind)
            QSKIP("permission bits do not bind this process");
        // Mode 0 takes away read and search rights, so B cannot be listed.
        QCOMPARE(::chmod(lockedPath.constData(), 0), 0);
    }
    // Restores access at scope exit, even after a failed comparison, so QTemporaryDir can delete
    // the tree.
    auto unlock = qScopeGuard([&] {
        if (!locked.isEmpty())
            ::chmod(lockedPath.constData(), 0700);
    });
    const std::function<void()> removeOnFirstYield = [&] {
        if (!vanishing.isEmpty())
            QDir(root() + vanishing).removeRecursively();
        // Clearing the name makes every later yield do nothing, so the removal happens once, at
        // the first yield.
        vanishing.clear();
    };

    QCOMPARE(scan({root()}, removeOnFirstYield), underRoot(expected));
    QCOMPARE(dialogs.shown.size(), 0);
}

void FolderScanTest::linkLoopTerminatesAndNoFolderComesTwice()
{
    makeFolders({"B/D", "C"});
    const QString outside = folder->path() + QStringLiteral("/X");
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/Y")));
    // back_to_A forms a loop to the root, link_x and C/link_x_again both reach X outside the tree,
    // and dangling points at nothing.
    QVERIFY(QFile::link(root(), root() + QStringLiteral("B/D/back_to_A")));
    QVERIFY(QFile::link(outside, root() + QStringLiteral("link_x")));
    QVERIFY(QFile::link(outside, root() + QStringLiteral("C/link_x_again")));
    QVERIFY(QFile::link(folder->path() + QStringLiteral("/missing"),
                        root() + QStringLiteral("dangling")));

    // The loop adds nothing, X is listed once under link_x (level one comes before C/link_x_again
    // at level two), and the dangling link is absent.
    QCOMPARE(scan({root()}), underRoot({"", "B", "C", "link_x", "B/D", "link_x/Y"}));
}

void FolderScanTest::unsafeNameIsSkippedWithItsSubtree_data()
{
    QTest::addColumn<QByteArray>("name");

    QTest::newRow("control character") << QByteArray("bad\x01name");
    QTest::newRow("line feed") << QByteArray("bad\nname");
    QTest::newRow("C1 control character") << QByteArray("bad\xc2\x85name");
    QTest::newRow("not UTF-8") << QByteArray("bad\xffname");
}

void FolderScanTest::unsafeNameIsSkippedWithItsSubtree()
{
    QFETCH(QByteArray, name);
    makeFolders({"ok"});
    const QByteArray unsafe = QFile::encodeName(root()) + name;
    QCOMPARE(::mkdir(unsafe.constData(), 0700), 0);
    // The inner folder shows that the whole subtree is skipped, not just the unsafe folder.
    QCOMPARE(::mkdir((unsafe + "/inner").constData(), 0700), 0);
    // Qt cannot name a folder that does not decode, so it could not clean this one up.
    auto removeUnsafe = qScopeGuard([&] {
        ::rmdir((unsafe + "/inner").constData());
        ::rmdir(unsafe.constData());
    });

    // Only ok remains: neither the unsafe folder nor its inner folder appears.
    QCOMPARE(scan({root()}), underRoot({"", "ok"}));
}

QTEST_GUILESS_MAIN(FolderScanTest)
#include "input_folderscan.moc"
