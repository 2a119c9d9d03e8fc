#include "GhostscriptChild.h"

#include "GroupGuard.h"

#include "support/SystemLimits.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A bitmap file cannot state a size of 4 GiB or more.
constexpr rlim_t MaxFileSize = 0xFFFFFFFFull;

// Runs in the child between fork and exec: only async-signal-safe calls.
void LowerLimit(int resource, rlim_t limit)
{
    struct rlimit current;
    if (::getrlimit(resource, &current) != 0)
        return;
    current.rlim_cur = std::min(current.rlim_cur, limit);
    current.rlim_max = std::min(current.rlim_max, limit);
    ::setrlimit(resource, &current);
}

void PrepareChild(int guardChannel, rlim_t addressSpace)
{
    ::setpgid(0, 0);
    // The program may ignore a broken pipe; Ghostscript gets the usual handling.
    struct sigaction usual = {};
    usual.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &usual, nullptr);
    // Listed before the child can start anything, so no moment is left in which the program
    // could die and leave the group running.
    GroupGuard::ListOwnGroup(guardChannel);
    LowerLimit(RLIMIT_FSIZE, MaxFileSize);
    LowerLimit(RLIMIT_AS, addressSpace);
    // Pipes of other conversions running at the same time must not leak into this one.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

// What starting a Ghostscript takes at once: the pipes for its output and for telling its start,
// standard input and the process's own descriptor.
constexpr int StartDescriptors = 6;

} // namespace

namespace GhostscriptChild {

void Prepare(QProcess &process, const QString &folder, const QString &temporaryFolder,
             qint64 memoryLimit)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GS_OPTIONS"));
    environment.insert(QStringLiteral("TMPDIR"), temporaryFolder);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    const int guardChannel = GroupGuard::Channel();
    const rlim_t addressSpace = rlim_t(memoryLimit);
    process.setChildProcessModifier(
        [guardChannel, addressSpace] { PrepareChild(guardChannel, addressSpace); });
}

int StartError()
{
    if (const int error = GroupGuard::Ready())
        return error;
    return SystemLimits::DescriptorShortage(StartDescriptors);
}

pid_t GroupOf(const QProcess &process)
{
    const pid_t group = pid_t(process.processId());
    ::setpgid(group, group);
    return group;
}

// Qt reports a failed start as text only, which ends with the system's message for the errno;
// when it could not make a pipe, it names a wrong one, so a shortage of descriptors is looked
// for first.
int StartErrno(const QProcess &process)
{
    if (const int shortage = SystemLimits::DescriptorShortage(StartDescriptors))
        return shortage;
    const QString message = process.errorString();
    for (const int error : {EMFILE, ENFILE, EAGAIN, ENOMEM, ENOENT, EACCES, EPERM, ENOEXEC}) {
        if (message.contains(QString::fromLocal8Bit(std::strerror(error))))
            return error;
    }
    return 0;
}

LaunchFailure StartFailure(const QProcess &process)
{
    return LaunchFailureFor(StartErrno(process));
}

void KillGroup(QProcess &process, pid_t group)
{
    // The process is not reaped while it still counts as running, so its group id cannot have
    // been handed to anyone else.
    if (process.state() == QProcess::NotRunning)
        return;
    if (group <= 0 || ::kill(-group, SIGKILL) != 0)
        process.kill();
}

void KillGroupLeftBehind(pid_t group)
{
    // A group's id is not given to another process while anything in the group lives; with
    // nothing left, the call finds no one.
    if (group > 0)
        ::kill(-group, SIGKILL);
}

} // namespace GhostscriptChild
