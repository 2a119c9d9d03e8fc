#include "SystemLimits.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// The number after `key` in a /proc status text, e.g. "Threads:\t3"; -1 when it is not there.
long StatusField(const QByteArray &status, const QByteArray &key)
{
    const qsizetype at = status.indexOf('\n' + key);
    if (at < 0)
        return -1;
    const qsizetype start = at + 1 + key.size();
    const qsizetype end = status.indexOf('\n', start);
    bool valid = false;
    const long value =
        status.mid(start, end - start).simplified().split(' ').value(0).toLong(&valid);
    return valid ? value : -1;
}

// The tasks that count against the process limit of the real user: every thread of every
// process whose real user is ours.
long UserTasks()
{
    const long uid = long(::getuid());
    long tasks = 0;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!entry.front().isDigit())
            continue;
        QFile file(QStringLiteral("/proc/") + entry + QStringLiteral("/status"));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray status = file.readAll();
        if (StatusField(status, "Uid:") == uid)
            tasks += std::max(StatusField(status, "Threads:"), 1L);
    }
    return tasks;
}

long OpenDescriptors()
{
    DIR *folder = ::opendir("/proc/self/fd");
    if (!folder)
        return 0;
    long open = 0;
    while (const dirent *entry = ::readdir(folder))
        open += entry->d_name[0] != '.';
    ::closedir(folder);
    // The listing's own descriptor was among them.
    return open - 1;
}

} // namespace

namespace SystemLimits {

void RaiseOpenFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

long FreeDescriptors()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    return std::max(long(limit.rlim_cur) - OpenDescriptors(), 0L);
}

long FreeProcesses()
{
    struct rlimit limit;
    // The system does not hold the superuser to the limit.
    if (::getuid() == 0 || ::getrlimit(RLIMIT_NPROC, &limit) != 0 ||
        limit.rlim_cur == RLIM_INFINITY)
        return -1;
    return std::max(long(limit.rlim_cur) - UserTasks(), 0L);
}

int DescriptorShortage(int needed)
{
    std::vector<int> taken;
    int error = 0;
    while (int(taken.size()) < needed) {
        const int fd = ::eventfd(0, EFD_CLOEXEC);
        if (fd < 0) {
            error = errno;
            break;
        }
        taken.push_back(fd);
    }
    for (const int fd : taken)
        ::close(fd);
    return error == EMFILE || error == ENFILE ? error : 0;
}

} // namespace SystemLimits
