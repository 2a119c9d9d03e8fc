#pragma once

#include <QElapsedTimer>

// Lets the window handle its pending events during a long walk. A pass through the event loop
// costs far more than looking at one folder, so it happens at most once per interval: the window
// stays responsive and a tree of many thousand folders is still walked in seconds.
class EventLoopYield
{
public:
    explicit EventLoopYield(qint64 intervalMilliseconds = 15);

    void operator()();

private:
    QElapsedTimer sinceLastPass;
    qint64 interval;
};
