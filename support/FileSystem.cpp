/*
 * Implements the FileSystem operations on POSIX calls. ListDirectory reads a folder, decodes each
 * name as UTF-8 and finds each entry's kind, following links, before sorting by NameLess. The
 * existence, attribute and delete calls build on stat and lstat. DeleteFolder and CopyFolder
 * recurse through ListDirectory and join each entry's decoded name to its folder.
 */
#include "FileSystem.h"

#include "Failure.h"
#include "FileTransfer.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileSystem {

namespace {

QByteArray Encoded(const QString &path)
{
    return QFile::encodeName(path);
}

bool Stat(const QString &path, struct stat &info)
{
    // stat follows links, so a link to a folder counts as a folder here. LinkStat describes the
    // link itself.
    return ::stat(Encoded(path).constData(), &info) == 0;
}

bool LinkStat(const QString &path, struct stat &info)
{
    return ::lstat(Encoded(path).constData(), &info) == 0;
}

EntryKind KindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    return EntryKind::Other;
}

QString Joined(const QString &folder, const QString &name)
{
    // Avoids a doubled slash when the folder already ends in one, as "/" does: "/" and "tmp" give
    // "/tmp".
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

class DirectoryHandle
{
public:
    // The constructor throws through FailFromErrno when opendir fails, so no object ever holds a
    // null handle for the destructor to close.
    explicit DirectoryHandle(const QString &folder) : handle(::opendir(Encoded(folder).constData()))
    {
        if (!handle)
            FailFromErrno(errno, QStringLiteral("Cannot open the folder"), folder);
    }
    ~DirectoryHandle() { ::closedir(handle); }
    DirectoryHandle(const DirectoryHandle &) = delete;
    DirectoryHandle &operator=(const DirectoryHandle &) = delete;
    DIR *get() const { return handle; }

private:
    DIR *handle;
};

} // namespace

bool NameLess(const QString &a, const QString &b)
{
    const int folded = a.compare(b, Qt::CaseInsensitive);
    // Case-folded order comes first, and exact order breaks ties. "B" and "b" fold equal, and
    // since 'B' < 'b' in code units, "B" sorts before "b", while "a" sorts before both.
    return folded != 0 ? folded < 0 : a < b;
}

DecodedName DecodeName(QByteArrayView bytes)
{
    // Stateless, so that a sequence cut short at the end is an error and not kept for later; a
    // byte order mark that begins a name is part of it.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    // decodes starts true and is then set from the decoder's error state after the whole name has
    // been converted.
    DecodedName name{decoder(bytes), true};
    name.decodes = !decoder.hasError();
    return name;
}

std::vector<DirectoryEntry> ListDirectory(const QString &folder)
{
    DirectoryHandle directory(folder);
    const int folderFd = ::dirfd(directory.get());
    std::vector<DirectoryEntry> entries;
    while (const dirent *item = ::readdir(directory.get())) {
        const QByteArrayView rawName(item->d_name);
        // Both self and parent entries are dropped, so recursive callers never walk back up or
        // loop on the same folder.
        if (rawName == "." || rawName == "..")
            continue;
        DirectoryEntry entry;
        const DecodedName name = DecodeName(rawName);
        entry.name = name.text;
        // The raw bytes are kept only for names that fail to decode, which is what nameDecodes()
        // tests.
        if (!name.decodes)
            entry.undecodedName = rawName.toByteArray();
        // A regular file needs no stat call. Folders, links and unknown types are stat'ed through
        // the folder's descriptor, following links.
        if (item->d_type == DT_REG) {
            entry.kind = EntryKind::File;
        } else if (item->d_type == DT_DIR || item->d_type == DT_LNK || item->d_type == DT_UNKNOWN) {
            struct stat info;
            // When fstatat fails, as for a link that leads nowhere, the entry keeps its default
            // kind Other and device and inode stay 0.
            if (::fstatat(folderFd, item->d_name, &info, 0) == 0) {
                entry.kind = KindOf(info.st_mode);
                entry.device = info.st_dev;
                entry.inode = info.st_ino;
            }
        }
        entries.push_back(std::move(entry));
    }
    // Sorting happens after all entries are read, because readdir returns them in no set order.
    std::sort(entries.begin(), entries.end(), [](const DirectoryEntry &a, const DirectoryEntry &b) {
        return NameLess(a.name, b.name);
    });
    return entries;
}

