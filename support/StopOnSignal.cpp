#include "StopOnSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

constexpr int Signals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<int> writeEnd{-1};
std::atomic<int> caught{0};
struct sigaction previous[std::size(Signals)] = {};
bool taken[std::size(Signals)] = {};

// nohup, and a shell starting a program in the background without job control, ignore these so
// that the program outlives the terminal and its Ctrl+C; it keeps them ignored. Termination is
// always a request to stop.
bool LeftIgnored(int signal, const struct sigaction &current)
{
    return signal != SIGTERM && current.sa_handler == SIG_IGN;
}

void Wake(int signal)
{
    // The interrupted thread may be about to read errno.
    const int savedErrno = errno;
    int none = 0;
    caught.compare_exchange_strong(none, signal);
    const char wake = 1;
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &wake, 1);
    errno = savedErrno;
}

} // namespace

StopOnSignal::StopOnSignal(std::function<void()> stop)
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    caught = 0;
    writeEnd = pipeEnds[1];
    notifier = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [this, stop = std::move(stop)] {
        char drained[16];
        while (::read(pipeEnds[0], drained, sizeof drained) > 0) {
        }
        stop();
    });
    struct sigaction action = {};
    action.sa_handler = Wake;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        ::sigaction(Signals[i], nullptr, &previous[i]);
        taken[i] = !LeftIgnored(Signals[i], previous[i]);
        if (taken[i])
            ::sigaction(Signals[i], &action, nullptr);
    }
}

StopOnSignal::~StopOnSignal()
{
    if (!notifier)
        return;
    for (std::size_t i = 0; i < std::size(Signals); ++i) {
        if (taken[i])
            ::sigaction(Signals[i], &previous[i], nullptr);
    }
    notifier.reset();
    writeEnd = -1;
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

int StopOnSignal::caughtSignal() const
{
    return caught;
}
