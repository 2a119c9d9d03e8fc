#include "PagePlacement.h"

#include "WorkFolder.h"
#include "support/FileTransfer.h"

#include "support/Failure.h"
#include "support/FileSystem.h"
#include "support/PathHelpers.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

const QString Prefix = QStringLiteral(".quorvane-");

// Exactly the names placements make: a temporary page carries the tag of its name lock, the id
// of its program and a random part; a lock file carries the tag.
const QRegularExpression
    TemporaryName(QStringLiteral("^\\.quorvane-([0-9a-f]{12})-([0-9]{10})-[0-9a-z]{6}$"));
const QRegularExpression LockName(QStringLiteral("^\\.quorvane-([0-9a-f]{12})\\.lock$"));

// A short digest of the base name keeps every name short whatever the base name's length. The
// name is case-folded, as a folder may not tell letter cases apart; two names of one tag only
// wait for each other.
QString TagOf(const QString &baseName)
{
    return QString::fromLatin1(QCryptographicHash::hash(QFile::encodeName(baseName.toCaseFolded()),
                                                        QCryptographicHash::Sha256)
                                   .toHex()
                                   .left(12));
}

QString NewTemporaryName(const QString &tag)
{
    static const char Characters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString random;
    for (int i = 0; i < 6; ++i)
        random += QLatin1Char(Characters[QRandomGenerator::global()->bounded(36)]);
    return Prefix + tag + QStringLiteral("-%1-").arg(qint64(::getpid()), 10, 10, QLatin1Char('0')) +
           random;
}

QString LockPathFor(const QString &folder, const QString &tag)
{
    return CleanPath(folder + QLatin1Char('/') + Prefix + tag + QStringLiteral(".lock"));
}

enum class Lock { Held, Busy, NotPossible };

// Locks the file at `path`, made when missing, through `fd`. The lock belongs to the open file,
// so it also keeps out other threads of this program, and it works on network folders, where
// locks on folders do not. A holder removes the file before it lets go, so the lock counts only
// while the locked file is still the one at `path`. Throws a Failure when the file cannot be
// opened.
Lock TryLock(const QString &path, int &fd)
{
    const QByteArray name = QFile::encodeName(path);
    for (;;) {
        fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            FailFromErrno(errno, QStringLiteral("Cannot lock"), path);
        struct flock whole = {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &whole) != 0) {
            const int error = errno;
            ::close(fd);
            fd = -1;
            if (error == EAGAIN || error == EACCES)
                return Lock::Busy;
            if (error == ENOLCK || error == EINVAL || error == EOPNOTSUPP) {
                // Nobody can lock here, so nobody uses the file.
                ::unlink(name.constData());
                return Lock::NotPossible;
            }
            FailFromErrno(error, QStringLiteral("Cannot lock"), path);
        }
        struct stat locked;
        struct stat now;
        if (::fstat(fd, &locked) != 0 || !S_ISREG(locked.st_mode)) {
            ::close(fd);
            fd = -1;
            throw Failure(Failure::PathFileAccessError,
                          QStringLiteral("Cannot lock %1: not a regular file").arg(path));
        }
        if (::lstat(name.constData(), &now) == 0 && locked.st_dev == now.st_dev &&
            locked.st_ino == now.st_ino)
            return Lock::Held;
        ::close(fd);
    }
}

void Unlock(const QString &path, int fd)
{
    ::unlink(QFile::encodeName(path).constData());
    ::close(fd);
}

// A regular file of this user's, never followed through a link.
bool IsUsersFile(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid == ::geteuid();
}

// How a page took its name.
enum class Swap {
    Fresh,     // no file had the name
    Exchanged, // the file that had it now has the page's temporary name
    Replaced,  // the file that had it is gone: the file system cannot exchange names
};

// Gives the page at `temporary` the name `target`. Throws a Failure.
Swap PutInPlace(const QString &temporary, const QString &target)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    struct stat info;
    bool fresh = ::lstat(to.constData(), &info) != 0;
    if (!fresh) {
        // A folder of the page's name is the user's, never exchanged for a page.
        if (S_ISDIR(info.st_mode))
            FailFromErrno(EISDIR, QStringLiteral("Cannot move %1 to").arg(temporary), target);
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
            return Swap::Exchanged;
        fresh = errno == ENOENT;
        if (!fresh && errno != EINVAL && errno != ENOSYS)
            FailFromErrno(errno, QStringLiteral("Cannot move %1 to").arg(temporary), target);
    }
    if (std::rename(from.constData(), to.constData()) != 0)
        FailFromErrno(errno, QStringLiteral("Cannot move %1 to").arg(temporary), target);
    return fresh ? Swap::Fresh : Swap::Replaced;
}

