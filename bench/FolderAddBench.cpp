// Times "Add All PS File(s) In Folder" over a large generated folder tree.

#include "app/MainWindow.h"
#include "input/EventLoopYield.h"
#include "input/FolderListing.h"
#include "input/FolderScan.h"
#include "support/Settings.h"
#include "tests/ScriptedDialogs.h"
#include "tests/TestEnvironment.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Names of the files in every folder: most match "ps" (in either letter case), one does not,
// and one is a "~" file that the add passes over.
const QStringList FileNames{"page01.ps", "page02.ps", "page03.ps", "page04.ps", "page05.ps",
                            "page06.ps", "PAGE07.PS", "page08.ps", "notes.txt", "~page09.ps"};

// A tree of `folderCount` folders below `root`, ten subfolders to a folder, filled level by
// level, with `fileCount` files spread over the folders; the number of files that match "ps".
int MakeTree(const QString &root, int folderCount, int fileCount)
{
    QStringList folders{root};
    for (qsizetype parent = 0; folders.size() - 1 < folderCount; ++parent) {
        for (int child = 0; child < 10 && folders.size() - 1 < folderCount; ++child) {
            const QString folder = folders[parent] + QStringLiteral("/dir%1").arg(child);
            QDir().mkdir(folder);
            folders << folder;
        }
    }
    int matching = 0;
    for (int i = 0; i < fileCount; ++i) {
        const QString name = FileNames[(i / folderCount) % FileNames.size()];
        QFile file(folders[1 + i % folderCount] + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly))
            return -1;
        if (name.endsWith(QLatin1String(".ps"), Qt::CaseInsensitive) && !name.startsWith('~'))
            ++matching;
    }
    return matching;
}

double Seconds(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"folders", "Folders in the tree.", "N", "10000"},
                       {"files", "Files in the tree.", "N", "100000"}});
    parser.addHelpOption();
    parser.process(application);
    const int folderCount = std::max(1, parser.value("folders").toInt());
    const int fileCount = std::max(0, parser.value("files").toInt());

    IsolateUserFolders();
    QTemporaryDir work;
    const QString root = work.filePath(QStringLiteral("tree"));
    QDir().mkdir(root);
    std::printf("Making %d folders and %d files under %s ...\n", folderCount, fileCount,
                qPrintable(root));
    const int matching = MakeTree(root, folderCount, fileCount);
    if (matching < 0) {
        std::fprintf(stderr, "Cannot create the tree.\n");
        return 1;
    }

    ScriptedDialogs dialogs;
    SettingsStore settings(work.filePath(QStringLiteral("Marendt.conf")));
    MainWindow window({dialogs, settings, work.path(), [] { return 50; }});
    // A shown list pays for every row it takes, as it does for the user.
    window.show();
    QCoreApplication::processEvents();

    QElapsedTimer timer;
    timer.start();
    QStringList folders{root + QLatin1Char('/')};
    GetSubDirectories2016(folders, dialogs, EventLoopYield());
    const double scan = Seconds(timer);
    timer.restart();
    const qsizetype listed = FilesOfFolders(folders, {SearchPatternFor("ps")}, nullptr).size();
    const double listing = Seconds(timer);

    dialogs.textAnswers.enqueue(QStringLiteral("ps"));
    dialogs.folderAnswers.enqueue(root);
    timer.restart();
    window.PushButton4_Click();
    const double add = Seconds(timer);

    std::printf("folder scan alone:    %6.2f s  (%lld folders)\n", scan,
                static_cast<long long>(folders.size()));
    std::printf("file listing alone:   %6.2f s  (%lld files)\n", listing,
                static_cast<long long>(listed));
    std::printf("whole folder add:     %6.2f s  (%d rows in the list)\n", add, window.rowCount());
    const bool complete = folders.size() == folderCount + 1 && listed == matching &&
                          window.rowCount() == matching && dialogs.shown.size() == 2;
    if (!complete)
        std::fprintf(stderr, "Expected %d folders and %d rows.\n", folderCount + 1, matching);
    return complete ? 0 : 1;
}
