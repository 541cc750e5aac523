/*
 * Reads, decodes and writes HEIF pictures through libheif, and handles the orientation by parsing
 * the file's box structure itself. readInfo() and decode() share openPrimary(); readInfo() also
 * walks the boxes, where rotation and mirror properties are multiplied into one Transform and
 * matched to an EXIF orientation. writeOrientation() goes the other way: it leaves the coded
 * pixels as they are, rebuilds the meta box with new properties, moves the file offsets behind it
 * and checks the result with readInfo(). Failures come back as an empty optional, a null image or
 * false.
 */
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

// Limit on what readOrientation() loads into memory at once; a larger meta box counts as
// unreadable, which readInfo() turns into orientation 1.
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

// Members are destroyed in reverse order, so the handle is released before its context.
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
    // The matrix product next times this, so the receiver acts first. Two counter-clockwise turns,
    // {0, 1, -1, 0} each, give {-1, 0, 0, -1}, the half turn of orientation 3.
    Transform then(const Transform &next) const
    {
        return {next.a * a + next.b * c, next.a * b + next.b * d, next.c * a + next.d * c, next.c * b + next.d * d};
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

// Big-endian cursor over a part of data, which it references and does not own. read() checks no
// bounds, so has() must come first; seek() takes positions in data, not relative to begin.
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

// Positions are offsets into the array passed to children(), so they go stale when that array
// changes length. The payload starts after the header; end is one past the last byte.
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
            // Size 0 means that the box runs to the end of its parent.
            size = uint64_t(end - start);
        }
        // A size must cover its own header and stay inside the parent. This also makes each round
        // advance by at least 8 bytes, so the loop ends. A box of size 9 at 100 has payload 108
        // and end 109.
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
    // A missing table means that nothing turns the picture, hence 1; an empty result is kept for
    // broken structure.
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
    // Flag bit 0 selects two-byte associations; the top bit of each marks the property as
    // essential and the rest is its index.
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
            // Entries of other items are still read to keep the cursor in step. Index 0 stands for
            // no property, since counting starts at 1.
            if (item != primary || index == 0 || index > propertyBoxes->size())
                continue;
            const Box &property = (*propertyBoxes)[index - 1];
            if (property.payload >= property.end)
                continue;
            const auto value = static_cast<uint8_t>(meta[property.payload]);
            if (property.type == "irot") {
                // The low two bits count quarter turns counter-clockwise. Properties combine in
                // the order of the association list: one turn and then a top-to-bottom mirror give
                // {0, 1, 1, 0}, orientation 5.
                for (int turn = 0; turn < (value & 3); ++turn)
                    transform = transform.then(kCounterClockwise);
            } else if (property.type == "imir") {
                // Axis as libheif reads it when it applies the transformations: 0 mirrors top
                // to bottom, 1 left to right.
                transform = transform.then((value & 1) ? kMirrorLeftRight : kMirrorTopBottom);
            }
        }
    }
    // Turns and mirrors combine to just these eight matrices, so the search finds one.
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
            // The size check above keeps this unsigned subtraction from wrapping.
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
    // Broken orientation data does not make the picture unreadable; it counts as upright.
    info.orientation = readOrientation(path).value_or(1);
    // Orientations 5 to 8 contain a quarter turn, which swaps the sides: a picture of orientation
    // 6 displayed at 3024 × 4032 is stored as 4032 × 3024.
    const bool swapped = info.orientation >= 5;
    info.width = swapped ? height : width;
    info.height = swapped ? width : height;
    info.hasAlpha = heif_image_handle_has_alpha_channel(primary->handle.get()) != 0;
    return info;
}

