#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

// Ctrl+C, a terminal closing, kill or the end of a desktop session must not leave Ghostscript
// running in its own process group, nor work folders behind. While this object lives, SIGINT,
// SIGTERM and SIGHUP only wake the thread that made it, whose event loop then calls `stop`;
// SIGINT and SIGHUP stay ignored where they were ignored when the program started.
class StopOnSignal
{
public:
    explicit StopOnSignal(std::function<void()> stop);
    ~StopOnSignal();
    StopOnSignal(const StopOnSignal &) = delete;
    StopOnSignal &operator=(const StopOnSignal &) = delete;

    // The signal that arrived first; 0 when none did.
    int caughtSignal() const;

private:
    int pipeEnds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
};
