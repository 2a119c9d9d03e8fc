#pragma once

#include <QElapsedTimer>

#include <functional>

// Thrown by a yield when the walk is no longer wanted, the window being closed meanwhile.
struct WalkAbandoned
{};

// Lets the window handle its pending events during a long walk. A pass through the event loop
// costs far more than looking at one folder, so it happens at most once per interval: the window
// stays responsive and a tree of many thousand folders is still walked in seconds. Once
// `abandoned` says so, the next yield throws WalkAbandoned.
class EventLoopYield
{
public:
    explicit EventLoopYield(std::function<bool()> abandoned = {}, qint64 intervalMilliseconds = 15);

    void operator()();

private:
    std::function<bool()> abandoned;
    QElapsedTimer sinceLastPass;
    qint64 interval;
};
