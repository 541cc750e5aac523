/*
 * Makes video, audio and HEIC files by running ffmpeg and heif-enc, which must be installed where
 * the tests run. Each writer puts together an argument list and hands it to runTool, which waits
 * for the program and turns a failure into a failed test and a false result. Clips take two runs,
 * one to encode and one to copy the stream with its rotation.
 */
#include "testing/ImportFixtures.hpp"

#include "testing/Patience.hpp"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace orvalis::test {

bool runTool(const QString &program, const QStringList &arguments)
{
    QProcess process;
    // Puts the error output into what readAll returns, so the failure message shows the tool's own
    // complaint.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    // The wait also fails when the program could not be started or runs past the limit.
    if (!process.waitForFinished(kEventLimitMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: " << process.readAll().toStdString();
        return false;
    }
    return true;
}

QImage solidImage(int width, int height, QColor color)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

namespace {

QString sizeText(int width, int height) { return QStringLiteral("%1x%2").arg(width).arg(height); }

// Encodes the lavfi source into an MP4, then copies its stream into path with the rotation.
bool encodeRotated(const QString &path, const QString &source, const QStringList &filters, int rotation)
{
    // The folder and the intermediate clip in it are removed on return.
    QTemporaryDir dir;
    const QString plain = dir.filePath(QStringLiteral("plain.mp4"));
    QStringList encode{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                       QStringLiteral("error"),        QStringLiteral("-y"),
                       QStringLiteral("-f"),           QStringLiteral("lavfi"),
                       QStringLiteral("-i"),           source};
    if (!filters.isEmpty())
        encode << QStringLiteral("-vf") << filters.join(QLatin1Char(','));
    encode << QStringLiteral("-c:v") << QStringLiteral("mpeg4") << QStringLiteral("-q:v") << QStringLiteral("2")
           << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p") << plain;
    if (!runTool(QStringLiteral("ffmpeg"), encode))
        return false;
    QStringList copy{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"),           QStringLiteral("-i"),        plain,
                     QStringLiteral("-c"),           QStringLiteral("copy")};
    // The angle is only a tag on the first video stream, and the pixels stay as encoded. A
    // rotation of 0 writes no tag.
    if (rotation != 0)
        copy << QStringLiteral("-metadata:s:v:0") << QStringLiteral("rotate=%1").arg(rotation);
    // ffmpeg applies options to the file named after them, so the target comes last.
    copy << path;
    return runTool(QStringLiteral("ffmpeg"), copy);
}

}  // namespace

bool writeClip(const QString &path, int width, int height, double seconds, int rotation)
{
    const QString source = QStringLiteral("color=c=red:s=%1:r=10:d=%2").arg(sizeText(width, height)).arg(seconds);
    // Without a position or size the box covers the whole frame, from second 1 on. At 10 frames a
    // second, a clip of 3 seconds has 10 red frames and then 20 blue ones; one of a second or less
    // stays red.
    return encodeRotated(path, source, {QStringLiteral("drawbox=c=blue:t=fill:enable='gte(t,1)'")}, rotation);
}

bool writeHalvesClip(const QString &path, int width, int height, int rotation)
{
    const QString source = QStringLiteral("color=c=red:s=%1:r=10:d=2").arg(sizeText(width, height));
    // The box is as wide as its left edge is far in: at a width of 320, columns 160 to 319 turn
    // blue. These are halves of the stored frame, before any rotation.
    return encodeRotated(path, source,
                         {QStringLiteral("drawbox=x=%1:y=0:w=%1:h=%2:c=blue:t=fill").arg(width / 2).arg(height)},
                         rotation);
}

bool copyWithCreationTime(const QString &source, const QString &target, const QString &isoTime)
{
    return runTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-y"), QStringLiteral("-i"), source, QStringLiteral("-c"), QStringLiteral("copy"),
                    QStringLiteral("-metadata"), QStringLiteral("creation_time=") + isoTime, target});
}

bool writeAudioOnly(const QString &path)
{
    return runTool(QStringLiteral("ffmpeg"),
                   {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                    QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=d=1"), QStringLiteral("-c:a"), QStringLiteral("aac"), path});
}

bool writeHeic(const QString &path, const QImage &image)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("source.png"));
    // Unlike a failing tool, this is reported by the return value alone.
    if (!image.save(png, "png"))
        return false;
    return runTool(QStringLiteral("heif-enc"),
                   {QStringLiteral("-q"), QStringLiteral("80"), png, QStringLiteral("-o"), path});
}

void setModificationTime(const QString &path, const QDateTime &time)
{
    QFile file(path);
    // setFileTime needs an open file, and ReadWrite keeps the contents that WriteOnly would
    // truncate.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
}

}  // namespace orvalis::test