// Asks libheif for 8-bit interleaved RGB or RGBA and copies the rows into a QImage that owns its
// pixels. With applyTransformations false the stored pixels come back unturned, and applying the
// orientation is left to the caller.
QImage decode(const QString &path, bool applyTransformations)
{
    auto primary = openPrimary(path);
    if (!primary)
        return {};
    const int width = heif_image_handle_get_width(primary->handle.get());
    const int height = heif_image_handle_get_height(primary->handle.get());
    // Checked before decoding, so an oversized picture is refused before its pixels are allocated.
    // Widening to 64 bits matters: 40000 × 30000 × 4 is 4,800,000,000, beyond a 32-bit int. Four
    // bytes a pixel are assumed even without alpha.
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
    // Takes ownership before the error is looked at, so an image is freed on each path.
    Image image(decoded);
    if (error.code != heif_error_Ok || !image)
        return {};
    // Asked from the decoded image, because without the transformations width and height may be
    // the other way round than the handle's.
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
    // Rows are copied one by one because both sides may pad them: QImage aligns rows to 4 bytes,
    // so 5 RGB pixels take 15 bytes in a row of 16.
    for (int y = 0; y < outHeight; ++y)
        std::memcpy(result.scanLine(y), plane + qsizetype(y) * stride, rowBytes);
    return result;
}

// Writes one HEVC picture with the pixels as given; the orientation is recorded as display
// information instead of turning them. False for a null image or when libheif has no HEVC encoder.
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
    if (heif_context_get_encoder_for_format(context.get(), heif_compression_HEVC, &rawEncoder).code != heif_error_Ok)
        return false;
    std::unique_ptr<heif_encoder, EncoderDeleter> encoder(rawEncoder);
    // The range 0…1 becomes libheif's 0…100, so 0.85 gives 85; values outside are clamped.
    heif_encoder_set_lossy_quality(encoder.get(), qBound(0, qRound(quality * 100), 100));

    heif_image *rawImage = nullptr;
    if (heif_image_create(source.width(), source.height(), heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImage)
            .code != heif_error_Ok)
        return false;
    Image heifImage(rawImage);
    if (heif_image_add_plane(heifImage.get(), heif_channel_interleaved, source.width(), source.height(), 8).code !=
        heif_error_Ok)
        return false;
    int stride = 0;
    uint8_t *plane = heif_image_get_plane(heifImage.get(), heif_channel_interleaved, &stride);
    if (!plane)
        return false;
    const qsizetype rowBytes = qsizetype(source.width()) * (alpha ? 4 : 3);
    for (int y = 0; y < source.height(); ++y)
        std::memcpy(plane + qsizetype(y) * stride, source.constScanLine(y), rowBytes);

    std::unique_ptr<heif_encoding_options, EncodingOptionsDeleter> options(heif_encoding_options_alloc());
    // EXIF numbers and heif_orientation share the values 1 to 8; anything else is written as
    // upright.
    options->image_orientation = static_cast<heif_orientation>(orientation >= 1 && orientation <= 8 ? orientation : 1);
    if (heif_context_encode_image(context.get(), heifImage.get(), encoder.get(), options.get(), nullptr).code !=
        heif_error_Ok)
        return false;
    const QByteArray name = QFile::encodeName(path);
    return heif_context_write_to_file(context.get(), name.constData()).code == heif_error_Ok;
}

}  // namespace orvalis::HeifDecoder

