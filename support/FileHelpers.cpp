/*
 * Thin helpers over FileSystem and FileTransfer for name matching, listings, paths, deletion,
 * folder locking and small writes. Wildcard patterns become regular expressions once per call, and
 * listings are filtered from FileSystem::ListDirectory's sorted entries, so they keep its order.
 * The deleting helpers catch Failure themselves, while the listing and writing helpers let it
 * reach the caller.
 */
#include "FileHelpers.h"

#include "Failure.h"
#include "FileSystem.h"
#include "PathHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

bool IsFolder(const QString &path)
{
    return FileSystem::FolderExists(path);
}

bool IsExistingFile(const QString &path)
{
    return FileSystem::FileExists(path);
}

bool FileExistsByDate(const QString &path)
{
    return FileSystem::FileExists(path);
}

namespace {

QRegularExpression PatternExpression(const QString &pattern)
{
    // Both catch-all forms get an expression that matches any name, the empty one included, so
    // "*.*" also takes names without a dot.
    if (pattern == QLatin1String("*") || pattern == QLatin1String("*.*"))
        return QRegularExpression(QStringLiteral(".*"),
                                  QRegularExpression::DotMatchesEverythingOption);
    // wildcardToRegularExpression anchors the expression, so "*.ps" must match the whole name:
    // "a.ps" matches, and "a.ps.bak" does not.
    return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                              QRegularExpression::CaseInsensitiveOption);
}

} // namespace

bool MatchesPattern(const QString &name, const QString &pattern)
{
    return PatternExpression(pattern).match(name).hasMatch();
}

std::vector<FileSystem::DirectoryEntry> ListFileEntries(const QString &folder,
                                                        const QStringList &patterns, bool othersToo)
{
    // The patterns are compiled once, before the loop, rather than once for each entry.
    std::vector<QRegularExpression> expressions;
    for (const QString &pattern : patterns)
        expressions.push_back(PatternExpression(pattern));
    std::vector<FileSystem::DirectoryEntry> files;
    for (FileSystem::DirectoryEntry &entry : FileSystem::ListDirectory(folder)) {
        // A folder is never wanted. With othersToo, a link whose target stat could not read stays
        // Other and is kept.
        const bool wanted = entry.kind == FileSystem::EntryKind::File ||
                            (othersToo && entry.kind == FileSystem::EntryKind::Other);
        if (wanted && std::any_of(expressions.cbegin(), expressions.cend(),
                                  [&entry](const QRegularExpression &expression) {
                                      return expression.match(entry.name).hasMatch();
                                  }))
            files.push_back(std::move(entry));
    }
    return files;
}

QStringList ListFiles(const QString &folder, const QString &pattern)
{
    QStringList names;
    for (const FileSystem::DirectoryEntry &entry : ListFileEntries(folder, {pattern}))
        names.append(entry.name);
    return names;
}

bool NameCannotBeHandled(const QString &path)
{
    // A name that exists on disk despite containing U+FFFD is still treated as one that can be
    // handled.
    return path.contains(QChar::ReplacementCharacter) && !QFileInfo::exists(path);
}

QString AbsolutePath(const QString &path)
{
    return QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

QString TemporaryFolder()
{
    const QString variable = qEnvironmentVariable("TMPDIR");
    // Absolute: the scripts run with the work folder as their current folder.
    return AbsolutePath(variable.isEmpty() ? QStringLiteral("/tmp") : variable);
}

int ReadingError(const QString &path)
{
    // The descriptor is only opened to test the permission and is closed at once; errno is read
    // before close can change it.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

void DeleteFileSafe(const QString &path)
{
    // A plain remove is tried first. Only when it fails does ForceDeleteFile run, and its Failure
    // is swallowed.
    if (QFile::remove(path))
        return;
    try {
        ForceDeleteFile(path);
    } catch (const Failure &) {
        // A file that is not there, or cannot go, is no concern of the caller's.
    }
}

void ForceDeleteFile(const QString &path)
{
    FileSystem::DeleteFile(path);
}

FolderLock::FolderLock(const QString &folder)
{
    // O_NOFOLLOW makes open fail on a link, so the lock is taken only on the folder itself. When
    // the open fails, the lock is simply not held and heldElsewhere stays false.
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    // LOCK_NB makes flock return at once instead of waiting. Only EWOULDBLOCK counts as held
    // elsewhere; any other error just leaves the lock not held.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        elsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return;
    }
    descriptor = fd;
}

FolderLock::~FolderLock()
{
    if (descriptor >= 0)
        ::close(descriptor);
}

void DeleteFolderTree(const QString &path)
{
    // A missing folder returns quietly, so only failures during removal reach the swallowed catch.
    if (!FileSystem::FolderExists(path))
        return;
    try {
        FileSystem::DeleteFolder(path);
    } catch (const Failure &) {
        // What cannot be removed stays; the caller goes on either way.
    }
}

void WriteTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    // The short-circuit order means a failed open skips the write, and errorString then reports
    // whichever step failed first.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write((text + QLatin1Char('\n')).toUtf8()) < 0 || !file.flush())
        throw Failure(Failure::PathFileAccessError,
                      QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}
