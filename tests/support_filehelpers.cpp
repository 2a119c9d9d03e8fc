/*
 * Tests the file helpers: folder and file checks, pattern-based listing, decoding raw file-name
 * bytes one name at a time, deleting files and folder trees, writing text files and finding the
 * temporary folder. Each test builds its own files inside a QTemporaryDir. initTestCase runs once
 * before all tests and records whether file permissions bind for the running user. That flag
 * decides whether the tree-deletion test first checks that a read-only folder really blocks
 * removal.
 */
#include "Permissions.h"
#include "TestEnvironment.h"
#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class FileHelpersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        IsolateUserFolders();
        // So that read-only files and folders are read-only for these tests, also as root.
        permissionsBind = MakePermissionsBind();
    }
    void folderAndFileTests_data();
    void folderAndFileTests();
    void listFilesSortsAndSkipsFolders();
    void listFilesOfAMissingFolderFails();
    void namesDecodeOneByOne_data();
    void namesDecodeOneByOne();
    void deleteFileSafeTakesReadOnlyAndMissingFiles();
    void deleteFolderTreeRemovesAllButWhatLinksPointAt();
    void writeTextFileEndsWithALineFeedAndReplaces();
    void temporaryFolderIsAbsoluteAndNamedAsGiven_data();
    void temporaryFolderIsAbsoluteAndNamedAsGiven();

private:
    // False where permissions do not bind. The tree-deletion test then skips its check that the
    // read-only folder resists a plain remove.
    bool permissionsBind = false;
};

void FileHelpersTest::folderAndFileTests_data()
{
    QTest::addColumn<QString>("entry"); // relative to a folder holding "folder/" and "file"
    QTest::addColumn<bool>("isFolder");
    QTest::addColumn<bool>("isFile");
    QTest::newRow("folder") << "folder" << true << false;
    QTest::newRow("file") << "file" << false << true;
    QTest::newRow("missing path") << "missing" << false << false;
    QTest::newRow("empty text") << "" << false << false;
}

void FileHelpersTest::folderAndFileTests()
{
    QFETCH(QString, entry);
    QFETCH(bool, isFolder);
    QFETCH(bool, isFile);
    QTemporaryDir root;
    QDir(root.path()).mkdir(QStringLiteral("folder"));
    WriteFile(root.filePath(QStringLiteral("file")), "x");
    // An empty entry passes a null QString, not the root folder, so both checks must answer false
    // for empty text.
    const QString path = entry.isEmpty() ? QString() : root.filePath(entry);
    QCOMPARE(IsFolder(path), isFolder);
    QCOMPARE(IsExistingFile(path), isFile);
}

void FileHelpersTest::listFilesSortsAndSkipsFolders()
{
    QTemporaryDir root;
    // The names mix letter case, include a hidden name and include other extensions. A folder
    // whose name matches the pattern is added next.
    for (const char *name : {"current-002.bmp", "current-001.bmp", "Current-003.BMP",
                             ".current-hidden.bmp", "current.pdf", "b.ps", "B.ps", "a.ps"})
        WriteFile(root.filePath(QLatin1String(name)), "x");
    QDir(root.path()).mkdir(QStringLiteral("current-x.bmp"));

    // Matching ignores letter case, so "Current-003.BMP" is found. The folder named
    // "current-x.bmp" is left out. Results are sorted by name without regard to case.
    QCOMPARE(ListFiles(root.path(), QStringLiteral("current*.bmp")),
             QStringList({"current-001.bmp", "current-002.bmp", "Current-003.BMP"}));
    // A trailing slash on the folder gives the same kind of listing. Where two names differ only
    // in case, "B.ps" comes before "b.ps".
    QCOMPARE(ListFiles(root.path() + QLatin1Char('/'), QStringLiteral("*.ps")),
             QStringList({"a.ps", "B.ps", "b.ps"}));
    // All eight written files match "*", the hidden one included, while the folder is not counted.
    QCOMPARE(ListFiles(root.path(), QStringLiteral("*")).size(), 8);
    // A pattern with no match gives an empty list, unlike a missing folder, which throws.
    QVERIFY(ListFiles(root.path(), QStringLiteral("*.eps")).isEmpty());
}

void FileHelpersTest::listFilesOfAMissingFolderFails()
{
    QTemporaryDir root;
    QVERIFY_THROWS_EXCEPTION(Failure,
                             ListFiles(root.filePath(QStringLiteral("gone")), QStringLiteral("*")));
}

void FileHelpersTest::namesDecodeOneByOne_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("decodes");
    QTest::newRow("plain") << QByteArray("report.ps") << "report.ps" << true;
    // A valid UTF-8 name decodes to the matching text and reports that it decoded.
    QTest::newRow("UTF-8") << QByteArray("caf\xc3\xa9.ps") << QString::fromUtf8("caf\xc3\xa9.ps")
                           << true;
    // The byte order mark is not stripped; it stays in the text as the character U+FEFF.
    QTest::newRow("byte order mark first") << QByteArray("\xef\xbb\xbf"
                                                         "bom.ps")
                                           << QChar(0xfeff) + QStringLiteral("bom.ps") << true;
    // A byte that is not valid UTF-8 becomes a replacement character, and decodes is false.
    QTest::newRow("Latin-1 inside")
        << QByteArray("caf\xe9.ps") << QString::fromUtf8("caf\xef\xbf\xbd.ps") << false;
    // A multi-byte sequence cut off at the end also becomes a replacement character, and decodes
    // is false.
    QTest::newRow("cut short at the end")
        << QByteArray("notes\xc3") << QString::fromUtf8("notes\xef\xbf\xbd") << false;
}