bool FolderExists(const QString &path)
{
    struct stat info;
    // An empty path is rejected before stat, so it never stands for the current folder.
    return !path.isEmpty() && Stat(path, info) && S_ISDIR(info.st_mode);
}

bool FileExists(const QString &path)
{
    struct stat info;
    return !path.isEmpty() && Stat(path, info) && S_ISREG(info.st_mode);
}

int Attributes(const QString &path)
{
    struct stat info;
    if (!LinkStat(path, info))
        FailFromErrno(errno, QStringLiteral("Cannot read the attributes of"), path);
    int attributes = 0;
    // A link gets Alias, and then stat re-reads info for its target, so the folder and file bits
    // describe where the link leads.
    if (S_ISLNK(info.st_mode)) {
        attributes |= Alias;
        Stat(path, info);
    }
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.startsWith(QLatin1Char('.')))
        attributes |= Hidden;
    // ReadOnly comes from access() for the current user, not from the permission bits alone.
    if (::access(Encoded(path).constData(), W_OK) != 0)
        attributes |= ReadOnly;
    if (S_ISDIR(info.st_mode))
        attributes |= Directory;
    else if (S_ISREG(info.st_mode))
        attributes |= Archive;
    return attributes;
}

void DeleteFile(const QString &path)
{
    struct stat info;
    // lstat is used so that a link to a folder is unlinked as a link, while a real folder is
    // refused with PathFileAccessError.
    if (LinkStat(path, info) && S_ISDIR(info.st_mode))
        throw Failure(Failure::PathFileAccessError,
                      QStringLiteral("Cannot delete %1: it is a folder").arg(path));
    if (::unlink(Encoded(path).constData()) != 0)
        FailFromErrno(errno, QStringLiteral("Cannot delete"), path);
}

namespace {

// Removes what it can below and including `path`; returns the errno of the first failure.
int RemoveTree(const QString &path)
{
    struct stat info;
    if (!LinkStat(path, info))
        return errno;
    // Anything that is not a real folder, links included, is unlinked rather than entered, so
    // removal never follows a link out of the tree.
    if (!S_ISDIR(info.st_mode))
        return ::unlink(Encoded(path).constData()) == 0 ? 0 : errno;
    // A folder without write or search permission could not be emptied.
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        ::chmod(Encoded(path).constData(), info.st_mode | S_IRWXU);
    // Removal goes on after an error, so as much as possible is removed, but only the first error
    // number is reported.
    int firstError = 0;
    try {
        for (const DirectoryEntry &entry : ListDirectory(path)) {
            const int error = RemoveTree(Joined(path, entry.name));
            if (firstError == 0)
                firstError = error;
        }
    } catch (const Failure &) {
        // An unreadable folder is reported as EACCES, and rmdir is still tried below.
        firstError = EACCES;
    }
    // rmdir runs last, once the folder has been emptied, and its error counts only when nothing
    // failed earlier.
    if (::rmdir(Encoded(path).constData()) != 0 && firstError == 0)
        firstError = errno;
    return firstError;
}

} // namespace

void DeleteFolder(const QString &path)
{
    struct stat info;
    // lstat makes a link given as the path count as not a folder, so PathNotFound is thrown and
    // the link's target is never touched.
    if (!LinkStat(path, info) || !S_ISDIR(info.st_mode))
        throw Failure(Failure::PathNotFound, QStringLiteral("Path not found: %1").arg(path));
    if (const int error = RemoveTree(path))
        FailFromErrno(error, QStringLiteral("Cannot delete the folder"), path);
}

void CopyFolder(const QString &source, const QString &destination)
{
    if (!FolderExists(source))
        throw Failure(Failure::PathNotFound, QStringLiteral("Path not found: %1").arg(source));
    // An existing destination is reused, and files in it with the same names are replaced by
    // CopyFileReplacing.
    if (::mkdir(Encoded(destination).constData(), 0700) != 0 && errno != EEXIST)
        FailFromErrno(errno, QStringLiteral("Cannot create the folder"), destination);
    for (const DirectoryEntry &entry : ListDirectory(source)) {
        const QString from = Joined(source, entry.name);
        const QString to = Joined(destination, entry.name);
        // Entries of kind Other, such as FIFOs, devices or links that lead nowhere, are skipped.
        if (entry.kind == EntryKind::Folder) {
            CopyFolder(from, to);
        } else if (entry.kind == EntryKind::File) {
            CopyFileReplacing(from, to);
        }
    }
}

} // namespace FileSystem
