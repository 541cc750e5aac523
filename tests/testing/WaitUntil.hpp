#pragma once

#include "testing/Patience.hpp"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>

namespace orvalis::test {

// Processes events until done() holds; false when the time ran out first.
inline bool waitUntil(const std::function<bool()> &done, int milliseconds = kEventLimitMs)
{
    QDeadlineTimer deadline(milliseconds);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Objects deleted later go only when asked here: no event loop returns in between.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

}  // namespace orvalis::test