namespace orvalis::HeifDecoder {

namespace {

// Appends the low bytes of value big-endian, the counterpart of Reader::read(): 300 in 4 bytes is
// 00 00 01 2C.
void putBytes(QByteArray &out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// Always writes the short 8-byte header, so a one-byte payload gives a box of size 9. The total
// must fit 32 bits, as higher ones are cut off.
QByteArray box(const char *type, const QByteArray &payload)
{
    QByteArray out;
    putBytes(out, uint64_t(payload.size()) + 8, 4);
    out.append(type, 4);
    out.append(payload);
    return out;
}

// The rotation (counter-clockwise quarter turns) and mirror (-1 none, else the imir axis) whose
// combination displays as the EXIF orientation.
std::pair<int, int> transformsFor(int orientation)
{
    // Tries no mirror first, so orientations 1, 3, 6 and 8 come out as turns alone: 6 gives {3,
    // -1}. The mirrored ones are found with axis 0, as 2 gives {2, 0}. The orientation must lie in
    // 1…8, as it indexes the table.
    for (int mirror = -1; mirror <= 1; ++mirror) {
        for (int turns = 0; turns < 4; ++turns) {
            Transform t = kOrientationTransforms[0];
            for (int i = 0; i < turns; ++i)
                t = t.then(kCounterClockwise);
            if (mirror >= 0)
                t = t.then(mirror == 1 ? kMirrorLeftRight : kMirrorTopBottom);
            if (t == kOrientationTransforms[orientation - 1])
                return {turns, mirror};
        }
    }
    return {0, -1};
}

// One entry of the ipma table: a 1-based position in ipco and the flag that forbids a reader to
// ignore the property.
struct Association {
    uint32_t index;
    bool essential;
};

// Moves the file offsets of items stored after oldMetaEnd by delta, in place.
bool shiftItemLocations(QByteArray &meta, const Box &iloc, qint64 oldMetaEnd, qint64 delta)
{
    Reader reader(meta, iloc.payload, iloc.end);
    if (!reader.has(6))
        return false;
    const uint32_t version = reader.read(4) >> 24;
    if (version > 2)
        return false;
    // Each size sits in half a byte: 0x44 means 4-byte offsets and 4-byte lengths.
    const uint32_t sizes = reader.read(1);
    const int offsetSize = int(sizes >> 4);
    const int lengthSize = int(sizes & 15);
    const uint32_t sizes2 = reader.read(1);
    const int baseOffsetSize = int(sizes2 >> 4);
    const int indexSize = version >= 1 ? int(sizes2 & 15) : 0;
    // The widths that readWide() and patch() handle; 0 means that the field is absent and reads as
    // 0.
    for (int size : {offsetSize, lengthSize, baseOffsetSize, indexSize}) {
        if (size != 0 && size != 4 && size != 8)
            return false;
    }
    const int countBytes = version < 2 ? 2 : 4;
    if (!reader.has(countBytes))
        return false;
    const uint32_t items = reader.read(countBytes);

    // The field keeps its width, so meta keeps its length and the reader's positions stay right
    // while it is patched. A 4-byte offset that would pass 4 GiB fails the whole call.
    auto patch = [&](qsizetype at, int bytes, uint64_t value) {
        const uint64_t moved = uint64_t(qint64(value) + delta);
        if (bytes == 4 && moved > 0xFFFFFFFFull)
            return false;
        QByteArray encoded;
        putBytes(encoded, moved, bytes);
        meta.replace(at, bytes, encoded);
        return true;
    };
    auto readWide = [&](int bytes) -> uint64_t {
        if (bytes == 8)
            return (uint64_t(reader.read(4)) << 32) | reader.read(4);
        return bytes == 0 ? 0 : reader.read(bytes);
    };

    for (uint32_t item = 0; item < items; ++item) {
        const int idBytes = version < 2 ? 2 : 4;
        // The fixed part of an item entry: version 1 with a 4-byte base needs 2 + 2 + 2 + 4 + 2 =
        // 12 bytes.
        if (!reader.has(idBytes + (version >= 1 ? 2 : 0) + 2 + baseOffsetSize + 2))
            return false;
        reader.read(idBytes);
        const uint32_t method = version >= 1 ? (reader.read(2) & 15) : 0;
        const uint32_t dataReference = reader.read(2);
        const qsizetype baseAt = reader.position();
        const uint64_t base = readWide(baseOffsetSize);
        const uint32_t extents = reader.read(2);
        // Construction method 0 with data reference 0 means offsets into this very file; other
        // items are left as they are.
        const bool inFile = method == 0 && dataReference == 0;
        bool baseMoved = false;
        for (uint32_t e = 0; e < extents; ++e) {
            if (!reader.has(indexSize + offsetSize + lengthSize))
                return false;
            readWide(indexSize);
            const qsizetype offsetAt = reader.position();
            const uint64_t offset = readWide(offsetSize);
            readWide(lengthSize);
            if (!inFile || qint64(base + offset) < oldMetaEnd)
                continue;
            // A base behind the old end carries its extents along, so it is moved once and their
            // offsets stay. With end 1000 and delta 9, base 1100 becomes 1109; with base 0, an
            // extent offset of 1200 becomes 1209.
            if (baseOffsetSize > 0 && base >= uint64_t(oldMetaEnd)) {
                if (!baseMoved && !patch(baseAt, baseOffsetSize, base))
                    return false;
                baseMoved = true;
            } else if (offsetSize > 0) {
                if (!patch(offsetAt, offsetSize, offset))
                    return false;
            } else {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Writes a copy of the source whose primary picture displays with the given orientation, without
// recoding it. The steps build on each other: parse the boxes, rebuild ipco and ipma, wrap them
// into iprp and meta, and move the offsets in iloc last, once the growth of meta is known. Files
// whose structure this cannot rewrite are refused before the destination is touched.
bool writeOrientation(const QString &sourcePath, const QString &destinationPath, int orientation)
{
    if (orientation < 1 || orientation > 8)
        return false;
    QFile input(sourcePath);
    if (!input.open(QIODevice::ReadOnly))
        return false;
    const QByteArray file = input.readAll();
    input.close();
    const auto top = children(file, 0, file.size());
    if (!top)
        return false;
    const Box *metaBox = nullptr;
    for (const Box &b : *top) {
        if (b.type == "meta") {
            if (metaBox)
                return false;
            metaBox = &b;
        }
    }
    if (!metaBox || metaBox->end - metaBox->payload < 4)
        return false;
    const QByteArray meta = file.mid(metaBox->payload, metaBox->end - metaBox->payload);
    const auto metaChildren = children(meta, 4, meta.size());
    if (!metaChildren)
        return false;
    const Box *pitm = find(*metaChildren, "pitm");
    const Box *iprp = find(*metaChildren, "iprp");
    // Reading treats missing tables as upright, but here there would be nothing to attach the
    // properties to.
    if (!pitm || !iprp || !find(*metaChildren, "iloc"))
        return false;
    Reader pitmReader(meta, pitm->payload, pitm->end);
    if (!pitmReader.has(4))
        return false;
    const int idBytes = (pitmReader.read(4) >> 24) == 0 ? 2 : 4;
    if (!pitmReader.has(idBytes))
        return false;
    const uint32_t primary = pitmReader.read(idBytes);

    const auto iprpChildren = children(meta, iprp->payload, iprp->end);
    if (!iprpChildren)
        return false;
    const Box *ipco = find(*iprpChildren, "ipco");
    int ipmaCount = 0;
    const Box *ipma = nullptr;
    for (const Box &b : *iprpChildren) {
        if (b.type == "ipma") {
            ++ipmaCount;
            ipma = &b;
        }
    }
    // Exactly one association table is rewritten; entries in a second one would keep the old
    // rotation.
    if (!ipco || ipmaCount != 1)
        return false;
    const auto properties = children(meta, ipco->payload, ipco->end);
    if (!properties)
        return false;

    // New properties go to the end of the container; old ones stay where they are.
    const auto [turns, mirror] = transformsFor(orientation);
    QByteArray newIpco = meta.mid(ipco->payload, ipco->end - ipco->payload);
    std::vector<Association> added;
    // Indices start at 1, so the first new property follows the last old one. Old boxes stay even
    // when the primary item drops them, because removing one would renumber those behind it and
    // other items may share it.
    uint32_t nextIndex = uint32_t(properties->size()) + 1;
    if (turns != 0) {
        newIpco.append(box("irot", QByteArray(1, char(turns))));
        added.push_back({nextIndex++, true});
    }
    // The turn is listed before the mirror, the order in which transformsFor() combined them.
    if (mirror >= 0) {
        newIpco.append(box("imir", QByteArray(1, char(mirror))));
        added.push_back({nextIndex++, true});
    }

    // Item associations, with the primary item's rotation and mirror replaced.
    Reader reader(meta, ipma->payload, ipma->end);
    if (!reader.has(8))
        return false;
    const uint32_t versionAndFlags = reader.read(4);
    const uint32_t version = versionAndFlags >> 24;
    const int itemBytes = version < 1 ? 2 : 4;
    // One-byte entries keep 7 bits for the index. With 127 old properties a new rotation gets 128,
    // so the whole table switches to two bytes and flag bit 0 is set.
    const bool wideIndex = (versionAndFlags & 1) || nextIndex > 0x7F;
    const uint32_t entries = reader.read(4);
    QByteArray newIpmaPayload;
    putBytes(newIpmaPayload, (versionAndFlags & ~1u) | (wideIndex ? 1u : 0u), 4);
    putBytes(newIpmaPayload, entries, 4);
    bool primaryFound = false;
    for (uint32_t entry = 0; entry < entries; ++entry) {
        if (!reader.has(itemBytes + 1))
            return false;
        const uint32_t item = reader.read(itemBytes);
        const uint32_t count = reader.read(1);
        std::vector<Association> associations;
        const int indexBytes = (versionAndFlags & 1) ? 2 : 1;
        for (uint32_t i = 0; i < count; ++i) {
            if (!reader.has(indexBytes))
                return false;
            const uint32_t raw = reader.read(indexBytes);
            const uint32_t index = raw & (indexBytes == 2 ? 0x7FFF : 0x7F);
            const bool essential = raw & (indexBytes == 2 ? 0x8000 : 0x80);
            // Dropped here and replaced below; another item, such as a thumbnail, keeps its own.
            if (item == primary && index >= 1 && index <= properties->size()) {
                const QByteArray &type = (*properties)[index - 1].type;
                if (type == "irot" || type == "imir")
                    continue;
            }
            associations.push_back({index, essential});
        }
        if (item == primary) {
            primaryFound = true;
            associations.insert(associations.end(), added.begin(), added.end());
        }
        if (associations.size() > 255)
            return false;
        putBytes(newIpmaPayload, item, itemBytes);
        putBytes(newIpmaPayload, associations.size(), 1);
        for (const Association &a : associations) {
            if (wideIndex)
                putBytes(newIpmaPayload, (a.essential ? 0x8000u : 0u) | a.index, 2);
            else
                putBytes(newIpmaPayload, (a.essential ? 0x80u : 0u) | a.index, 1);
        }
    }
    // Without an entry for the primary item the new properties would belong to nothing.
    if (!primaryFound)
        return false;

    QByteArray newIprpPayload;
    for (const Box &b : *iprpChildren) {
        // Compared by address, which works because ipco and ipma point into this same vector. The
        // order of the children is kept.
        if (&b == ipco)
            newIprpPayload.append(box("ipco", newIpco));
        else if (&b == ipma)
            newIprpPayload.append(box("ipma", newIpmaPayload));
        else
            newIprpPayload.append(meta.mid(b.payload - 8, b.end - b.payload + 8));
    }
    // Boxes of meta are rebuilt with plain 32-bit sizes; a child with a large size is left alone.
    QByteArray newMetaPayload = meta.left(4);
    for (const Box &b : *metaChildren) {
        if (&b == iprp)
            newMetaPayload.append(box("iprp", newIprpPayload));
        else
            newMetaPayload.append(meta.mid(b.payload - 8, b.end - b.payload + 8));
        // The type must sit right in front of the payload. After a 64-bit size those four bytes
        // belong to the size, so such a child ends the call.
        if (b.payload - 8 < 4 || QByteArray(meta.mid(b.payload - 4, 4)) != b.type)
            return false;
    }
    if (metaBox->payload - 8 < 0 || file.mid(metaBox->payload - 4, 4) != "meta")
        return false;
    // The header is 8 bytes before and after, as checked above, so the growth of the payload is
    // the shift of what follows meta. An added 9-byte irot box and its one-byte association give
    // 10.
    const qint64 delta = qint64(newMetaPayload.size()) - qint64(meta.size());
    const auto newChildren = children(newMetaPayload, 4, newMetaPayload.size());
    if (!newChildren)
        return false;
    const Box *newIloc = find(*newChildren, "iloc");
    // Uses positions in the rebuilt payload, where iloc may have moved. metaBox->end is still the
    // old end, which the stored offsets refer to.
    if (!newIloc || !shiftItemLocations(newMetaPayload, *newIloc, metaBox->end, delta))
        return false;

    QByteArray output = file.left(metaBox->payload - 8);
    output.append(box("meta", newMetaPayload));
    output.append(file.mid(metaBox->end));
    QFile out(destinationPath);
    // Opened after the structure checks; from here on a failed write or read-back removes the
    // destination.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const bool written = out.write(output) == output.size() && out.flush();
    out.close();
    if (!written) {
        QFile::remove(destinationPath);
        return false;
    }
    // Read the result back: it must open and carry the new orientation.
    const auto info = readInfo(destinationPath);
    if (!info || info->orientation != orientation) {
        QFile::remove(destinationPath);
        return false;
    }
    return true;
}

}  // namespace orvalis::HeifDecoder
