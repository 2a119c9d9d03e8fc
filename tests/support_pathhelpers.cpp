/*
 * Table-driven tests of four text-only path helpers: the file-name part, the folder part, the path
 * without extension, and a cleaned path. The folder part keeps everything up to and including the
 * last separator, and the file-name part is what follows it. Every row checks all four helpers on
 * the same input.
 */
#include "support/PathHelpers.h"

#include <QTest>

class PathHelpersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void splitsAndCleansPaths_data();
    void splitsAndCleansPaths();
};

void PathHelpersTest::splitsAndCleansPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("withoutExtension");
    QTest::addColumn<QString>("cleaned");

    // Empty input gives empty results from all four helpers.
    QTest::newRow("empty") << ""
                           << ""
                           << ""
                           << ""
                           << "";
    // The root alone has no file name; its folder part is the root itself.
    QTest::newRow("root") << "/"
                          << ""
                          << "/"
                          << "/"
                          << "/";
    // With no separator, the folder part is empty and the whole text is the file name.
    QTest::newRow("bare name") << "a.ps"
                               << "a.ps"
                               << ""
                               << "a"
                               << "a.ps";
    QTest::newRow("file in folder") << "/in/a.ps"
                                    << "a.ps"
                                    << "/in/"
                                    << "/in/a"
                                    << "/in/a.ps";
    // A trailing slash means an empty file name and an unchanged folder part.
    QTest::newRow("folder with trailing slash") << "/in/"
                                                << ""
                                                << "/in/"
                                                << "/in/"
                                                << "/in/";
    // Only the last extension is removed.
    QTest::newRow("two extensions") << "report.final.ps"
                                    << "report.final.ps"
                                    << ""
                                    << "report.final"
                                    << "report.final.ps";
    QTest::newRow("no extension") << "archive"
                                  << "archive"
                                  << ""
                                  << "archive"
                                  << "archive";
    // A name made only of a dot and letters keeps its dot, so nothing is removed.
    QTest::newRow("dot-file") << ".ps"
                              << ".ps"
                              << ""
                              << ".ps"
                              << ".ps";
    // A hidden name that has a further extension loses only that extension.
    QTest::newRow("dot-file with extension") << ".hidden.ps"
                                             << ".hidden.ps"
                                             << ""
                                             << ".hidden"
                                             << ".hidden.ps";
    // Folder and name parts keep the doubled separator as written; only cleaning removes it.
    QTest::newRow("doubled inside") << "/in//a.ps"
                                    << "a.ps"
                                    << "/in//"
                                    << "/in//a"
                                    << "/in/a.ps";
    // Inside a path, each pair of separators becomes one in a single pass. "///" is a pair plus a
    // single, so it becomes "//".
    QTest::newRow("tripled inside") << "in///a.ps"
                                    << "a.ps"
                                    << "in///"
                                    << "in///a"
                                    << "in//a.ps";
    // "////" is two pairs, so each becomes one and "in//a.ps" is left, the same as the tripled
    // case.
    QTest::newRow("quadrupled inside") << "in////a.ps"
                                       << "a.ps"
                                       << "in////"
                                       << "in////a"
                                       << "in//a.ps";
    // A run of separators at the start collapses fully to one, unlike runs inside the path.
    QTest::newRow("leading run") << "///server//x.ps"
                                 << "x.ps"
                                 << "///server//"
                                 << "///server//x"
                                 << "/server/x.ps";
    // A path of only separators cleans to the root.
    QTest::newRow("only separators") << "////"
                                     << ""
                                     << "////"
                                     << "////"
                                     << "/";
    // The extension is cut at the last dot in the whole path, even when that dot is in a folder
    // name, giving "/my".
    QTest::newRow("dot in folder name") << "/my.docs/readme"
                                        << "readme"
                                        << "/my.docs/"
                                        << "/my"
                                        << "/my.docs/readme";
}

void PathHelpersTest::splitsAndCleansPaths()
{
    QFETCH(QString, path);
    QFETCH(QString, fileName);
    QFETCH(QString, folder);
    QFETCH(QString, withoutExtension);
    QFETCH(QString, cleaned);

    QCOMPARE(FileNamePart(path), fileName);
    QCOMPARE(FolderPart(path), folder);
    QCOMPARE(RemoveExtension(path), withoutExtension);
    QCOMPARE(CleanPath(path), cleaned);
}

QTEST_APPLESS_MAIN(PathHelpersTest)
#include "support_pathhelpers.moc"
