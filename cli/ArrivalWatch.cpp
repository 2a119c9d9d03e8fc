#include "ArrivalWatch.h"

#include "input/SkippedPath.h"
#include "support/Failure.h"
#include "support/FileHelpers.h"
#include "support/FileSystem.h"
#include "support/PathHelpers.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// A close after writing, a move into the folder, and the folder itself going away.
constexpr uint32_t WatchedEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t FolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

qint64 Nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// File systems whose events tell only what this machine writes: NFS, SMB, FUSE (sshfs and
// the like), 9P, Ceph, AFS, Coda, GFS2, OCFS2 and Lustre.
bool IsNetworkFileSystem(const QString &folder)
{
    struct statfs info;
    if (::statfs(QFile::encodeName(folder).constData(), &info) != 0)
        return false;
    constexpr unsigned long Network[] = {0x6969,     0x517B,     0xFF534D42, 0xFE534D42, 0x65735546,
                                         0x01021997, 0x00C36400, 0x5346414F, 0x6B414653, 0x73757245,
                                         0x01161970, 0x7461636F, 0x0BD00BD0};
    return std::find(std::begin(Network), std::end(Network),
                     static_cast<unsigned long>(info.f_type)) != std::end(Network);
}

QString ScanReason(const QString &folder)
{
    const QByteArray poll = qgetenv("QUORVANE_WATCH_POLL");
    if (!poll.isEmpty() && poll != "0")
        return QStringLiteral("QUORVANE_WATCH_POLL is set");
    if (IsNetworkFileSystem(folder))
        return QStringLiteral("a network file system");
    return QString();
}

// True when some process holds the file open for writing: a read lease is refused then. Where
// no lease can be had (another user's file, a network share) nothing is known, and false.
bool OpenForWriting(const QString &path)
{
    // Not blocking: a named pipe must not hold the watch.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A writer opening the file while the lease is held would send its holder SIGIO, which
    // ends a process; SIGURG is ignored unless handled.
    ::fcntl(fd, F_SETSIG, SIGURG);
    const bool leased = ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    const bool refused = !leased && errno == EAGAIN;
    if (leased)
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
    ::close(fd);
    return refused;
}

// Milliseconds since the file last changed by the system's clock; 0 when it seems to lie ahead.
qint64 AgeOf(const FileState &state)
{
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return std::max<qint64>(0, (Nanoseconds(now) - state.changed) / 1000000);
}

} // namespace

std::optional<FileState> StateOf(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    return FileState{status.st_dev,
                     status.st_ino,
                     qint64(status.st_size),
                     Nanoseconds(status.st_mtim),
                     Nanoseconds(status.st_ctim),
                     S_ISREG(status.st_mode)};
}

ArrivalWatch::ArrivalWatch(const QString &folder, const QStringList &patterns,
                           std::chrono::milliseconds settle, QObject *parent)
    : QObject(parent), folder(folder), patterns(patterns), settle(settle), timer(new QTimer(this))
{}

ArrivalWatch::~ArrivalWatch()
{
    notifier.reset();
    if (events >= 0)
        ::close(events);
}

std::chrono::milliseconds ArrivalWatch::scanInterval() const
{
    using namespace std::chrono_literals;
    return std::clamp<std::chrono::milliseconds>(settle, 500ms, 2000ms);
}

QString ArrivalWatch::start()
{
    clock.start();
    whyScan = ScanReason(folder);
    if (whyScan.isEmpty()) {
        events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (events < 0 ||
            ::inotify_add_watch(events, QFile::encodeName(folder).constData(), WatchedEvents) < 0) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR || error == EACCES)
                return QStringLiteral("%1 cannot be watched: %2")
                    .arg(folder, QString::fromLocal8Bit(std::strerror(error)));
            whyScan = QStringLiteral("no file-system events: ") +
                      QString::fromLocal8Bit(std::strerror(error));
        }
    }
    if (!whyScan.isEmpty()) {
        mode = Detection::Scan;
        if (events >= 0)
            ::close(events);
        events = -1;
        if (const QString problem = listFolder(); !problem.isEmpty())
            return problem;
        connect(timer, &QTimer::timeout, this, &ArrivalWatch::scan);
        timer->start(scanInterval());
        offerSettled();
        return QString();
    }
    mode = Detection::Events;
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &ArrivalWatch::offerSettled);
    notifier = std::make_unique<QSocketNotifier>(events, QSocketNotifier::Read);
    connect(notifier.get(), &QSocketNotifier::activated, this, &ArrivalWatch::readEvents);
    // Listed after the watch began, so that nothing arriving in between is missed.
    if (const QString problem = listFolder(); !problem.isEmpty())
        return problem;
    offerSettled();
    return QString();
}

void ArrivalWatch::reconsider(const QString &path)
{
    const QString name = FileNamePart(path);
    candidates.remove(name);
    consider(name, false);
    offerSettled();
}

QString ArrivalWatch::pathOf(const QString &name) const
{
    return folder + QLatin1Char('/') + name;
}

