#include "GroupGuard.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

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
        if (message.listed) {
            if (count < MaxGroups)
                groups[count++] = message.group;
            continue;
        }
        for (int i = 0; i < count; ++i) {
            if (groups[i] == message.group) {
                groups[i] = groups[--count];
                break;
            }
        }
    }
    for (int i = 0; i < count; ++i)
        ::kill(-groups[i], SIGKILL);
    ::_exit(0);
}

int StartGuard()
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0)
        return -1;
    const pid_t guard = ::fork();
    if (guard == 0) {
        ::close(ends[0]);
        Guard(ends[1]);
    }
    ::close(ends[1]);
    if (guard < 0) {
        ::close(ends[0]);
        return -1;
    }
    return ends[0];
}

void Send(int channel, pid_t group, bool listed)
{
    if (channel < 0)
        return;
    const Message message{group, listed};
    // MSG_NOSIGNAL: a guard that is gone must not kill the sender.
    while (::send(channel, &message, sizeof message, MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

} // namespace

namespace GroupGuard {

int Channel()
{
    static std::once_flag started;
    static int channel = -1;
    std::call_once(started, [] { channel = StartGuard(); });
    return channel;
}

void ListOwnGroup(int channel)
{
    const int savedErrno = errno;
    Send(channel, ::getpid(), true);
    errno = savedErrno;
}

void Unlist(pid_t group)
{
    Send(Channel(), group, false);
}

} // namespace GroupGuard
