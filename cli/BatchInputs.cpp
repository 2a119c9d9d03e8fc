/*
 * Turns the command line's sources into batch items and works out where each item's bitmaps will
 * go. A plain path is made absolute, and a folder is expanded by the same folder search the window
 * uses; what that search passes over is kept in its place as a skipped item. A file list is split
 * into paths by ListSplitter. If the list is a regular file, GatherInputs reads it whole.
 * Otherwise it is left in SourceInputs as a stream, which ReadListStream reads later, piece by
 * piece, until the list ends or a wake descriptor fires. OutputChoiceOf and FirstPageOf derive an
 * input's first page name from the command line alone.
 */
#include "BatchInputs.h"

#include "CommandLine.h"

#include "convert/PageNames.h"
#include "input/FolderListing.h"
#include "input/FolderScan.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"
#include "support/PathHelpers.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIODevice>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// `path` is always the decoded text. When the bytes do not decode, the item carries both, and
// ItemsOfEntry then goes by `pathBytes` instead of testing the path as a folder.
BatchItem ItemFor(const QByteArray &bytes)
{
    const FileSystem::DecodedName name = FileSystem::DecodeName(bytes);
    BatchItem item;
    item.path = name.text;
    if (!name.decodes)
        item.pathBytes = bytes;
    return item;
}

// One search pattern per extension, in the order the command line gave them.
QStringList PatternsFor(const QStringList &extensions)
{
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns.append(SearchPatternFor(extension));
    return patterns;
}

// The files a folder search found and what it passed over, each in its place: folder by folder
// as searched, by name within a folder, a folder's passed-over subfolders after its files.
std::vector<BatchItem> InSearchOrder(const QStringList &folders, const QStringList &found,
                                     const SkippedPaths &skipped)
{
    // Each searched folder's position in the search. If a folder appears twice, the later position
    // wins, since insert replaces.
    QHash<QString, qsizetype> placeOfFolder;
    for (qsizetype i = 0; i < folders.size(); ++i)
        placeOfFolder.insert(folders.at(i), i);
    struct Placed
    {
        qsizetype folder;
        bool isFolder;
        QString name;
        BatchItem item;
    };
    std::vector<Placed> placed;
    auto place = [&](BatchItem item) {
        // A passed-over entry ending in '/' is a subfolder. Its slash is cut so FolderPart gives
        // its parent and FileNamePart its own name. An entry whose parent is not among the
        // searched folders gets -1 and sorts before every folder.
        const bool isFolder = item.path.endsWith(QLatin1Char('/'));
        const QString own = isFolder ? item.path.chopped(1) : item.path;
        placed.push_back({placeOfFolder.value(FolderPart(own), -1), isFolder, FileNamePart(own),
                          std::move(item)});
    };
    for (const QString &file : found)
        place({file, {}, {}, {}});
    for (const SkippedPath &passed : skipped)
        place({passed.path, passed.pathBytes, passed.reason, {}});
    // Keys in turn are the folder's position, then files before subfolders (b being a folder puts
    // a first), then NameLess. stable_sort keeps found files ahead of skipped entries when all
    // keys tie.
    std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) {
        if (a.folder != b.folder)
            return a.folder < b.folder;
        if (a.isFolder != b.isFolder)
            return b.isFolder;
        return FileSystem::NameLess(a.name, b.name);
    });
    std::vector<BatchItem> items;
    for (Placed &entry : placed)
        items.push_back(std::move(entry.item));
    return items;
}

// A folder as the window's folder add takes it: every matching file of its tree, and what the
// search's rules passed over.
std::vector<BatchItem> ItemsOfFolder(const QString &path, const QStringList &extensions,
                                     Dialogs &dialogs)
{
    // The search's folder list starts as this folder alone. FilesOfFolders and InSearchOrder then
    // take the list as GetSubDirectories2016 leaves it.
    QStringList folders{CleanPath(path + QLatin1Char('/'))};
    SkippedPaths skipped;
    GetSubDirectories2016(
        folders, dialogs, [] {}, &skipped);
    const QStringList found = FilesOfFolders(folders, PatternsFor(extensions), nullptr, &skipped);
    std::vector<BatchItem> items;
    // With no file found, one failing item stands for the folder and comes first, ahead of any
    // skipped entries. For example, extensions ps and eps give "no files with the extension ps,
    // eps".
    if (found.isEmpty()) {
        BatchItem empty;
        empty.path = path;
        const QString listed = extensions.join(QStringLiteral(", "));
        // Files that are there but cannot be taken make a folder fail as surely as no files.
        empty.failReason =
            skipped.empty()
                ? QStringLiteral("no files with the extension %1").arg(listed)
                : QStringLiteral("no file with the extension %1 could be taken").arg(listed);
        items.push_back(empty);
    }
    for (BatchItem &item : InSearchOrder(folders, found, skipped))
        items.push_back(std::move(item));
    return items;
}

