/*
 * Tests ProgramFolderFor, which takes the executable's folder and returns the folder that holds
 * the shipped files. In a build tree that is the executable's own folder. After installation it is
 * the share/quorvane data folder.
 */
#include "TestEnvironment.h"
#include "support/ProgramFolder.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

class ProgramFolderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsTheShippedFiles_data();
    void findsTheShippedFiles();
};

void ProgramFolderTest::findsTheShippedFiles_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");

    QTest::newRow("build tree: beside the executable")
        << QStringList{"bin/quorvane", "bin/ps/pstopdf.sh", "bin/Samples/a.ps"} << "bin";
    QTest::newRow("installed: the data folder")
        << QStringList{"bin/quorvane", "share/quorvane/ps/pstopdf.sh"} << "share/quorvane";
    // Here bin/ps is a plain file, not a folder holding pstopdf.sh, so the data folder is still
    // chosen.
    QTest::newRow("installed beside a program called ps")
        << QStringList{"bin/quorvane", "bin/ps", "share/quorvane/ps/pstopdf.sh"}
        << "share/quorvane";
}

void ProgramFolderTest::findsTheShippedFiles()
{
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir root;
    for (const QString &file : files) {
        // Each file's parent folders are created before the file is written.
        QVERIFY(QDir(root.path()).mkpath(QFileInfo(file).path()));
        WriteFile(root.filePath(file), "#\n");
    }

    QCOMPARE(ProgramFolderFor(root.filePath("bin")), root.filePath(expected));
}

QTEST_GUILESS_MAIN(ProgramFolderTest)
#include "support_programfolder.moc"