bool ArrivalWatch::takesName(const QString &name) const
{
    if (name.startsWith(QLatin1Char('.')) || name.startsWith(QLatin1Char('~')))
        return false;
    return std::any_of(patterns.cbegin(), patterns.cend(),
                       [&name](const QString &pattern) { return MatchesPattern(name, pattern); });
}

QString ArrivalWatch::listFolder(QSet<QString> *present)
{
    std::vector<FileSystem::DirectoryEntry> entries;
    try {
        entries = ListFileEntries(folder, patterns);
    } catch (const Failure &failure) {
        return failure.description();
    }
    for (const FileSystem::DirectoryEntry &entry : entries) {
        if (!entry.nameDecodes()) {
            if (takesName(entry.name) && !told.contains(entry.name)) {
                told.insert(entry.name);
                Q_EMIT passedOver(pathOf(entry.name), SkipReason::NameCannotBeHandled);
            }
            continue;
        }
        if (present)
            present->insert(entry.name);
        consider(entry.name, false);
    }
    return QString();
}

void ArrivalWatch::readEvents()
{
    alignas(inotify_event) char buffer[16384];
    bool overflowed = false;
    bool gone = false;
    for (;;) {
        const ssize_t length = ::read(events, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (const char *at = buffer; at < buffer + length;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            at += sizeof(inotify_event) + event->len;
            if (event->mask & IN_Q_OVERFLOW)
                overflowed = true;
            if (event->mask & FolderGone)
                gone = true;
            if (event->len == 0 || (event->mask & IN_ISDIR))
                continue;
            const FileSystem::DecodedName decoded = FileSystem::DecodeName(event->name);
            const QString &name = decoded.text;
            if (!decoded.decodes) {
                if (takesName(name) && !told.contains(name)) {
                    told.insert(name);
                    Q_EMIT passedOver(pathOf(name), SkipReason::NameCannotBeHandled);
                }
                continue;
            }
            consider(name, event->mask & IN_MOVED_TO);
        }
    }
    if (gone) {
        notifier->setEnabled(false);
        timer->stop();
        Q_EMIT folderLost(QStringLiteral("%1 was removed, moved or unmounted").arg(folder));
        return;
    }
    // Events were lost: the folder itself says what is there.
    if (overflowed)
        listFolder();
    offerSettled();
}

void ArrivalWatch::scan()
{
    QSet<QString> present;
    if (const QString problem = listFolder(&present); !problem.isEmpty()) {
        timer->stop();
        Q_EMIT folderLost(problem);
        return;
    }
    candidates.removeIf([&present](const QHash<QString, Candidate>::iterator &candidate) {
        return !present.contains(candidate.key());
    });
    offerSettled();
}

void ArrivalWatch::consider(const QString &name, bool movedIn)
{
    if (!takesName(name))
        return;
    const std::optional<FileState> state = StateOf(pathOf(name));
    if (!state || !state->regular) {
        candidates.remove(name);
        return;
    }
    const auto known = candidates.constFind(name);
    if (known != candidates.cend() && known->state == *state && !movedIn)
        return;
    const qint64 now = clock.elapsed();
    const qint64 settleMs = settle.count();
    // A move is whole at once. A local file system's change time comes from this machine's
    // clock and can say how long the file has been quiet; a share's comes from another's.
    qint64 quietFor = 0;
    if (movedIn)
        quietFor = settleMs;
    else if (mode == Detection::Events)
        quietFor = std::min(AgeOf(*state), settleMs);
    candidates.insert(name, {*state, now - quietFor, false});
}

void ArrivalWatch::offerSettled()
{
    const qint64 now = clock.elapsed();
    std::vector<std::pair<QString, FileState>> due; // names and the states they settled in
    qint64 nextCheck = -1;
    for (auto candidate = candidates.begin(); candidate != candidates.end();) {
        if (candidate->offered) {
            ++candidate;
            continue;
        }
        const QString path = pathOf(candidate.key());
        const std::optional<FileState> state = StateOf(path);
        if (!state || !state->regular) {
            candidate = candidates.erase(candidate);
            continue;
        }
        if (*state != candidate->state) {
            candidate->state = *state;
            candidate->since = now;
        }
        const qint64 left = candidate->since + settle.count() - now;
        if (left > 0) {
            nextCheck = nextCheck < 0 ? left : std::min(nextCheck, left);
        } else if (OpenForWriting(path)) {
            // Its writer's close brings an event; a scan looks again anyway.
            candidate->since = now;
        } else {
            due.emplace_back(candidate.key(), *state);
        }
        ++candidate;
    }
    std::sort(due.begin(), due.end(),
              [](const auto &a, const auto &b) { return FileSystem::NameLess(a.first, b.first); });
    for (const auto &[name, state] : due) {
        // A scan sees the file again until it is moved away: it is offered once per version.
        if (mode == Detection::Scan)
            candidates[name].offered = true;
        else
            candidates.remove(name);
    }
    if (mode == Detection::Events) {
        if (nextCheck >= 0)
            timer->start(std::chrono::milliseconds(nextCheck));
        else
            timer->stop();
    }
    for (const auto &[name, state] : due)
        Q_EMIT arrived(pathOf(name), state);
}
