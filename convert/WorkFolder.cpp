#include "WorkFolder.h"

#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"
#include "support/PathHelpers.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString Prefix = QStringLiteral("quorvane-");

} // namespace

bool IsProcessRunning(pid_t pid)
{
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    // A killed program stays a zombie until its parent reaps it, its files already closed.
    QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = status.read(512);
    const qsizetype nameEnd = line.lastIndexOf(')');
    return nameEnd < 0 || line.mid(nameEnd + 2, 1) != "Z";
}

WorkFolder::WorkFolder(const QString &base)
{
    QByteArray name =
        QFile::encodeName(CleanPath(base + QLatin1Char('/') + Prefix + QString::number(::getpid()) +
                                    QStringLiteral("-XXXXXX")));
    if (!::mkdtemp(name.data()))
        throw Failure(Failure::PathNotFound,
                      QStringLiteral("The temporary folder %1 cannot be used: %2")
                          .arg(base, QString::fromLocal8Bit(std::strerror(errno))));
    folder = QFile::decodeName(name);
    lock.emplace(folder);
}

WorkFolder::~WorkFolder()
{
    DeleteFolderTree(folder);
}

void RemoveLeftoverWorkFolders(const QString &base)
{
    // Exactly the names WorkFolder makes, so that no folder of the user's is taken for one.
    static const QRegularExpression ownName(
        QStringLiteral("^quorvane-([0-9]{1,9})-[A-Za-z0-9]{6}$"));
    std::vector<FileSystem::DirectoryEntry> entries;
    try {
        entries = FileSystem::ListDirectory(base);
    } catch (const Failure &) {
        return;
    }
    for (const FileSystem::DirectoryEntry &entry : entries) {
        const QRegularExpressionMatch match = ownName.match(entry.name);
        if (!match.hasMatch() || IsProcessRunning(pid_t(match.captured(1).toInt())))
            continue;
        const QString folder = CleanPath(base + QLatin1Char('/') + entry.name);
        struct stat info;
        if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
            info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700)
            continue;
        // A program of another process namespace may share the temporary folder: its lock
        // shows that the folder is in use.
        const FolderLock lock(folder);
        if (!lock.held())
            continue;
        DeleteFolderTree(folder);
    }
}
