#pragma once

// Media files for the import tests, made on the fly: JPEGs with EXIF written by exiv2, and
// videos and HEIC files made with the ffmpeg and heif-enc tools.

#include "testing/ImageFixtures.hpp"

#include <QColor>
#include <QDate>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QStringList>

namespace orvalis::test {

// The import tests' "today", and the library folder that day's imports go to.
inline const QDate kImportDay(2025, 3, 5);
inline const QString kDay = QStringLiteral("data/imported/2025/03/05");

// Runs a tool and waits for it; false (with its output in the test log) when it fails.
bool runTool(const QString &program, const QStringList &arguments);

// A solid image of the colour.
QImage solidImage(int width, int height, QColor color);

// A clip of `seconds` at 10 frames per second, red before 1 s and blue from 1 s on, with an
// optional display rotation (degrees, as ffmpeg's rotate tag) and stream copy into the
// container that the path's extension names.
bool writeClip(const QString &path, int width, int height, double seconds, int rotation = 0);
// A stream copy of the clip whose container records the creation time.
bool copyWithCreationTime(const QString &source, const QString &target, const QString &isoTime);

// A clip whose left half is red and right half blue, rotated by its display matrix.
bool writeHalvesClip(const QString &path, int width, int height, int rotation);

// An MP4 that holds only a sine tone.
bool writeAudioOnly(const QString &path);

// A HEIC file of the image.
bool writeHeic(const QString &path, const QImage &image);

// Sets the file's modification time.
void setModificationTime(const QString &path, const QDateTime &time);

}  // namespace orvalis::test
