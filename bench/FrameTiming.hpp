#pragma once

// Frame times of a Qt Quick window: from a change to the frame that shows it.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickWindow>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace orvalis::bench {

// Seconds from each change move(i) makes to the next swapped frame, sorted, for up to `frames`
// changes; a move that gives false has nothing left to change and ends the run.
template <typename Move> std::vector<double> sortedFrameSeconds(QQuickWindow &window, int frames, Move move)
{
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        bool swapped = false;
        const QMetaObject::Connection connection =
            QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { swapped = true; });
        QElapsedTimer timer;
        timer.start();
        bool moved = true;
        if constexpr (std::is_same_v<std::invoke_result_t<Move &, int>, bool>)
            moved = move(i);
        else
            move(i);
        if (!moved) {
            QObject::disconnect(connection);
            break;
        }
        window.update();
        while (!swapped && timer.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        times.push_back(timer.nsecsElapsed() / 1e9);
        QObject::disconnect(connection);
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The value below which `fraction` of the sorted times lie.
inline double percentile(const std::vector<double> &sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * fraction))];
}

}  // namespace orvalis::bench
