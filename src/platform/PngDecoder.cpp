/*
 * Shrinks a PNG while reading it, one source row at a time. decodeScaled opens the file and
 * creates libpng's structures, readRows sets the point that errors jump back to, and
 * readRowsUnguarded reads the header, allocates the result and works out with spread how source
 * pixels fall on result pixels. Each row then passes through addRow, which adds it to two running
 * sums, and flushRow, which turns a finished sum into a result row. All of them share one Decode,
 * and rows must come in order from the top.
 */
#include "platform/PngDecoder.hpp"

#include <QColorSpace>
#include <QFile>
#include <QRgba64>
#include <QSysInfo>

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace orvalis::PngDecoder {

namespace {

// Where each source pixel of one axis goes: the result pixel it starts in and its share of it,
// and the share of the next result pixel (zero when it lies in one). Shares are in result
// pixels, so that the shares a result pixel receives add up to one.
struct Spread {
    std::vector<int> index;
    std::vector<float> first;
    std::vector<float> second;
};

// Needs 0 < target <= source, so that a source pixel touches at most two result pixels. With 5
// pixels onto 2 the scale is 0.4: pixel 2 covers 0.8 to 1.2, so its index is 0 and both shares are
// 0.2. Result pixel 0 then receives 0.4 + 0.4 + 0.2 = 1.
Spread spread(int source, int target)
{
    Spread s;
    s.index.resize(size_t(source));
    s.first.resize(size_t(source));
    s.second.resize(size_t(source));
    const double scale = double(target) / double(source);
    for (int i = 0; i < source; ++i) {
        const double start = i * scale;
        // The two limits keep rounding from running past the target; the last result pixel
        // therefore never passes a share on to a neighbour beyond it.
        const double end = std::min(double(target), (i + 1) * scale);
        const int at = std::min(target - 1, int(start));
        s.index[size_t(i)] = at;
        if (end <= at + 1) {
            s.first[size_t(i)] = float(end - start);
            s.second[size_t(i)] = 0;
        } else {
            s.first[size_t(i)] = float(at + 1 - start);
            s.second[size_t(i)] = float(end - (at + 1));
        }
    }
    return s;
}

// Everything a read keeps: it lives outside the frames that libpng's error jump leaves.
struct Decode {
    QFile file;
    QImage image;
    Spread columns;
    Spread rows;
    std::vector<uchar> row;
    // One source row reduced to the result's width, then the two result rows it falls into.
    std::vector<float> reduced;
    // sums[0] belongs to result row `target`, sums[1] to the one below; rowWeight holds the row
    // shares each has received so far.
    std::vector<float> sums[2];
    float rowWeight[2] = {0, 0};
    // The shares each result column receives, the same for every row; flushRow divides by them.
    std::vector<float> columnWeight;
    int channels = 3;
    bool alpha = false;
    bool wide = false;
    // The result row that sums[0] collects.
    int target = 0;
};

// libpng requires that an error handler does not return; the jump lands in readRows.
void onError(png_structp png, png_const_charp)
{
    // The caller reports a failed read as a null image.
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp)
{
    // A damaged ancillary chunk does not stop the picture; the read goes on as libpng allows.
}

// libpng expects exactly the length it asked for, so a short read has to end as an error.
void readData(png_structp png, png_bytep data, size_t length)
{
    auto *file = static_cast<QFile *>(png_get_io_ptr(png));
    if (file->read(reinterpret_cast<char *>(data), qint64(length)) != qint64(length))
        png_error(png, "unexpected end of file");
}

// The most exact description wins: a usable ICC profile, then the sRGB chunk, then gamma with the
// file's own primaries, then gamma with sRGB primaries. Without any of these the space stays
// invalid, which leaves the image untagged.
QColorSpace colourSpaceOf(png_structp png, png_infop info)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length > 0) {
        const QColorSpace space =
            QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char *>(profile), qsizetype(length)));
        if (space.isValid())
            return space;
    }
    int intent = 0;
    if (png_get_sRGB(png, info, &intent))
        return QColorSpace::SRgb;
    double gamma = 0;
    if (!png_get_gAMA(png, info, &gamma) || gamma <= 0)
        return {};
    double wx = 0, wy = 0, rx = 0, ry = 0, gx = 0, gy = 0, bx = 0, by = 0;
    if (png_get_cHRM(png, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by)) {
        // PNG stores the encoding exponent and Qt takes the decoding one, hence the reciprocal:
        // 0.45455 becomes about 2.2.
        const QColorSpace space(QPointF(wx, wy), QPointF(rx, ry), QPointF(gx, gy), QPointF(bx, by),
                                QColorSpace::TransferFunction::Gamma, float(1.0 / gamma));
        if (space.isValid())
            return space;
    }
    return QColorSpace(QColorSpace::Primaries::SRgb, QColorSpace::TransferFunction::Gamma, float(1.0 / gamma));
}

