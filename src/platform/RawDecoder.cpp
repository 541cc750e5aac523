#include "platform/RawDecoder.hpp"

#include "platform/ImageIO.hpp"

#include <QDateTime>
#include <QFile>

#include <libraw/libraw.h>

#include <cmath>
#include <cstring>
#include <memory>

namespace orvalis::RawDecoder {

namespace {

struct ProcessedDeleter {
    void operator()(libraw_processed_image_t *image) const { LibRaw::dcraw_clear_mem(image); }
};

// The file as LibRaw reads it, counting the bytes its decoders take.
class CountingFile : public LibRaw_file_datastream {
public:
    using LibRaw_file_datastream::LibRaw_file_datastream;

    int read(void *data, size_t size, size_t count) override
    {
        const int items = LibRaw_file_datastream::read(data, size, count);
        taken += items > 0 ? int64_t(items) * int64_t(size) : 0;
        return items;
    }
    int get_char() override
    {
        const int byte = LibRaw_file_datastream::get_char();
        taken += byte >= 0;
        return byte;
    }

    int64_t taken = 0;
};

// A raw file open in LibRaw. LibRaw keeps large buffers inside its object, so it lives on the heap,
// and reads the file until it ends, which it does first (members end in reverse order).
struct OpenRaw {
    std::unique_ptr<CountingFile> file;
    std::unique_ptr<LibRaw> raw;

    explicit operator bool() const { return bool(raw); }
    LibRaw *operator->() const { return raw.get(); }
};

OpenRaw openRaw(const QString &path)
{
    OpenRaw opened{std::make_unique<CountingFile>(QFile::encodeName(path).constData()),
                   std::make_unique<LibRaw>(LIBRAW_OPTIONS_NONE)};
    if (!opened.file->valid() || opened->open_datastream(opened.file.get()) != LIBRAW_SUCCESS ||
        opened->imgdata.sizes.width == 0 || opened->imgdata.sizes.height == 0)
        return {};
    return opened;
}

// The sensor data's length as the header names it; 0 where it names none.
int64_t sensorDataBytes(const OpenRaw &opened) { return opened->get_internal_data_pointer()->unpacker_data.data_size; }

// Whether the file holds all the sensor data its header names (where it names its length).
// Some of LibRaw's readers (Panasonic's among them) read on past the end of a file cut short
// and develop what their buffers still hold: a picture of stripes at the full sensor size.
bool holdsSensorData(const OpenRaw &opened)
{
    const int64_t bytes = sensorDataBytes(opened);
    return bytes == 0 || opened->get_internal_data_pointer()->unpacker_data.data_offset + bytes <= opened.file->size();
}

}  // namespace

int orientationFromFlip(int flip)
{
    // LibRaw's flip bits: 1 mirror left to right, 2 mirror top to bottom, 4 transpose first.
    switch (flip) {
    case 1:
        return 2;
    case 2:
        return 4;
    case 3:
        return 3;
    case 4:
        return 5;
    case 5:
        return 8;
    case 6:
        return 6;
    case 7:
        return 7;
    default:
        return 1;
    }
}

namespace {

// A text field of LibRaw's: up to its first zero byte, trimmed; none when empty.
std::optional<QString> fieldText(const char *field, size_t capacity)
{
    const QString text = QString::fromUtf8(field, qsizetype(strnlen(field, capacity))).trimmed();
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

double degreesOf(const float (&parts)[3]) { return double(parts[0]) + double(parts[1]) / 60 + double(parts[2]) / 3600; }

// A coordinate counts only with its reference letter, as a file's own GPS data has it.
std::optional<QString> reference(char letter, const char *allowed)
{
    if (letter == 0 || !std::strchr(allowed, letter))
        return std::nullopt;
    return QString(QLatin1Char(letter));
}

std::optional<GpsProperties> positionOf(const libraw_gps_info_t &gps)
{
    if (!gps.gpsparsed)
        return std::nullopt;
    GpsProperties position;
    if ((position.latitudeRef = reference(gps.latref, "NS")))
        position.latitude = degreesOf(gps.latitude);
    if ((position.longitudeRef = reference(gps.longref, "EW")))
        position.longitude = degreesOf(gps.longitude);
    if (gps.altitude != 0 && std::isfinite(gps.altitude))
        position.altitude = double(gps.altitude);
    if (!position.latitude && !position.longitude && !position.altitude)
        return std::nullopt;
    return position;
}

}  // namespace

std::optional<Info> readInfo(const QString &path)
{
    auto raw = openRaw(path);
    if (!raw)
        return std::nullopt;
    Info info;
    info.width = raw->imgdata.sizes.width;
    info.height = raw->imgdata.sizes.height;
    info.orientation = orientationFromFlip(raw->imgdata.sizes.flip);
    // LibRaw turns the file's date text into seconds through the local time zone; turned back
    // the same way it is the text again.
    if (const time_t stamp = raw->imgdata.other.timestamp; stamp > 0)
        info.captureDate = QDateTime::fromSecsSinceEpoch(qint64(stamp)).toString(QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    info.artist = fieldText(raw->imgdata.other.artist, sizeof raw->imgdata.other.artist);
    info.position = positionOf(raw->imgdata.other.parsed_gps);
    return info;
}

QImage decode(const QString &path, int maxPixelSize)
{
    const OpenRaw raw = openRaw(path);
    if (!raw || !holdsSensorData(raw))
        return {};
    const libraw_image_sizes_t &sizes = raw->imgdata.sizes;
    // LibRaw works on four 16-bit channels per pixel.
    if (qint64(sizes.raw_width) * sizes.raw_height * 8 > kMaxDecodedBytes)
        return {};
    raw->imgdata.params.user_flip = 0;
    raw->imgdata.params.output_bps = 8;
    raw->imgdata.params.use_camera_wb = 1;
    if (maxPixelSize > 0 && qMax(sizes.width, sizes.height) / 2 >= maxPixelSize)
        raw->imgdata.params.half_size = 1;
    raw.file->taken = 0;
    if (raw->unpack() != LIBRAW_SUCCESS)
        return {};
    // A decoder that took less than half of the sensor data stopped at its start (DNG's lossless
    // JPEG reader does where the data is no JPEG stream) and left the picture to what its buffer
    // held.
    if (raw.file->taken < sensorDataBytes(raw) / 2 || raw->dcraw_process() != LIBRAW_SUCCESS)
        return {};
    int error = 0;
    std::unique_ptr<libraw_processed_image_t, ProcessedDeleter> processed(raw->dcraw_make_mem_image(&error));
    if (!processed || error != LIBRAW_SUCCESS || processed->type != LIBRAW_IMAGE_BITMAP || processed->bits != 8 ||
        (processed->colors != 3 && processed->colors != 1))
        return {};
    const int width = processed->width;
    const int height = processed->height;
    const qsizetype rowBytes = qsizetype(width) * processed->colors;
    if (width <= 0 || height <= 0 || qsizetype(processed->data_size) < rowBytes * height)
        return {};
    QImage image(width, height, processed->colors == 3 ? QImage::Format_RGB888 : QImage::Format_Grayscale8);
    if (image.isNull())
        return {};
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), processed->data + qsizetype(y) * rowBytes, rowBytes);
    return image;
}

}  // namespace orvalis::RawDecoder
