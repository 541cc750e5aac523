#include "platform/HeifDecoder.hpp"

#include "platform/ImageIO.hpp"

#include <QFile>

#include <libheif/heif.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace orvalis::HeifDecoder {

namespace {

constexpr qint64 kMaxMetaBoxBytes = 16 * 1024 * 1024;

struct ContextDeleter {
    void operator()(heif_context *context) const { heif_context_free(context); }
};
struct HandleDeleter {
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};
struct ImageDeleter {
    void operator()(heif_image *image) const { heif_image_release(image); }
};
struct EncoderDeleter {
    void operator()(heif_encoder *encoder) const { heif_encoder_release(encoder); }
};
struct DecodingOptionsDeleter {
    void operator()(heif_decoding_options *options) const { heif_decoding_options_free(options); }
};
struct EncodingOptionsDeleter {
    void operator()(heif_encoding_options *options) const { heif_encoding_options_free(options); }
};

using Context = std::unique_ptr<heif_context, ContextDeleter>;
using Handle = std::unique_ptr<heif_image_handle, HandleDeleter>;
using Image = std::unique_ptr<heif_image, ImageDeleter>;

struct Primary {
    Context context;
    Handle handle;
};

std::optional<Primary> openPrimary(const QString &path)
{
    Context context(heif_context_alloc());
    if (!context)
        return std::nullopt;
    const QByteArray name = QFile::encodeName(path);
    if (heif_context_read_from_file(context.get(), name.constData(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &handle).code != heif_error_Ok)
        return std::nullopt;
    return Primary{std::move(context), Handle(handle)};
}

// A 2 × 2 integer matrix on centred pixel coordinates (x to the right, y down).
struct Transform {
    int a, b, c, d;
    Transform then(const Transform &next) const
    {
        return {next.a * a + next.b * c, next.a * b + next.b * d, next.c * a + next.d * c,
                next.c * b + next.d * d};
    }
    bool operator==(const Transform &) const = default;
};

// The display transform of each EXIF orientation, index 0 for orientation 1.
constexpr std::array<Transform, 8> kOrientationTransforms = {{
    {1, 0, 0, 1},    // 1 upright
    {-1, 0, 0, 1},   // 2 mirrored left to right
    {-1, 0, 0, -1},  // 3 half turn
    {1, 0, 0, -1},   // 4 mirrored top to bottom
    {0, 1, 1, 0},    // 5 transposed
    {0, -1, 1, 0},   // 6 quarter turn clockwise
    {0, -1, -1, 0},  // 7 transversed
    {0, 1, -1, 0},   // 8 quarter turn counter-clockwise
}};
constexpr Transform kCounterClockwise = {0, 1, -1, 0};
constexpr Transform kMirrorLeftRight = {-1, 0, 0, 1};
constexpr Transform kMirrorTopBottom = {1, 0, 0, -1};

class Reader {
public:
    Reader(const QByteArray &data, qsizetype begin, qsizetype end) : data_(data), at_(begin), end_(end) {}
    bool has(qsizetype bytes) const { return bytes >= 0 && at_ + bytes <= end_; }
    qsizetype position() const { return at_; }
    void seek(qsizetype at) { at_ = at; }
    uint32_t read(int bytes)
    {
        uint32_t value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | static_cast<uint8_t>(data_[at_++]);
        return value;
    }

private:
    const QByteArray &data_;
    qsizetype at_;
    qsizetype end_;
};

struct Box {
    QByteArray type;
    qsizetype payload;
    qsizetype end;
};

// The boxes between begin and end; nothing when one overruns its parent.
std::optional<std::vector<Box>> children(const QByteArray &data, qsizetype begin, qsizetype end)
{
    std::vector<Box> boxes;
    Reader reader(data, begin, end);
    while (reader.position() < end) {
        if (!reader.has(8))
            return std::nullopt;
        const qsizetype start = reader.position();
        uint64_t size = reader.read(4);
        const QByteArray type = data.mid(reader.position(), 4);
        reader.seek(reader.position() + 4);
        if (size == 1) {
            if (!reader.has(8))
                return std::nullopt;
            size = (uint64_t(reader.read(4)) << 32) | reader.read(4);
        } else if (size == 0) {
            size = uint64_t(end - start);
        }
        if (size < uint64_t(reader.position() - start) || size > uint64_t(end - start))
            return std::nullopt;
        boxes.push_back({type, reader.position(), start + qsizetype(size)});
        reader.seek(start + qsizetype(size));
    }
    return boxes;
}

const Box *find(const std::vector<Box> &boxes, const char *type)
{
    for (const Box &box : boxes) {
        if (box.type == type)
            return &box;
    }
    return nullptr;
}

// Orientation from the payload of the "meta" box (a full box: version and flags first).
std::optional<int> orientationFromMeta(const QByteArray &meta)
{
    const auto boxes = children(meta, 4, meta.size());
    if (!boxes)
        return std::nullopt;
    const Box *pitm = find(*boxes, "pitm");
    const Box *iprp = find(*boxes, "iprp");
    if (!pitm || !iprp)
        return 1;
    Reader pitmReader(meta, pitm->payload, pitm->end);
    if (!pitmReader.has(4))
        return std::nullopt;
    const uint32_t pitmVersion = pitmReader.read(4) >> 24;
    const int idBytes = pitmVersion == 0 ? 2 : 4;
    if (!pitmReader.has(idBytes))
        return std::nullopt;
    const uint32_t primary = pitmReader.read(idBytes);

    const auto properties = children(meta, iprp->payload, iprp->end);
    if (!properties)
        return std::nullopt;
    const Box *ipco = find(*properties, "ipco");
    const Box *ipma = find(*properties, "ipma");
    if (!ipco || !ipma)
        return 1;
    const auto propertyBoxes = children(meta, ipco->payload, ipco->end);
    if (!propertyBoxes)
        return std::nullopt;

    Transform transform = kOrientationTransforms[0];
    Reader reader(meta, ipma->payload, ipma->end);
    if (!reader.has(8))
        return std::nullopt;
    const uint32_t versionAndFlags = reader.read(4);
    const int itemBytes = (versionAndFlags >> 24) < 1 ? 2 : 4;
    const int indexBytes = (versionAndFlags & 1) ? 2 : 1;
    const uint32_t entries = reader.read(4);
    for (uint32_t entry = 0; entry < entries; ++entry) {
        if (!reader.has(itemBytes + 1))
            return std::nullopt;
        const uint32_t item = reader.read(itemBytes);
        const uint32_t count = reader.read(1);
        for (uint32_t i = 0; i < count; ++i) {
            if (!reader.has(indexBytes))
                return std::nullopt;
            const uint32_t raw = reader.read(indexBytes);
            const uint32_t index = raw & (indexBytes == 2 ? 0x7FFF : 0x7F);
            if (item != primary || index == 0 || index > propertyBoxes->size())
                continue;
            const Box &property = (*propertyBoxes)[index - 1];
            if (property.payload >= property.end)
                continue;
            const auto value = static_cast<uint8_t>(meta[property.payload]);
            if (property.type == "irot") {
                for (int turn = 0; turn < (value & 3); ++turn)
                    transform = transform.then(kCounterClockwise);
            } else if (property.type == "imir") {
                // Axis as libheif reads it when it applies the transformations: 0 mirrors top
                // to bottom, 1 left to right.
                transform = transform.then((value & 1) ? kMirrorLeftRight : kMirrorTopBottom);
            }
        }
    }
    for (size_t i = 0; i < kOrientationTransforms.size(); ++i) {
        if (kOrientationTransforms[i] == transform)
            return int(i) + 1;
    }
    return 1;
}

// Reads the top-level "meta" box of the file and maps its transformations.
std::optional<int> readOrientation(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    qint64 at = 0;
    const qint64 size = file.size();
    while (at + 8 <= size) {
        if (!file.seek(at))
            return std::nullopt;
        const QByteArray header = file.read(16);
        if (header.size() < 8)
            return std::nullopt;
        Reader reader(header, 0, header.size());
        uint64_t boxSize = reader.read(4);
        const QByteArray type = header.mid(4, 4);
        qint64 headerSize = 8;
        if (boxSize == 1) {
            if (header.size() < 16)
                return std::nullopt;
            reader.seek(8);
            boxSize = (uint64_t(reader.read(4)) << 32) | reader.read(4);
            headerSize = 16;
        } else if (boxSize == 0) {
            boxSize = uint64_t(size - at);
        }
        if (boxSize < uint64_t(headerSize) || boxSize > uint64_t(size - at))
            return std::nullopt;
        if (type == "meta") {
            if (boxSize - headerSize > uint64_t(kMaxMetaBoxBytes) || !file.seek(at + headerSize))
                return std::nullopt;
            const QByteArray meta = file.read(qint64(boxSize) - headerSize);
            if (meta.size() != qint64(boxSize) - headerSize)
                return std::nullopt;
            return orientationFromMeta(meta);
        }
        at += qint64(boxSize);
    }
    return 1;
}

}  // namespace

std::optional<Info> readInfo(const QString &path)
{
    auto primary = openPrimary(path);
    if (!primary)
        return std::nullopt;
    Info info;
    // The handle's size is the displayed one; the stored size follows from the orientation
    // (libheif's "ispe" size does not always match the stored pixels).
    const int width = heif_image_handle_get_width(primary->handle.get());
    const int height = heif_image_handle_get_height(primary->handle.get());
    if (width <= 0 || height <= 0)
        return std::nullopt;
    info.orientation = readOrientation(path).value_or(1);
    const bool swapped = info.orientation >= 5;
    info.width = swapped ? height : width;
    info.height = swapped ? width : height;
    info.hasAlpha = heif_image_handle_has_alpha_channel(primary->handle.get()) != 0;
    return info;
}

QImage decode(const QString &path, bool applyTransformations)
{
    auto primary = openPrimary(path);
    if (!primary)
        return {};
    const int width = heif_image_handle_get_width(primary->handle.get());
    const int height = heif_image_handle_get_height(primary->handle.get());
    if (width <= 0 || height <= 0 || qint64(width) * height * 4 > kMaxDecodedBytes)
        return {};
    const bool alpha = heif_image_handle_has_alpha_channel(primary->handle.get()) != 0;
    std::unique_ptr<heif_decoding_options, DecodingOptionsDeleter> options(heif_decoding_options_alloc());
    options->ignore_transformations = applyTransformations ? 0 : 1;
    options->convert_hdr_to_8bit = 1;
    heif_image *decoded = nullptr;
    const heif_error error =
        heif_decode_image(primary->handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
    Image image(decoded);
    if (error.code != heif_error_Ok || !image)
        return {};
    const int outWidth = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int outHeight = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || outWidth <= 0 || outHeight <= 0)
        return {};
    QImage result(outWidth, outHeight, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (result.isNull())
        return {};
    const qsizetype rowBytes = qsizetype(outWidth) * (alpha ? 4 : 3);
    for (int y = 0; y < outHeight; ++y)
        std::memcpy(result.scanLine(y), plane + qsizetype(y) * stride, rowBytes);
    return result;
}

bool encode(const QImage &image, const QString &path, double quality, int orientation)
{
    if (image.isNull())
        return false;
    const bool alpha = image.hasAlphaChannel();
    const QImage source = image.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    Context context(heif_context_alloc());
    if (!context)
        return false;
    heif_encoder *rawEncoder = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code
        != heif_error_Ok)
        return false;
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
    heif_encoder_set_lossy_quality(encoder.get(), qBound(0, qRound(quality * 100), 100));

    heif_image *rawImage = nullptr;
    if (heif_image_create(source.width(), source.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage)
            .code
        != heif_error_Ok)
        return false;
    Image heifImage(rawImage);
    if (heif_image_add_plane(heifImage.get(), heif_channel_interleaved, source.width(), source.height(), 8).code
        != heif_error_Ok)
        return false;
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    if (!plane)
        return false;
    const qsizetype rowBytes = qsizetype(source.width()) * (alpha ? 4 : 3);
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, source.constScanLine(y), rowBytes);

    std::unique_ptr<heif_encoding_options, EncodingOptionsDeleter> options(heif_encoding_options_alloc());
    options->image_orientation =
        static_cast<heif_orientation>(orientation >= 1 && orientation <= 8 ? orientation : 1);
    if (heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), options.get(), nullptr).code
        != heif_error_Ok)
        return false;
    const QByteArray name = QFile::encodeName(path);
    return heif_context_write_to_file(context.get(), name.constData()).code == heif_error_Ok;
}

}  // namespace orvalis::HeifDecoder
