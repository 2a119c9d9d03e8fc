/*
 * Turns a drag-and-drop into list rows. CarriesLocalFiles and DropActionFor decide whether a drop
 * is taken, and DroppedPaths keeps only the local paths. RowsFromDrop keeps each non-folder path
 * as given and expands each folder through GetSubDirectories2016, then FilesOfFolders.
 */
#include "DroppedFiles.h"

#include "FolderListing.h"
#include "FolderScan.h"
#include "support/FileHelpers.h"

#include <QMimeData>
#include <QUrl>

#include <algorithm>

bool CarriesLocalFiles(const QMimeData &data)
{
    const QList<QUrl> urls = data.urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl &url) { return url.isLocalFile(); });
}

Qt::DropAction DropActionFor(const QMimeData &data, Qt::DropActions possible)
{
    if (!CarriesLocalFiles(data))
        return Qt::IgnoreAction;
    // Copy is tried before link, so a source that offers both gets a copy.
    if (possible.testFlag(Qt::CopyAction))
        return Qt::CopyAction;
    if (possible.testFlag(Qt::LinkAction))
        return Qt::LinkAction;
    return Qt::IgnoreAction;
}

QStringList DroppedPaths(const QMimeData &data)
{
    QStringList paths;
    for (const QUrl &url : data.urls()) {
        if (url.isLocalFile())
            paths.append(url.toLocalFile());
    }
    return paths;
}

QStringList RowsFromDrop(const QStringList &paths, Dialogs &dialogs,
                         const std::function<void()> &yield)
{
    QStringList rows;
    for (const QString &path : paths) {
        if (!IsFolder(path)) {
            rows.append(path);
            continue;
        }
        // The trailing "/" is the form GetSubDirectories2016 and FilesOfFolders expect, and the
        // scan appends each subfolder to this one-folder list.
        QStringList folders{path + QLatin1Char('/')};
        GetSubDirectories2016(folders, dialogs, yield);
        // No trap is passed, so a folder that cannot be listed, or a file that cannot be examined,
        // is passed over without a message.
        rows += FilesOfFolders(folders, {SearchPatternFor(QStringLiteral("*"))}, nullptr);
    }
    return rows;
}
