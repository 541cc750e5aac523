/*
 * Reads size and creation time from the container's headers and, on request, decodes one frame
 * into a poster. read() opens the file for the metadata; poster() opens it again through a
 * FrameReader, once per attempt, so decoding never disturbs the first handle. Both paths choose
 * the stream with firstVideoStream() and apply the same display matrix, which keeps the poster's
 * shape in line with the reported size. FFmpeg objects are held by unique_ptr types with matching
 * deleters, so early returns release them.
 */
#include "platform/VideoFrames.hpp"

#include <QFile>
#include <QTransform>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace orvalis::VideoFrames {

namespace {

// FFmpeg's close and free functions mostly take the address of a pointer and null it, so these
// deleters hand over their own by-value parameter.
struct FormatCloser {
    void operator()(AVFormatContext *context) const { avformat_close_input(&context); }
};
struct CodecCloser {
    void operator()(AVCodecContext *context) const { avcodec_free_context(&context); }
};
struct FrameFreer {
    void operator()(AVFrame *frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket *packet) const { av_packet_free(&packet); }
};
struct ScalerFreer {
    void operator()(SwsContext *context) const { sws_freeContext(context); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFreer>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFreer>;
using ScalerPtr = std::unique_ptr<SwsContext, ScalerFreer>;

FormatPtr openFormat(const QString &path)
{
    // Damaged files are an expected input here, not something to log to the terminal.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    AVFormatContext *raw = nullptr;
    const QByteArray name = QFile::encodeName(path);
    if (avformat_open_input(&raw, name.constData(), nullptr, nullptr) < 0)
        return nullptr;
    // Ownership starts only here: when avformat_open_input fails, it has already freed the
    // context. From this point an early return closes the file.
    FormatPtr format(raw);
    if (avformat_find_stream_info(format.get(), nullptr) < 0)
        return nullptr;
    return format;
}

// The first video stream that is not a cover picture; -1 when there is none.
int firstVideoStream(const AVFormatContext &format)
{
    for (unsigned i = 0; i < format.nb_streams; ++i) {
        const AVStream *stream = format.streams[i];
        // Embedded cover art, as in a music file, also appears as a video stream, so the codec
        // type alone is not enough.
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return int(i);
    }
    return -1;
}

// The linear part of the stream's display matrix (identity without one).
QTransform displayTransform(const AVStream &stream)
{
    size_t size = 0;
    const uint8_t *data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (!data || size < 9 * sizeof(int32_t))
        return {};
    int32_t matrix[9];
    std::memcpy(matrix, data, sizeof(matrix));
    // 16.16 fixed point; (x, y) maps to (a x + c y, b x + d y).
    const auto fixed = [](int32_t value) { return double(value) / 65536.0; };
    // Elements 2, 5 and 8 are not 16.16 values and are left out, as is the translation, which
    // affects neither size nor direction. A quarter turn stored as 0, 65536, -65536, 0 becomes
    // a=0, b=1, c=-1, d=0, so (x, y) maps to (-y, x).
    const QTransform transform(fixed(matrix[0]), fixed(matrix[1]), fixed(matrix[3]), fixed(matrix[4]), 0, 0);
    // A matrix that flattens the picture to a line or point is ignored, as if the stream had none.
    return transform.isInvertible() ? transform : QTransform();
}

// Takes the bounding box of the transformed frame: 1920x1080 under a quarter turn gives 1080x1920.
std::optional<QSize> transformedSize(int width, int height, const QTransform &transform)
{
    const QRectF mapped = transform.mapRect(QRectF(0, 0, width, height));
    const double w = std::abs(mapped.width());
    const double h = std::abs(mapped.height());
    constexpr double limit = double(std::numeric_limits<int>::max());
    // Checked before the casts below, because converting a double outside int's range is undefined
    // behaviour.
    if (!std::isfinite(w) || !std::isfinite(h) || w >= limit || h >= limit)
        return std::nullopt;
    // The small addition keeps a rounding error such as 1079.9999999 from being cut down to 1079.
    return QSize(int(w + 1e-6), int(h + 1e-6));
}

// The scale that fits size into box, never above 1.
double fitScale(QSize size, QSize box)
{
    if (size.isEmpty())
        return 1.0;
    // The tighter side decides: 1080x1920 in a 1920x1080 box gives min(1, 1.78, 0.5625) = 0.5625.
    return std::min({1.0, double(box.width()) / size.width(), double(box.height()) / size.height()});
}

// Demuxer and decoder for one file. The constructor reports no error; any failure leaves codec_
// null, so callers must check canDecode() before frameAt(), which uses stream and codec unchecked.
// Each frameAt() moves the read position and may drain the decoder, so a reader is meant for one
// request.
class FrameReader {
public:
    explicit FrameReader(const QString &path) : format_(openFormat(path))
    {
        if (!format_)
            return;
        streamIndex_ = firstVideoStream(*format_);
        if (streamIndex_ < 0)
            return;
        const AVStream *stream = format_->streams[streamIndex_];
        const AVCodec *decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder)
            return;
        codec_.reset(avcodec_alloc_context3(decoder));
        if (!codec_ || avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) {
            codec_.reset();
            return;
        }
        // Zero lets FFmpeg pick the thread count; it has to be set before avcodec_open2.
        codec_->thread_count = 0;
        if (avcodec_open2(codec_.get(), decoder, nullptr) < 0)
            codec_.reset();
    }

    const AVStream *stream() const { return streamIndex_ >= 0 ? format_->streams[streamIndex_] : nullptr; }
    bool canDecode() const { return codec_ != nullptr; }

    // The frame shown at `seconds` from the stream's start: the last one starting at or before
    // it, found only when the stream reaches that time. Null when it does not.
    FramePtr frameAt(double seconds)
    {
        const AVStream *video = stream();
        const int64_t start = video->start_time == AV_NOPTS_VALUE ? 0 : video->start_time;
        const double unit = av_q2d(video->time_base);
        if (!(unit > 0))
            return nullptr;
        if (seconds > 0) {
            // Seek targets are in stream ticks and include the stream's start offset: 1 s at a
            // time base of 1/12800 with a start of 512 gives 13312.
            const auto target = int64_t(seconds / unit) + start;
            // Seeking backward lands on a keyframe at or before the target, where decoding can
            // begin; the loop below then decodes forward to the wanted time.
            if (av_seek_frame(format_.get(), streamIndex_, target, AVSEEK_FLAG_BACKWARD) < 0)
                return nullptr;
            avcodec_flush_buffers(codec_.get());
        }
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        FramePtr kept;
        bool ended = false;
        while (packet && frame && !ended) {
            if (av_read_frame(format_.get(), packet.get()) < 0) {
                ended = true;
                // A null packet puts the decoder into draining mode, so the loop below still
                // receives the frames it was holding back.
                avcodec_send_packet(codec_.get(), nullptr);
            } else {
                const bool ours = packet->stream_index == streamIndex_;
                if (ours)
                    avcodec_send_packet(codec_.get(), packet.get());
                // The packet is reused for every read, so its data must be released each time,
                // also for packets of other streams.
                av_packet_unref(packet.get());
                if (!ours)
                    continue;
            }
            while (frame && avcodec_receive_frame(codec_.get(), frame.get()) == 0) {
                const int64_t pts = frame->best_effort_timestamp;
                const double at = pts == AV_NOPTS_VALUE ? 0.0 : double(pts - start) * unit;
                if (seconds <= 0)
                    return frame;
                // The first frame past the wanted time proves that the kept one was on screen
                // then. With frames at 0.9676 s and 1.001 s, a request for 1 s returns the former.
                // When nothing was kept, the first frame itself starts later and is returned.
                if (at > seconds + 1e-6)
                    return kept ? std::move(kept) : std::move(frame);
                kept = std::move(frame);
                if (std::abs(at - seconds) <= 1e-6)
                    return kept;
                // The move above left frame null, so the decoder needs a new one; if allocation
                // fails, both loops end.
                frame.reset(av_frame_alloc());
            }
        }
        // The stream ended before the wanted time.
        return nullptr;
    }

private:
    FormatPtr format_;
    CodecPtr codec_;
    int streamIndex_ = -1;
};

// The decoded frame as an RGB image of the given size.
QImage toImage(const AVFrame &frame, QSize size)
{
    if (frame.width <= 0 || frame.height <= 0 || size.isEmpty())
        return {};
    // Scaling and conversion to RGB happen in one pass, so no full-size RGB copy of a large frame
    // is made.
    ScalerPtr scaler(sws_getContext(frame.width, frame.height, AVPixelFormat(frame.format), size.width(), size.height(),
                                    AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr));
    if (!scaler)
        return {};
    QImage image(size, QImage::Format_RGB888);
    if (image.isNull())
        return {};
    // RGB24 is a packed format, so only the first plane and stride are used. The stride is
    // QImage's own, which includes its row padding.
    uint8_t *planes[4] = {image.bits(), nullptr, nullptr, nullptr};
    int strides[4] = {int(image.bytesPerLine()), 0, 0, 0};
    if (sws_scale(scaler.get(), frame.data, frame.linesize, 0, frame.height, planes, strides) <= 0)
        return {};
    return image;
}

QImage poster(const QString &path, QSize maxSize)
{
    // A clip of half a second yields no frame at 1.0, so the second round takes its first frame.
    // Each round needs a new reader, since the previous one may have read to the end of the file.
    // A file that cannot be decoded ends the search at once, as a second try would fail alike.
    for (const double seconds : {1.0, 0.0}) {
        FrameReader reader(path);
        if (!reader.canDecode())
            return {};
        const FramePtr frame = reader.frameAt(seconds);
        if (!frame)
            continue;
        const QTransform transform = displayTransform(*reader.stream());
        const auto shown = transformedSize(frame->width, frame->height, transform);
        if (!shown || shown->isEmpty())
            continue;
        // The scale comes from the size as shown but is applied to the frame as stored, so the
        // image fits the box after turning. A stored 3840x2160 frame shown as 2160x3840 gets
        // 1080/3840 = 0.28125, is scaled to 1080x608 and ends up as 608x1080.
        const double scale = fitScale(*shown, maxSize);
        // At least one pixel is kept per side, because rounding could take a very narrow frame to
        // zero.
        const QSize decoded(std::max(1, int(std::lround(frame->width * scale))),
                            std::max(1, int(std::lround(frame->height * scale))));
        QImage image = toImage(*frame, decoded);
        if (image.isNull())
            continue;
        // Turning comes after scaling, so it works on the small image.
        if (!transform.isIdentity())
            image = image.transformed(transform);
        return image;
    }
    return {};
}

// ISO 8601 as FFmpeg's demuxers write it ("2021-03-04T05:06:07.000000Z").
std::optional<QDateTime> creationTimeIn(const AVDictionary *metadata)
{
    const AVDictionaryEntry *entry = av_dict_get(metadata, "creation_time", nullptr, 0);
    if (!entry || !entry->value)
        return std::nullopt;
    const QDateTime time = QDateTime::fromString(QString::fromUtf8(entry->value), Qt::ISODateWithMs);
    if (!time.isValid() || time.toSecsSinceEpoch() <= 0)
        return std::nullopt;
    return time;
}

}  // namespace

Reading read(const QString &path, bool withPoster, QSize maxPosterSize)
{
    Reading reading;
    if (const FormatPtr format = openFormat(path)) {
        reading.creationTime = creationTimeIn(format->metadata);
        if (const int index = firstVideoStream(*format); index >= 0) {
            const AVStream &stream = *format->streams[index];
            if (!reading.creationTime)
                reading.creationTime = creationTimeIn(stream.metadata);
            reading.displaySize =
                transformedSize(stream.codecpar->width, stream.codecpar->height, displayTransform(stream));
            if (reading.displaySize && reading.displaySize->isEmpty())
                reading.displaySize.reset();
        }
    }
    // Without a usable display size there is no picture to decode, so the file is not opened a
    // second time.
    if (withPoster && reading.displaySize)
        reading.poster = poster(path, maxPosterSize);
    return reading;
}

}  // namespace orvalis::VideoFrames
