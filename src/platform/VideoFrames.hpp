#pragma once

// Video files through FFmpeg: the display size of the first video stream and a poster frame,
// both with the stream's display matrix applied, and the recorded creation time. No shared state; callable from any thread;
// blocks while it reads. Nothing here throws.

#include <QDateTime>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace orvalis::VideoFrames {

// The largest poster frame: it is bounded into this box, keeping its aspect ratio.
inline constexpr QSize kMaxPosterSize{1920, 1080};

struct Reading {
    // Width and height of the first video stream after its display matrix (absolute values);
    // none without a video stream.
    std::optional<QSize> displaySize;
    // The frame at 1 s, else the first frame, upright and within maxPosterSize; null when no
    // frame can be decoded.
    QImage poster;
    // The container's "creation_time" (else the video stream's), when it holds a valid time
    // after the epoch.
    std::optional<QDateTime> creationTime;
};

// Reads the size and, when wanted, the poster frame of the file.
Reading read(const QString &path, bool withPoster = true, QSize maxPosterSize = kMaxPosterSize);

}  // namespace orvalis::VideoFrames