// Adds to `out`, so the caller clears it first. The colours come out premultiplied: an 8-bit
// sample of 200 with alpha 128 counts as 200 * 128 / 255, about 100.4, while alpha itself is
// summed unscaled.
template <typename Sample, int Channels>
void reduceRow(const Sample *row, int sourceWidth, const Spread &columns, float *out)
{
    constexpr float maximum = float(std::numeric_limits<Sample>::max());
    constexpr bool alpha = Channels == 4;
    const int *index = columns.index.data();
    const float *first = columns.first.data();
    const float *second = columns.second.data();
    for (int x = 0; x < sourceWidth; ++x) {
        const Sample *p = row + qsizetype(x) * Channels;
        float *o = out + qsizetype(index[x]) * Channels;
        const float w0 = first[x];
        const float w1 = second[x];
        // Colours are averaged weighted by their alpha, so that transparent pixels add nothing.
        const float a = alpha ? float(p[Channels - 1]) / maximum : 1.0f;
        for (int k = 0; k < 3; ++k) {
            const float v = float(p[k]) * a;
            o[k] += v * w0;
            o[Channels + k] += v * w1;
        }
        if constexpr (alpha) {
            o[3] += float(p[3]) * w0;
            o[Channels + 3] += float(p[3]) * w1;
        }
    }
}

template <typename Sample> void reduceRow(Decode &d, const Sample *row, int sourceWidth)
{
    if (d.alpha)
        reduceRow<Sample, 4>(row, sourceWidth, d.columns, d.reduced.data());
    else
        reduceRow<Sample, 3>(row, sourceWidth, d.columns, d.reduced.data());
}

// The ceiling must fit in Sample, or the conversion after rounding would not hold the value.
template <typename Sample> Sample clamped(float value, float ceiling)
{
    return Sample(std::lround(std::clamp(value, 0.0f, ceiling)));
}

// Writes the result row that sums[0] holds and moves on to the next.
void flushRow(Decode &d)
{
    const int width = d.image.width();
    const int c = d.channels;
    const float *sum = d.sums[0].data();
    uchar *line = d.image.scanLine(d.target);
    for (int x = 0; x < width; ++x) {
        // Dividing by the weight actually received evens out the rounding of the float shares, so
        // that a plain area keeps its value.
        const float weight = d.columnWeight[size_t(x)] * d.rowWeight[0];
        const float scale = weight > 0 ? 1.0f / weight : 0.0f;
        const float *s = sum + qsizetype(x) * c;
        if (d.wide) {
            const float a = d.alpha ? s[3] * scale : 65535.0f;
            const auto alpha = clamped<quint16>(a, 65535.0f);
            // In a premultiplied format no colour may exceed its alpha. The two are rounded
            // separately, so the colours are limited to the alpha already rounded.
            const float ceiling = float(alpha);
            reinterpret_cast<QRgba64 *>(line)[x] =
                QRgba64::fromRgba64(clamped<quint16>(s[0] * scale, ceiling), clamped<quint16>(s[1] * scale, ceiling),
                                    clamped<quint16>(s[2] * scale, ceiling), alpha);
        } else {
            const float a = d.alpha ? s[3] * scale : 255.0f;
            const auto alpha = clamped<quint8>(a, 255.0f);
            const float ceiling = float(alpha);
            reinterpret_cast<QRgb *>(line)[x] =
                qRgba(clamped<quint8>(s[0] * scale, ceiling), clamped<quint8>(s[1] * scale, ceiling),
                      clamped<quint8>(s[2] * scale, ceiling), alpha);
        }
    }
    // The sum of the row below becomes the current one without copying; the old buffer is cleared
    // to collect the row after it.
    std::swap(d.sums[0], d.sums[1]);
    std::fill(d.sums[1].begin(), d.sums[1].end(), 0.0f);
    d.rowWeight[0] = d.rowWeight[1];
    d.rowWeight[1] = 0;
    ++d.target;
}

void addRow(Decode &d, int y, int sourceWidth)
{
    const int at = d.rows.index[size_t(y)];
    // Row indexes never decrease, so once a source row starts in a later result row, the earlier
    // one is complete. With 5 rows onto 2, row 2 still feeds both sums, and row 3 (index 1) first
    // flushes result row 0.
    while (d.target < at)
        flushRow(d);
    std::fill(d.reduced.begin(), d.reduced.end(), 0.0f);
    if (d.wide)
        reduceRow(d, reinterpret_cast<const quint16 *>(d.row.data()), sourceWidth);
    else
        reduceRow(d, d.row.data(), sourceWidth);
    const float v0 = d.rows.first[size_t(y)];
    const float v1 = d.rows.second[size_t(y)];
    // The spare pixel at the end of `reduced` is left out, as it only takes empty shares.
    const size_t count = size_t(d.image.width()) * size_t(d.channels);
    const float *reduced = d.reduced.data();
    float *current = d.sums[0].data();
    float *next = d.sums[1].data();
    for (size_t i = 0; i < count; ++i) {
        current[i] += reduced[i] * v0;
        next[i] += reduced[i] * v1;
    }
    d.rowWeight[0] += v0;
    d.rowWeight[1] += v1;
}

