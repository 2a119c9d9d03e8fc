#include "GroupGuard.h"

#include <QSocketNotifier>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

struct Message
{
    pid_t group;
    bool listed;
};

constexpr int MaxGroups = 4096;

// The guard itself, in the forked child: only async-signal-safe calls, as the program that
// forked it may have had other threads.
[[noreturn]] void Guard(int channel)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE})
        ::sigaction(signal, &ignore, nullptr);
    // A terminal's Ctrl+C goes to the program's group; the program stops its conversions itself.
    ::setpgid(0, 0);
    // So that the user can tell it from the program in a list of processes.
    ::prctl(PR_SET_NAME, "quorvane-guard");
    if (channel > 0)
        ::close_range(0, unsigned(channel) - 1, 0);
    ::close_range(unsigned(channel) + 1, ~0U, 0);

    pid_t groups[MaxGroups];
    int count = 0;
    for (;;) {
        Message message;
        const ssize_t received = ::recv(channel, &message, sizeof message, 0);
        if (received == 0)
            break;
        if (received < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (received != sizeof message || message.group <= 1)
            continue;
        int i = 0;
        while (i < count && groups[i] != message.group)
            ++i;
        // A group is told both by its child and by the program.
        if (message.listed && i == count && count < MaxGroups)
            groups[count++] = message.group;
        else if (!message.listed && i < count)
            groups[i] = groups[--count];
    }
    for (int i = 0; i < count; ++i)
        ::kill(-groups[i], SIGKILL);
    ::_exit(0);
}

bool SendTo(int channel, pid_t group, bool listed)
{
    if (channel < 0)
        return false;
    const Message message{group, listed};
    // MSG_NOSIGNAL: a guard that is gone must not kill the sender.
    for (;;) {
        if (::send(channel, &message, sizeof message, MSG_NOSIGNAL) == ssize_t(sizeof message))
            return true;
        if (errno != EINTR)
            return false;
    }
}

// The program's side: the guard in hand, the groups it must hold, and the groups ended because
// no guard could hold them. Shared by every thread.
class Keeper
{
public:
    static Keeper &instance()
    {
        static Keeper keeper;
        return keeper;
    }

    int channel() const { return fixedChannel.load(); }

    int ready()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return guardRunning();
    }

    bool list(pid_t group)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        inHand.push_back(group);
        if (SendTo(fixedChannel, group, true))
            return true;
        // Lists every group in hand, this one too, with a new guard, or ends them all.
        guardRunning();
        return std::ranges::find(inHand, group) != inHand.end();
    }

    int unlist(pid_t group)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto ended = std::ranges::find(endedUnguarded, group, &EndedGroup::first);
        if (ended != endedUnguarded.end()) {
            const int error = ended->second;
            endedUnguarded.erase(ended);
            return error;
        }
        std::erase(inHand, group);
        if (!SendTo(fixedChannel, group, false))
            guardRunning();
        return 0;
    }

private:
    using EndedGroup = std::pair<pid_t, int>;

    // Starts a guard where none runs; else the error that kept one from starting, the groups in
    // hand then ended.
    int guardRunning()
    {
        if (guard > 0 && guardAlive())
            return 0;
        if (guard > 0) {
            // One that cannot be reached is as good as gone; either way it is reaped.
            ::kill(guard, SIGKILL);
            ::waitpid(guard, nullptr, 0);
            guard = -1;
        }
        if (const int error = startGuard()) {
            for (const pid_t group : inHand) {
                ::kill(-group, SIGKILL);
                endedUnguarded.emplace_back(group, error);
            }
            inHand.clear();
            return error;
        }
        for (const pid_t group : inHand)
            SendTo(fixedChannel, group, true);
        return 0;
    }

    // The guard never writes: its connection turns readable only when it has ended.
    bool guardAlive() const
    {
        char byte;
        return ::recv(fixedChannel, &byte, 1, MSG_PEEK | MSG_DONTWAIT) < 0 && errno == EAGAIN;
    }

    int startGuard()
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
            return errno;
        const pid_t started = ::fork();
        if (started == 0) {
            ::close(ends[0]);
            Guard(ends[1]);
        }
        const int error = errno;
        ::close(ends[1]);
        if (started < 0) {
            ::close(ends[0]);
            return error;
        }
        if (fixedChannel < 0) {
            fixedChannel = ends[0];
        } else {
            ::dup3(ends[0], fixedChannel, O_CLOEXEC);
            ::close(ends[0]);
        }
        guard = started;
        return 0;
    }

    std::mutex mutex;
    std::atomic<int> fixedChannel{-1};
    pid_t guard = -1;
    std::vector<pid_t> inHand;
    std::vector<EndedGroup> endedUnguarded;
};

} // namespace

namespace GroupGuard {

int Ready()
{
    return Keeper::instance().ready();
}

int Channel()
{
    return Keeper::instance().channel();
}

void ListOwnGroup(int channel)
{
    const int savedErrno = errno;
    SendTo(channel, ::getpid(), true);
    errno = savedErrno;
}

bool List(pid_t group)
{
    return Keeper::instance().list(group);
}

int Unlist(pid_t group)
{
    return Keeper::instance().unlist(group);
}

Watch::Watch()
{
    const int channel = Channel();
    if (channel < 0)
        return;
    notifier = std::make_unique<QSocketNotifier>(channel, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
        // Nothing left to watch for until a stage starts a guard again.
        if (Ready() != 0)
            notifier->setEnabled(false);
    });
}

Watch::~Watch() = default;

} // namespace GroupGuard
