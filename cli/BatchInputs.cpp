#include "BatchInputs.h"

#include "CommandLine.h"

#include "convert/PageNames.h"
#include "input/FolderListing.h"
#include "input/FolderScan.h"
#include "support/FileHelpers.h"
#include "support/PathHelpers.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIODevice>
#include <QStringDecoder>

namespace {

BatchItem ItemFor(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    BatchItem item;
    item.path = decoder(bytes);
    if (decoder.hasError())
        item.pathBytes = bytes;
    return item;
}

QStringList PatternsFor(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(SearchPatternFor(extension));
    return patterns;
}

// A folder as the window's folder add takes it: every matching file of its tree, and what the
// search's rules passed over.
void AddFolder(const QString &path, const QStringList &extensions, Dialogs &dialogs,
               std::vector<BatchItem> &items)
{
    QStringList folders{CleanPath(path + QLatin1Char('/'))};
    SkippedPaths skipped;
    GetSubDirectories2016(
        folders, dialogs, [] {}, &skipped);
    const QStringList found = FilesOfFolders(folders, PatternsFor(extensions), nullptr, &skipped);
    if (found.isEmpty()) {
        BatchItem empty;
        empty.path = path;
        empty.failReason = QStringLiteral("no files with the extension %1")
                               .arg(extensions.join(QStringLiteral(", ")));
        items.push_back(empty);
    }
    for (const QString &file : found)
        items.push_back({file, {}, {}, {}});
    for (const SkippedPath &passed : skipped)
        items.push_back({passed.path, passed.pathBytes, passed.reason, {}});
}

void AddPath(BatchItem item, const QStringList &extensions, Dialogs &dialogs,
             std::vector<BatchItem> &items)
{
    if (item.pathBytes.isEmpty()) {
        item.path = AbsolutePath(item.path);
        if (IsFolder(item.path)) {
            AddFolder(item.path, extensions, dialogs, items);
            return;
        }
    } else if (!item.pathBytes.startsWith('/')) {
        item.pathBytes = QFile::encodeName(QDir::currentPath()) + '/' + item.pathBytes;
        item.path = AbsolutePath(item.path);
    }
    items.push_back(std::move(item));
}

} // namespace

std::vector<BatchItem> PathsOfList(const QByteArray &list, bool nullSeparated)
{
    std::vector<BatchItem> paths;
    for (const QByteArray &entry : list.split(nullSeparated ? '\0' : '\n')) {
        if (!entry.isEmpty())
            paths.push_back(ItemFor(entry));
    }
    return paths;
}

GatheredInputs GatherInputs(const CommandLine &commandLine, QIODevice *standardInput,
                            Dialogs &dialogs)
{
    GatheredInputs gathered;
    for (const InputSource &source : commandLine.inputs) {
        if (!source.isFileList) {
            AddPath({source.path, {}, {}, {}}, commandLine.extensions, dialogs, gathered.items);
            continue;
        }
        QByteArray list;
        if (source.path == QLatin1String("-")) {
            if (standardInput)
                list = standardInput->readAll();
        } else {
            QFile file(source.path);
            if (!file.open(QIODevice::ReadOnly)) {
                gathered.error = QStringLiteral("cannot read the file list %1: %2")
                                     .arg(source.path, file.errorString());
                return gathered;
            }
            list = file.readAll();
        }
        for (BatchItem &item : PathsOfList(list, commandLine.nullSeparated))
            AddPath(std::move(item), commandLine.extensions, dialogs, gathered.items);
    }
    return gathered;
}

std::vector<std::vector<std::size_t>> GroupSameNames(const std::vector<BatchItem> &items,
                                                     const OutputChoice &choice)
{
    std::vector<std::vector<std::size_t>> groups;
    QHash<QString, std::size_t> groupOfPages;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i].toConvert())
            continue;
        const QString &path = items[i].path;
        const QString firstPage =
            OutputPageName(OutputFolderFor(choice, path), PageBaseName(path), 1);
        const auto known = groupOfPages.constFind(firstPage);
        if (known != groupOfPages.cend()) {
            groups[*known].push_back(i);
        } else {
            groupOfPages.insert(firstPage, groups.size());
            groups.push_back({i});
        }
    }
    return groups;
}