// Each name on its own: what one leaves unfinished does not reach the next.
void FileHelpersTest::namesDecodeOneByOne()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, decodes);
    const FileSystem::DecodedName name = FileSystem::DecodeName(bytes);
    QCOMPARE(name.text, text);
    QCOMPARE(name.decodes, decodes);
    // Decoding a plain name right after a bad one must succeed, which shows that no partial
    // sequence carries over between calls.
    const FileSystem::DecodedName next = FileSystem::DecodeName("report.ps");
    QCOMPARE(next.text, QStringLiteral("report.ps"));
    QVERIFY(next.decodes);
}

void FileHelpersTest::deleteFileSafeTakesReadOnlyAndMissingFiles()
{
    QTemporaryDir root;
    const QString readOnly = root.filePath(QStringLiteral("read-only.bmp"));
    WriteFile(readOnly, "x");
    QFile::setPermissions(readOnly, QFile::ReadOwner);

    // DeleteFileSafe removes a file even when it is read-only. On a missing file it does not
    // throw.
    DeleteFileSafe(readOnly);
    DeleteFileSafe(root.filePath(QStringLiteral("never-there.bmp")));

    QVERIFY(!QFileInfo::exists(readOnly));
}

void FileHelpersTest::deleteFolderTreeRemovesAllButWhatLinksPointAt()
{
    QTemporaryDir root;
    const QString outside = root.filePath(QStringLiteral("outside"));
    QDir().mkpath(outside);
    WriteFile(outside + QStringLiteral("/keep.ps"), "user's file");

    const QString tree = root.filePath(QStringLiteral("work"));
    QDir().mkpath(tree + QStringLiteral("/sub/deeper"));
    WriteFile(tree + QStringLiteral("/sub/deeper/page.bmp"), "x");
    WriteFile(tree + QStringLiteral("/read-only.ps"), "x");
    QFile::setPermissions(tree + QStringLiteral("/read-only.ps"), QFile::ReadOwner);
    // Without write permission on this folder, page.bmp cannot be unlinked, so DeleteFolderTree
    // has to cope with that before removing it.
    QFile::setPermissions(tree + QStringLiteral("/sub/deeper"), QFile::ReadOwner | QFile::ExeOwner);
    QFile::link(outside, tree + QStringLiteral("/link-to-folder"));
    QFile::link(outside + QStringLiteral("/keep.ps"), tree + QStringLiteral("/link-to-file"));

    // Only where permissions bind does this confirm that the setup really blocks a plain remove.
    if (permissionsBind)
        QVERIFY(!QFile::remove(tree + QStringLiteral("/sub/deeper/page.bmp")));

    // The two links inside the tree are removed as links. Their targets outside stay, as the last
    // check shows. A missing tree is no failure.
    DeleteFolderTree(tree);
    DeleteFolderTree(root.filePath(QStringLiteral("never-there")));

    QVERIFY(!QFileInfo::exists(tree));
    QCOMPARE(FileContents(outside + QStringLiteral("/keep.ps")), QByteArray("user's file"));
}

void FileHelpersTest::writeTextFileEndsWithALineFeedAndReplaces()
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("pdf2bmp.sh"));
    WriteTextFile(path, QStringLiteral("a longer first text"));
    // The second, shorter write replaces the whole file, leaving no tail of the longer text, and a
    // line feed is added at the end.
    WriteTextFile(path, QStringLiteral("abc"));
    QCOMPARE(FileContents(path), QByteArray("abc\n"));
}

void FileHelpersTest::temporaryFolderIsAbsoluteAndNamedAsGiven_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("folder");
    // With TMPDIR unset the folder is "/tmp".
    QTest::newRow("unset") << QByteArray() << "/tmp";
    // The value does not have to exist. Doubled separators are collapsed and the trailing slash is
    // dropped.
    QTest::newRow("a folder that does not exist") << QByteArray("/no/such//tmp/") << "/no/such/tmp";
    // A relative value is made absolute against the current folder.
    QTest::newRow("relative") << QByteArray("scratch/tmp") << QDir::currentPath() + "/scratch/tmp";
}

void FileHelpersTest::temporaryFolderIsAbsoluteAndNamedAsGiven()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, folder);
    // TMPDIR is saved and put back before the comparison, so a failing row does not leave it
    // changed for later rows.
    const QByteArray saved = qgetenv("TMPDIR");
    if (variable.isNull())
        qunsetenv("TMPDIR");
    else
        qputenv("TMPDIR", variable);
    const QString temporary = TemporaryFolder();
    qputenv("TMPDIR", saved);
    QCOMPARE(temporary, folder);
}

QTEST_GUILESS_MAIN(FileHelpersTest)
#include "support_filehelpers.moc"