// The inputs that one path of the command line or a list stands for: itself, or a folder's.
std::vector<BatchItem> ItemsOfEntry(BatchItem item, const QStringList &extensions, Dialogs &dialogs)
{
    // Only a path that decodes is made absolute and tested for being a folder. A path kept as
    // bytes is never searched as a folder: a relative one gets the current folder's encoded bytes
    // prepended, and an absolute one stays as it is.
    if (item.pathBytes.isEmpty()) {
        item.path = AbsolutePath(item.path);
        if (IsFolder(item.path))
            return ItemsOfFolder(item.path, extensions, dialogs);
    } else if (!item.pathBytes.startsWith('/')) {
        item.pathBytes = QFile::encodeName(QDir::currentPath()) + '/' + item.pathBytes;
        item.path = AbsolutePath(item.path);
    }
    return {std::move(item)};
}

void Append(std::vector<BatchItem> &items, std::vector<BatchItem> more)
{
    std::move(more.begin(), more.end(), std::back_inserter(items));
}

int DescriptorOf(QIODevice &device)
{
    // The descriptor of a QFileDevice, or -1 for any other kind of device, so the caller falls
    // back to reading whatever is there at once.
    const auto *file = qobject_cast<QFileDevice *>(&device);
    return file ? file->handle() : -1;
}

// A list on a pipe, a FIFO or a terminal arrives over time; a regular file is there whole.
bool ArrivesOverTime(QIODevice &device)
{
    struct stat info;
    const int fd = DescriptorOf(device);
    // No descriptor, or a failing fstat, counts as a list that is there whole.
    return fd >= 0 && ::fstat(fd, &info) == 0 && !S_ISREG(info.st_mode);
}

// The list of `source` read into `inputs`, or left there as a stream; the error when it
// cannot be read.
QString ReadList(const InputSource &source, QIODevice *standardInput,
                 const CommandLine &commandLine, Dialogs &dialogs,
                 const std::function<bool()> &stopped, SourceInputs &inputs)
{
    // For "-", the list is standard input. A named file is held in `inputs.ownStream` so that a
    // stream left for later stays open after this returns.
    QIODevice *list = standardInput;
    if (source.path != QLatin1String("-")) {
        auto file = std::make_shared<QFile>(source.path);
        if (!file->open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read the file list %1: %2")
                .arg(source.path, file->errorString());
        inputs.ownStream = file;
        list = file.get();
    } else if (!list) {
        return QStringLiteral("cannot read the file list -: standard input is closed");
    }
    // Left as a stream: no items are gathered now, and the source's items come from
    // ReadListStream.
    if (ArrivesOverTime(*list)) {
        inputs.stream = list;
        return QString();
    }
    // A list read whole is expanded entry by entry, and stopping leaves the remaining entries out.
    for (BatchItem &entry : PathsOfList(list->readAll(), commandLine.nullSeparated)) {
        if (stopped())
            break;
        Append(inputs.items, ItemsOfEntry(std::move(entry), commandLine.extensions, dialogs));
    }
    // The whole list is in memory now, so the file is released; the last owner's QFile destructor
    // closes it.
    inputs.ownStream.reset();
    return QString();
}

} // namespace

std::vector<BatchItem> ListSplitter::add(const QByteArray &bytes)
{
    // Scans from the start of the unfinished bytes. Two separators in a row give no entry. For
    // example, rest "a\n\nb" yields "a" and keeps "b" for the next call.
    rest += bytes;
    std::vector<BatchItem> entries;
    qsizetype start = 0;
    for (qsizetype end; (end = rest.indexOf(separator, start)) >= 0; start = end + 1) {
        if (end > start)
            entries.push_back(ItemFor(rest.mid(start, end - start)));
    }
    // Only the bytes after the last separator stay, waiting to be completed.
    rest.remove(0, start);
    return entries;
}

