#pragma once

// A gate for work on a service's threads: while `hold` is set, whoever passes waits until
// released. Its detector finds the given faces (by default one in the middle of every picture).

#include "services/faces/FaceDetectionService.hpp"

#include <QRectF>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace orvalis::test {

struct HeldDetector {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;
    bool entered = false;

    void pass()
    {
        std::unique_lock lock(mutex);
        entered = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !hold; });
    }
    FaceDetectionService::Detector detector(std::vector<DetectedFace> faces = {{QRectF(0.4, 0.4, 0.2, 0.2), 2.0}})
    {
        return [this, faces](const QImage &) {
            pass();
            return faces;
        };
    }
    void release()
    {
        {
            std::lock_guard lock(mutex);
            hold = false;
        }
        changed.notify_all();
    }
    void waitEntered()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return entered; });
    }
    bool wasEntered()
    {
        std::lock_guard lock(mutex);
        return entered;
    }
};

}  // namespace orvalis::test
