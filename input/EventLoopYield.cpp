/*
 * The abandonment check runs on every call, so a closed window is noticed at once, while the event
 * loop runs only once the interval has passed since the last pass.
 */
#include "EventLoopYield.h"

#include <QCoreApplication>

EventLoopYield::EventLoopYield(std::function<bool()> abandoned, qint64 intervalMilliseconds)
    : abandoned(std::move(abandoned)), interval(intervalMilliseconds)
{
    sinceLastPass.start();
}

void EventLoopYield::operator()()
{
    if (abandoned && abandoned())
        throw WalkAbandoned();
    if (sinceLastPass.elapsed() < interval)
        return;
    QCoreApplication::processEvents();
    sinceLastPass.restart();
}