std::vector<BatchItem> ListSplitter::end()
{
    std::vector<BatchItem> last;
    // The trailing entry had no separator after it. Clearing `rest` makes a second call return
    // nothing.
    if (!rest.isEmpty())
        last.push_back(ItemFor(rest));
    rest.clear();
    return last;
}

std::vector<BatchItem> PathsOfList(const QByteArray &list, bool nullSeparated)
{
    ListSplitter splitter(nullSeparated);
    std::vector<BatchItem> paths = splitter.add(list);
    Append(paths, splitter.end());
    return paths;
}

GatheredInputs GatherInputs(const CommandLine &commandLine, QIODevice *standardInput,
                            Dialogs &dialogs, const std::function<bool()> &stopped)
{
    // One SourceInputs per source, in order. A file list that cannot be read sets the error and
    // ends gathering without adding its source, and a stop ends it before the next source.
    GatheredInputs gathered;
    for (const InputSource &source : commandLine.inputs) {
        if (stopped())
            break;
        SourceInputs inputs;
        if (!source.isFileList)
            inputs.items = ItemsOfEntry({source.path, {}, {}, {}}, commandLine.extensions, dialogs);
        else
            gathered.error = ReadList(source, standardInput, commandLine, dialogs, stopped, inputs);
        if (!gathered.error.isEmpty())
            break;
        gathered.sources.push_back(std::move(inputs));
    }
    return gathered;
}

QString ReadListStream(QIODevice &stream, const CommandLine &commandLine, Dialogs &dialogs,
                       int wake, const std::function<void(BatchItem)> &take)
{
    ListSplitter splitter(commandLine.nullSeparated);
    auto hand = [&](std::vector<BatchItem> entries) {
        for (BatchItem &entry : entries) {
            for (BatchItem &item : ItemsOfEntry(std::move(entry), commandLine.extensions, dialogs))
                take(std::move(item));
        }
    };
    // A device without a descriptor cannot be polled, so whatever it holds now is taken as the
    // whole list.
    const int fd = DescriptorOf(stream);
    if (fd < 0) {
        hand(splitter.add(stream.readAll()));
        hand(splitter.end());
        return QString();
    }
    // Reads in chunks of up to 64 KiB; an entry split across chunks is joined by the splitter.
    std::vector<char> buffer(1 << 16);
    for (;;) {
        // Waits with no timeout on both the list and `wake`.
        pollfd waitFor[] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
        const int ready = ::poll(waitFor, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // The wake descriptor is checked before the list, so a stop wins even when data is ready
        // too. Returning here drops any unfinished entry.
        if (ready > 0 && waitFor[1].revents != 0)
            return QString();
        // If poll failed with anything but EINTR, got is set to -1 and poll's errno is reported
        // below.
        const ssize_t got = ready < 0 ? -1 : ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        // End of the list: the last entry, even without a separator, is handed over after the
        // loop.
        if (got == 0)
            break;
        hand(splitter.add(QByteArray(buffer.data(), got)));
    }
    hand(splitter.end());
    return QString();
}

OutputChoice OutputChoiceOf(const CommandLine &commandLine)
{
    OutputChoice choice;
    // The two choices are always opposite. The folder text gets a trailing '/', and is empty when
    // bitmaps go beside their inputs.
    choice.toFolder = !commandLine.beside;
    choice.besideInput = commandLine.beside;
    choice.folderText =
        commandLine.beside ? QString() : commandLine.outputFolder + QLatin1Char('/');
    return choice;
}

QString FirstPageOf(const QString &path, const CommandLine &commandLine)
{
    // The page base name comes from the intermediate PDF path in the output folder and the page
    // naming. A device writing one file per document gives that file's name; otherwise the name of
    // page 1 is given.
    const QString folder = OutputFolderFor(OutputChoiceOf(commandLine), path);
    const QString baseName =
        PageBaseName(IntermediatePdfPath(folder, path), commandLine.pageNaming);
    const PageDevice device = PageDeviceOf(commandLine);
    return device.onePerDocument ? OutputDocumentName(folder, baseName, device.format)
                                 : OutputPageName(folder, baseName, 1, device.format);
}