// Undoes PutInPlace as far as it can: the page takes its temporary name again and the file it
// replaced its own.
void TakeBack(const QString &temporary, const QString &target, Swap swap)
{
    const QByteArray from = QFile::encodeName(temporary);
    const QByteArray to = QFile::encodeName(target);
    if (swap == Swap::Exchanged)
        ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE);
    else if (swap == Swap::Fresh)
        ::renameat2(AT_FDCWD, to.constData(), AT_FDCWD, from.constData(), RENAME_NOREPLACE);
}

} // namespace

PagePlacement::PagePlacement(QString folder, const QString &baseName,
                             const std::function<bool()> &stopped)
    : folder(std::move(folder)), tag(TagOf(baseName))
{
    // Another placement of the name takes as long as moving its pages in; asking often at
    // first keeps a short one from costing much. Meanwhile the thread's events go on, so that a
    // window stays alive and can stop the wait.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        switch (TryLock(lockPath(), lock)) {
        case Lock::Held:
        case Lock::NotPossible:
            held = true;
            return;
        case Lock::Busy:
            break;
        }
        if (stopped())
            return;
        QEventLoop waiting;
        QTimer::singleShot(pause, &waiting, &QEventLoop::quit);
        waiting.exec();
        pause = std::min(pause * 2, std::chrono::milliseconds(100));
    }
}

PagePlacement::~PagePlacement()
{
    for (const QString &path : std::as_const(movedIn))
        ::unlink(QFile::encodeName(path).constData());
    if (lock >= 0)
        Unlock(lockPath(), lock);
}

QString PagePlacement::lockPath() const
{
    return LockPathFor(folder, tag);
}

void PagePlacement::moveIn(const QString &page)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temporary = CleanPath(folder + QLatin1Char('/') + NewTemporaryName(tag));
        if (MoveToNewName(page, temporary)) {
            movedIn.append(temporary);
            return;
        }
    }
    FailFromErrno(EEXIST, QStringLiteral("Cannot write beside"), folder);
}

void PagePlacement::place(const QStringList &targets)
{
    // Each page trades names with the file it replaces, which waits under the page's temporary
    // name until every page is in: a page that cannot be placed then puts back the ones placed
    // before it, and the folder keeps the earlier set.
    std::vector<Swap> swaps(std::size_t(movedIn.size()), Swap::Replaced);
    qsizetype k = movedIn.size();
    try {
        while (k > 0) {
            --k;
            swaps[std::size_t(k)] = PutInPlace(movedIn.at(k), targets.at(k));
        }
    } catch (const Failure &) {
        for (qsizetype placed = k + 1; placed < movedIn.size(); ++placed)
            TakeBack(movedIn.at(placed), targets.at(placed), swaps[std::size_t(placed)]);
        throw;
    }
    for (const QString &path : std::as_const(movedIn))
        ::unlink(QFile::encodeName(path).constData());
    movedIn.clear();
}

void RemoveLeftoverPlacements(const QString &folder)
{
    std::vector<FileSystem::DirectoryEntry> entries;
    try {
        entries = FileSystem::ListDirectory(folder);
    } catch (const Failure &) {
        return;
    }
    // By tag: the temporary pages of programs that are gone.
    QMap<QString, QStringList> leftovers;
    for (const FileSystem::DirectoryEntry &entry : entries) {
        const QString path = CleanPath(folder + QLatin1Char('/') + entry.name);
        if (const QRegularExpressionMatch match = TemporaryName.match(entry.name);
            match.hasMatch()) {
            const qint64 pid = match.captured(2).toLongLong();
            if (pid > 0 && pid <= std::numeric_limits<pid_t>::max() &&
                !IsProcessRunning(pid_t(pid)) && IsUsersFile(path))
                leftovers[match.captured(1)].append(path);
        } else if (const QRegularExpressionMatch lock = LockName.match(entry.name);
                   lock.hasMatch() && IsUsersFile(path)) {
            leftovers[lock.captured(1)];
        }
    }
    for (auto it = leftovers.cbegin(); it != leftovers.cend(); ++it) {
        // A program elsewhere that places this name holds its lock.
        const QString lockPath = LockPathFor(folder, it.key());
        int fd = -1;
        try {
            if (TryLock(lockPath, fd) != Lock::Held)
                continue;
        } catch (const Failure &) {
            continue;
        }
        for (const QString &path : it.value())
            ::unlink(QFile::encodeName(path).constData());
        Unlock(lockPath, fd);
    }
}
