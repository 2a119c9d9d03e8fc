/*
 * Tests moving a file to a name that must not already exist, and copying a file over an existing
 * one. On one file system the move is a rename, which keeps the inode. Across file systems it
 * copies data large enough for several chunks and leaves only the final name behind. A move onto a
 * taken name returns false and leaves both files alone. A move into a missing folder throws
 * Failure and keeps the source.
 */
#include "TestEnvironment.h"
#include "support/FileTransfer.h"
#include "support/Failure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Returns the stat result for a path. The struct is zeroed first, so when stat fails the result
// has device and inode 0.
struct stat Status(const QString &path)
{
    struct stat info = {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info;
}

// Bytes that are not all alike, large enough for several copy chunks.
QByteArray Page(char seed)
{
    // 3 << 20 is 3 MiB. Each byte is seed plus its index modulo 251; index 252, for example, gets
    // seed + 1.
    QByteArray bytes(3 << 20, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(seed + i % 251);
    return bytes;
}

} // namespace

class FileTransferTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { IsolateUserFolders(); }
    void moveOnOneFileSystemIsARename();
    void moveAcrossFileSystemsCopies();
    void moveNeverReplaces_data();
    void moveNeverReplaces();
    void failedMoveKeepsTheSource();
    void copyReplacesALongerFile();
};

void FileTransferTest::moveOnOneFileSystemIsARename()
{
    QTemporaryDir folder;
    const QString from = folder.filePath(QStringLiteral("current-001.bmp"));
    const QString to = folder.filePath(QStringLiteral(".new-name"));
    WriteFile(from, Page('a'));
    const ino_t inode = Status(from).st_ino;

    QVERIFY(MoveToNewName(from, to));

    QVERIFY(!QFile::exists(from));
    // The same inode number shows the file was renamed, not copied.
    QCOMPARE(Status(to).st_ino, inode);
    QCOMPARE(FileContents(to), Page('a'));
}

void FileTransferTest::moveAcrossFileSystemsCopies()
{
    QTemporaryDir work(QStringLiteral("/dev/shm/quorvane-test-XXXXXX"));
    QTemporaryDir output;
    // Skips when /dev/shm cannot hold a temporary folder or lies on the same device as the output
    // folder.
    if (!work.isValid() || Status(work.path()).st_dev == Status(output.path()).st_dev)
        QSKIP("needs a second file system at /dev/shm");
    const QString from = work.filePath(QStringLiteral("current-001.bmp"));
    const QString to = output.filePath(QStringLiteral(".new-name"));
    WriteFile(from, Page('b'));

    QVERIFY(MoveToNewName(from, to));

    QVERIFY(!QFile::exists(from));
    QCOMPARE(FileContents(to), Page('b'));
    // The listing includes hidden names, so any leftover partial or temporary file would show up
    // here. Only the final name is present.
    QCOMPARE(QDir(output.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral(".new-name")});
}

void FileTransferTest::moveNeverReplaces_data()
{
    QTest::addColumn<QString>("workBase");
    QTest::newRow("same file system") << QString();
    QTest::newRow("across file systems") << QStringLiteral("/dev/shm/quorvane-test-XXXXXX");
}

void FileTransferTest::moveNeverReplaces()
{
    QFETCH(QString, workBase);
    // An empty base places the work folder under the system temp folder, beside the output folder,
    // giving the same-file-system row.
    QTemporaryDir work(workBase.isEmpty() ? QDir::tempPath() + QStringLiteral("/w-XXXXXX")
                                          : workBase);
    QTemporaryDir output;
    QVERIFY(work.isValid());
    const QString from = work.filePath(QStringLiteral("current-001.bmp"));
    const QString to = output.filePath(QStringLiteral(".taken"));
    WriteFile(from, Page('c'));
    WriteFile(to, "another program's");

    // A taken destination gives false, not an exception. Both files keep their contents.
    QVERIFY(!MoveToNewName(from, to));

    QCOMPARE(FileContents(from), Page('c'));
    QCOMPARE(FileContents(to), QByteArray("another program's"));
}

void FileTransferTest::failedMoveKeepsTheSource()
{
    QTemporaryDir folder;
    const QString from = folder.filePath(QStringLiteral("current-001.bmp"));
    WriteFile(from, "page");
    // A destination folder that does not exist makes the move throw Failure rather than return
    // false.
    QVERIFY_THROWS_EXCEPTION(Failure,
                             MoveToNewName(from, folder.filePath(QStringLiteral("gone/x.bmp"))));
    QCOMPARE(FileContents(from), QByteArray("page"));
}

void FileTransferTest::copyReplacesALongerFile()
{
    QTemporaryDir folder;
    const QString from = folder.filePath(QStringLiteral("input.ps"));
    const QString to = folder.filePath(QStringLiteral("current.ps"));
    WriteFile(from, "%!PS short");
    WriteFile(to, "a much longer file left over from the document before");

    // The longer destination is replaced completely by the shorter source, and the source is left
    // unchanged.
    CopyFileReplacing(from, to);

    QCOMPARE(FileContents(to), QByteArray("%!PS short"));
    QCOMPARE(FileContents(from), QByteArray("%!PS short"));
}

QTEST_GUILESS_MAIN(FileTransferTest)
#include "support_filetransfer.moc"
