#include "EventLoopYield.h"

#include <QCoreApplication>

EventLoopYield::EventLoopYield(qint64 intervalMilliseconds) : interval(intervalMilliseconds)
{
    sinceLastPass.start();
}

void EventLoopYield::operator()()
{
    if (sinceLastPass.elapsed() < interval)
        return;
    QCoreApplication::processEvents();
    sinceLastPass.restart();
}