// Everything between the jump point and libpng. Holds no object with a destructor of its own:
// an error jumps over this frame.
bool readRowsUnguarded(png_structp png, png_infop info, QSize size, Decode &d)
{
    png_set_read_fn(png, &d.file, readData);
    png_read_info(png, info);
    if (png_get_interlace_type(png, info) != PNG_INTERLACE_NONE)
        return false;
    const int sourceWidth = int(png_get_image_width(png, info));
    const int sourceHeight = int(png_get_image_height(png, info));
    if (sourceWidth <= 0 || sourceHeight <= 0)
        return false;
    // Never enlarges: spread relies on the target being no larger than the source.
    const int width = std::min(size.width(), sourceWidth);
    const int height = std::min(size.height(), sourceHeight);
    const int colourType = png_get_color_type(png, info);
    // Palette and low-depth grey samples become 8-bit ones and a transparency chunk becomes an
    // alpha channel; with grey widened to RGB below, reduceRow meets only 3 or 4 channels.
    png_set_expand(png);
    if (!(colourType & PNG_COLOR_MASK_COLOR))
        png_set_gray_to_rgb(png);
    // PNG stores 16-bit samples with the high byte first, while addRow reads them as native
    // quint16.
    if (png_get_bit_depth(png, info) == 16 && QSysInfo::ByteOrder == QSysInfo::LittleEndian)
        png_set_swap(png);
    // From here on, channels, bit depth and row bytes describe the converted rows, so they must be
    // read after this call.
    png_read_update_info(png, info);
    d.channels = png_get_channels(png, info);
    d.wide = png_get_bit_depth(png, info) == 16;
    if (d.channels != 3 && d.channels != 4)
        return false;
    d.alpha = d.channels == 4;

    const QImage::Format format = d.wide ? (d.alpha ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBX64)
                                         : (d.alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    d.image = QImage(width, height, format);
    if (d.image.isNull())
        return false;
    d.image.setColorSpace(colourSpaceOf(png, info));
    d.columns = spread(sourceWidth, width);
    d.rows = spread(sourceHeight, height);
    d.columnWeight.assign(size_t(width), 0.0f);
    for (int x = 0; x < sourceWidth; ++x) {
        d.columnWeight[size_t(d.columns.index[size_t(x)])] += d.columns.first[size_t(x)];
        // columnWeight has no spare entry, so the empty second share of the last column must not
        // be written.
        if (d.columns.second[size_t(x)] > 0)
            d.columnWeight[size_t(d.columns.index[size_t(x)]) + 1] += d.columns.second[size_t(x)];
    }
    // One spare pixel, so that a source pixel at the right edge may write its empty second share.
    d.reduced.assign(size_t(width + 1) * size_t(d.channels), 0.0f);
    d.sums[0].assign(size_t(width + 1) * size_t(d.channels), 0.0f);
    d.sums[1].assign(size_t(width + 1) * size_t(d.channels), 0.0f);
    d.row.resize(png_get_rowbytes(png, info));

    for (int y = 0; y < sourceHeight; ++y) {
        png_read_row(png, d.row.data(), nullptr);
        addRow(d, y, sourceWidth);
    }
    // addRow flushes a row only when a later one begins, so the last result row is still waiting
    // in the sums.
    while (d.target < height)
        flushRow(d);
    return true;
}

// The jump point sits in a frame of its own that holds no locals and stays alive while libpng
// runs; an error comes back here as a second return from setjmp.
bool readRows(png_structp png, png_infop info, QSize size, Decode &d)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    return readRowsUnguarded(png, info, size, d);
}

}  // namespace

// Width and height are scaled independently, so keeping the proportions is up to the caller.
QImage decodeScaled(const QString &path, QSize size)
{
    if (size.isEmpty())
        return {};
    Decode d;
    d.file.setFileName(path);
    if (!d.file.open(QIODevice::ReadOnly))
        return {};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    if (!png)
        return {};
    png_infop info = png_create_info_struct(png);
    bool read = false;
    if (info) {
        try {
            read = readRows(png, info, size, d);
        } catch (const std::bad_alloc &) {
            // Too large for this process: reported to the caller as a failed read.
            read = false;
        }
    }
    // Reached after success, a libpng error and a failed allocation alike, so the structures are
    // freed in each case.
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    // A read that broke off may have left a partly filled image in `d`; it is dropped.
    return read ? std::move(d.image) : QImage();
}

}  // namespace orvalis::PngDecoder
