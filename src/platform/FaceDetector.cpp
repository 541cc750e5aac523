#include "platform/FaceDetector.hpp"

#include "platform/FaceHog.hpp"
#include "support/CpuIsa.hpp"

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/image_transforms.h>
#include <dlib/serialize.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>
#include <vector>

#include <immintrin.h>

namespace orvalis {

namespace {

dlib::matrix<dlib::rgb_pixel> toDlib(const QImage &image)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    dlib::matrix<dlib::rgb_pixel> out(rgb.height(), rgb.width());
    for (int r = 0; r < rgb.height(); ++r) {
        const uchar *line = rgb.constScanLine(r);
        for (int c = 0; c < rgb.width(); ++c)
            out(r, c) = dlib::rgb_pixel(line[3 * c], line[3 * c + 1], line[3 * c + 2]);
    }
    return out;
}

// A grey picture in memory kept from one picture to the next, with room after the last row for
// the 16-byte loads of the resize.
struct Grey {
    static constexpr size_t slack = 16;
    std::vector<unsigned char> pixels;
    int rows = 0, cols = 0;

    void setSize(int r, int c)
    {
        rows = r;
        cols = c;
        pixels.resize(size_t(r) * size_t(c) + slack);
    }
    unsigned char *row(long r) { return pixels.data() + r * cols; }
    const unsigned char *row(long r) const { return pixels.data() + r * cols; }
    GreyView view() const { return {pixels.data(), cols, rows, cols}; }
    dlib::rectangle rect() const { return dlib::rectangle(0, 0, cols - 1, rows - 1); }
};

// The grey picture the detector reads: its HOG features take one gradient per pixel instead of
// the strongest of three, and the upsampled copy is a third of the size.
void toGrey(const QImage &image, Grey &out)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    out.setSize(grey.height(), grey.width());
    for (int r = 0; r < grey.height(); ++r)
        std::copy_n(grey.constScanLine(r), grey.width(), out.row(r));
}

namespace sse {
constexpr int kLanes = 4;
#include "platform/FaceDetectorFilter.inc"
}  // namespace sse

#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {
constexpr int kLanes = 8;
#include "platform/FaceDetectorFilter.inc"
}  // namespace avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512dq,avx512vl,avx2,fma,prefer-vector-width=512")
namespace avx512 {
constexpr int kLanes = 16;
#include "platform/FaceDetectorFilter.inc"
}  // namespace avx512
#pragma GCC pop_options

using FilterAdd = void (*)(const float *, int, int, const float *, int, const float *, int, float *, float *);

FilterAdd pickFilter()
{
    if (maxCpuIsa() == CpuIsa::avx512)
        return avx512::filterAdd;
    if (maxCpuIsa() == CpuIsa::avx2)
        return avx2::filterAdd;
    return sse::filterAdd;
}

using Scanner = dlib::scan_fhog_pyramid<dlib::pyramid_down<6>>;

// dlib's built-in frontal model, decoded once per program: its scanner's settings and, per
// sub-detector (front, left, right and two tilted views), the rank-1 parts of its filters.
struct Model {
    struct Part {
        int plane;
        std::vector<float> row, col;
    };
    struct Bank {
        std::vector<Part> parts;
        double threshold;
    };
    std::vector<Bank> banks;
    dlib::test_box_overlap overlap;
    int cellSize = 8, filterRows = 0, filterCols = 0, boxRows = 0, boxCols = 0;
    unsigned long minLayerWidth = 0, minLayerHeight = 0;
    unsigned long maxLevels = 0;
    FilterAdd filterAdd = pickFilter();

    Model()
    {
        const dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
        const Scanner &scanner = detector.get_scanner();
        cellSize = int(scanner.get_cell_size());
        filterRows = int(scanner.get_fhog_window_height());
        filterCols = int(scanner.get_fhog_window_width());
        boxRows = filterRows - 2 * int(scanner.get_padding());
        boxCols = filterCols - 2 * int(scanner.get_padding());
        minLayerWidth = scanner.get_min_pyramid_layer_width();
        minLayerHeight = scanner.get_min_pyramid_layer_height();
        maxLevels = scanner.get_max_pyramid_levels();
        overlap = detector.get_overlap_tester();
        for (unsigned long i = 0; i < detector.num_detectors(); ++i) {
            const auto &weights = detector.get_processed_w(i);
            const auto &filters = weights.get_detect_argument();
            Bank bank;
            bank.threshold = weights.w(scanner.get_num_dimensions());
            for (size_t plane = 0; plane < filters.row_filters.size(); ++plane)
                for (size_t j = 0; j < filters.row_filters[plane].size(); ++j) {
                    const auto &row = filters.row_filters[plane][j];
                    const auto &col = filters.col_filters[plane][j];
                    bank.parts.push_back({int(plane), std::vector<float>(row.begin(), row.end()),
                                          std::vector<float>(col.begin(), col.end())});
                }
            banks.push_back(std::move(bank));
        }
    }
};

const Model &model()
{
    static const Model decoded;
    return decoded;
}

// The columns of one resize. dlib's four-wide part is taken in groups of eight: a group reads the
// sixteen source bytes from `base` on and picks each lane's left and right byte by a shuffle (a
// group whose bytes spread wider has base -1 and reads them one by one); the rest of the columns
// follow one at a time.
struct ResizeColumns {
    std::vector<int> left;
    std::vector<float> frac, invFrac;  // padded with zeros to whole groups
    std::vector<int> base;
    std::vector<unsigned char> picks;  // per group 32 bytes for the left, 32 for the right pixels
    long vectorCols = 0;
};

// Eight columns (four at the end of the four-wide part) of one output row, in dlib's order of
// float operations.
inline void resizeGroupSse(const ResizeColumns &cols, long group, const unsigned char *t, const unsigned char *b,
                           __m128 vTb, __m128 vInvTb, unsigned char *o)
{
    const long c0 = group * 8;
    const int base = cols.base[size_t(group)];
    const unsigned char *pick = &cols.picks[size_t(group) * 64];
    for (long c = c0; c < std::min(c0 + 8, cols.vectorCols); c += 4) {
        __m128 tl, tr, bl, br;
        if (base >= 0) {
            const __m128i top = _mm_loadu_si128(reinterpret_cast<const __m128i *>(t + base));
            const __m128i bottom = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + base));
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pick + (c - c0) * 4));
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(pick + 32 + (c - c0) * 4));
            tl = _mm_cvtepi32_ps(_mm_shuffle_epi8(top, l));
            tr = _mm_cvtepi32_ps(_mm_shuffle_epi8(top, r));
            bl = _mm_cvtepi32_ps(_mm_shuffle_epi8(bottom, l));
            br = _mm_cvtepi32_ps(_mm_shuffle_epi8(bottom, r));
        } else {
            alignas(16) float v[4][4];
            for (int k = 0; k < 4; ++k) {
                const int l = cols.left[size_t(c + k)];
                v[0][k] = t[l];
                v[1][k] = t[l + 1];
                v[2][k] = b[l];
                v[3][k] = b[l + 1];
            }
            tl = _mm_load_ps(v[0]);
            tr = _mm_load_ps(v[1]);
            bl = _mm_load_ps(v[2]);
            br = _mm_load_ps(v[3]);
        }
        const __m128 lr = _mm_loadu_ps(&cols.frac[size_t(c)]), invLr = _mm_loadu_ps(&cols.invFrac[size_t(c)]);
        const __m128 value = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(vInvTb, invLr), tl),
                                                              _mm_mul_ps(_mm_mul_ps(vInvTb, lr), tr)),
                                                   _mm_mul_ps(_mm_mul_ps(vTb, invLr), bl)),
                                        _mm_mul_ps(_mm_mul_ps(vTb, lr), br));
        // value + 0.5 is exact in float below 256, so truncating it rounds as dlib does.
        const __m128i whole = _mm_cvttps_epi32(_mm_add_ps(value, _mm_set1_ps(0.5f)));
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), _mm_setzero_si128());
        const int packed = _mm_cvtsi128_si32(bytes);
        std::memcpy(o + c, &packed, 4);
    }
}

void resizeRowSse(const ResizeColumns &cols, const unsigned char *t, const unsigned char *b, float tb, float invTb,
                  unsigned char *o)
{
    const __m128 vTb = _mm_set1_ps(tb), vInvTb = _mm_set1_ps(invTb);
    for (long g = 0; g * 8 < cols.vectorCols; ++g)
        resizeGroupSse(cols, g, t, b, vTb, vInvTb, o);
}

// Without FMA in the target: products and sums must stay apart, as dlib computes them.
#pragma GCC push_options
#pragma GCC target("avx2")
void resizeRowAvx2(const ResizeColumns &cols, const unsigned char *t, const unsigned char *b, float tb, float invTb,
                   unsigned char *o)
{
    const __m256 vTb = _mm256_set1_ps(tb), vInvTb = _mm256_set1_ps(invTb), half = _mm256_set1_ps(0.5f);
    for (long g = 0, c = 0; c < cols.vectorCols; ++g, c += 8) {
        const int base = cols.base[size_t(g)];
        if (base < 0 || c + 8 > cols.vectorCols) {
            resizeGroupSse(cols, g, t, b, _mm_set1_ps(tb), _mm_set1_ps(invTb), o);
            continue;
        }
        const unsigned char *pick = &cols.picks[size_t(g) * 64];
        const __m256i top = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(t + base)));
        const __m256i bottom =
            _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + base)));
        const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pick));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(pick + 32));
        const __m256 tl = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(top, l));
        const __m256 tr = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(top, r));
        const __m256 bl = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bottom, l));
        const __m256 br = _mm256_cvtepi32_ps(_mm256_shuffle_epi8(bottom, r));
        const __m256 lr = _mm256_loadu_ps(&cols.frac[size_t(c)]), invLr = _mm256_loadu_ps(&cols.invFrac[size_t(c)]);
        const __m256 value = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(vInvTb, invLr), tl),
                                                                       _mm256_mul_ps(_mm256_mul_ps(vInvTb, lr), tr)),
                                                         _mm256_mul_ps(_mm256_mul_ps(vTb, invLr), bl)),
                                           _mm256_mul_ps(_mm256_mul_ps(vTb, lr), br));
        const __m256i whole = _mm256_cvttps_epi32(_mm256_add_ps(value, half));
        // Packing works within each half: the low four bytes of each are four columns.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(whole, whole), _mm256_setzero_si256());
        const int low = _mm_cvtsi128_si32(_mm256_castsi256_si128(bytes));
        const int high = _mm_cvtsi128_si32(_mm256_extracti128_si256(bytes, 1));
        std::memcpy(o + c, &low, 4);
        std::memcpy(o + c + 4, &high, 4);
    }
}
#pragma GCC pop_options

using ResizeRow = void (*)(const ResizeColumns &, const unsigned char *, const unsigned char *, float, float,
                           unsigned char *);

ResizeRow pickResizeRow() { return maxCpuIsa() >= CpuIsa::avx2 ? resizeRowAvx2 : resizeRowSse; }

// `in` resized to the size of `out` as dlib's resize_image does it for grey pictures (bilinear,
// the same float arithmetic, so the pixels are equal), with the column weights worked out once
// per picture instead of once per pixel. dlib's pyramids enlarge and shrink with it.
void resize(const Grey &in, Grey &out, ResizeColumns &cols)
{
    static const ResizeRow resizeRow = pickResizeRow();
    const long inCols = in.cols, inRows = in.rows, outCols = out.cols, outRows = out.rows;
    const double xScale = (inCols - 1) / double(std::max<long>(outCols - 1, 1));
    const double yScale = (inRows - 1) / double(std::max<long>(outRows - 1, 1));
    // Columns of the four-wide part: positions stepped in float, four at a time.
    cols.left.clear();
    cols.frac.clear();
    cols.invFrac.clear();
    {
        const double x = -4 * xScale;
        float xs[4] = {float(x), float(x + xScale), float(x + 2 * xScale), float(x + 3 * xScale)};
        const float step = float(4 * xScale);
        for (long c = 0;; c += 4) {
            int l[4];
            for (int k = 0; k < 4; ++k) {
                xs[k] += step;
                l[k] = int(xs[k]);
            }
            if (l[3] + 1 >= inCols || c + 4 > outCols)
                break;
            for (int k = 0; k < 4; ++k) {
                cols.left.push_back(l[k]);
                cols.frac.push_back(xs[k] - float(l[k]));
                cols.invFrac.push_back(1 - cols.frac.back());
            }
        }
    }
    cols.vectorCols = long(cols.left.size());
    const long groups = (cols.vectorCols + 7) / 8;
    cols.frac.resize(size_t(groups) * 8, 0.0f);
    cols.invFrac.resize(size_t(groups) * 8, 0.0f);
    cols.base.assign(size_t(groups), -1);
    cols.picks.assign(size_t(groups) * 64, 0x80);
    for (long g = 0; g < groups; ++g) {
        const long c0 = g * 8, count = std::min<long>(8, cols.vectorCols - c0);
        const int base = cols.left[size_t(c0)];
        if (cols.left[size_t(c0 + count - 1)] + 1 - base > 15)
            continue;
        cols.base[size_t(g)] = base;
        for (long k = 0; k < 8; ++k) {
            const int offset = k < count ? cols.left[size_t(c0 + k)] - base : 0;
            // Lane k is the low byte of the k-th four-byte word; the shuffle zeroes the others.
            cols.picks[size_t(g * 64 + k * 4)] = (unsigned char)offset;
            cols.picks[size_t(g * 64 + 32 + k * 4)] = (unsigned char)(offset + 1);
        }
    }
    double y = -yScale;
    for (long r = 0; r < outRows; ++r) {
        y += yScale;
        const long top = long(std::floor(y));
        const long bottom = std::min(top + 1, inRows - 1);
        const double tbFrac = y - top;
        const unsigned char *t = in.row(top);
        const unsigned char *b = in.row(bottom);
        unsigned char *o = out.row(r);
        resizeRow(cols, t, b, float(tbFrac), float(1 - tbFrac), o);
        double x = -xScale + double(cols.vectorCols) * xScale;
        for (long c = cols.vectorCols; c < outCols; ++c) {
            x += xScale;
            const long l = long(std::floor(x));
            const long rt = std::min(l + 1, inCols - 1);
            const float lr = float(x - l);
            const float value = float((1 - tbFrac) * ((1 - lr) * float(t[l]) + lr * float(t[rt])) +
                                      tbFrac * ((1 - lr) * float(b[l]) + lr * float(b[rt])));
            dlib::assign_pixel(o[c], value);
        }
    }
}

}  // namespace

// The detector's pyramid built and scanned one level at a time, with the buffers kept from one
// picture to the next.
struct FaceDetector::Impl {
    Grey grey, up, levels[2];
    ResizeColumns columns;
    HogBuffers hogBuffers;
    HogPlanes hog;
    std::vector<float> rowPass, saliency;
    std::vector<dlib::rect_detection> candidates;

    void scanLevel(const Grey &image, unsigned long level, double minScore);
};

void FaceDetector::Impl::scanLevel(const Grey &image, unsigned long level, double minScore)
{
    const Model &m = model();
    extractHog(image.view(), m.cellSize, m.filterRows, m.filterCols, hogBuffers, hog);
    const int rows = hog.rows, cols = hog.cols;
    if (rows < m.filterRows || cols < m.filterCols)
        return;
    const int outRows = rows - m.filterRows + 1, outCols = cols - m.filterCols + 1;
    // The filter's ring of row passes, its rows padded to whole vectors of the widest kind.
    rowPass.resize(size_t(m.filterRows) * size_t(outCols + 16));
    saliency.resize(size_t(outRows) * size_t(outCols));
    const dlib::pyramid_down<6> pyramid;
    for (size_t i = 0; i < m.banks.size(); ++i) {
        const Model::Bank &bank = m.banks[i];
        std::fill(saliency.begin(), saliency.end(), 0.0f);
        for (const Model::Part &part : bank.parts)
            m.filterAdd(hog.plane(part.plane), rows, cols, part.row.data(), m.filterCols, part.col.data(), m.filterRows,
                        rowPass.data(), saliency.data());
        const double threshold = bank.threshold + minScore;
        for (int r = 0; r < outRows; ++r)
            for (int c = 0; c < outCols; ++c) {
                const float value = saliency[size_t(r) * size_t(outCols) + size_t(c)];
                if (!(value >= threshold))
                    continue;
                const dlib::point centre(c + m.filterCols / 2, r + m.filterRows / 2);
                dlib::rectangle rect = dlib::fhog_to_image(dlib::centered_rect(centre, m.boxCols, m.boxRows),
                                                           m.cellSize, m.filterRows, m.filterCols);
                dlib::rect_detection d;
                d.detection_confidence = value - bank.threshold;
                d.weight_index = i;
                d.rect = pyramid.rect_up(rect, level);
                candidates.push_back(d);
            }
    }
}

FaceDetector::FaceDetector() : impl_(std::make_unique<Impl>()) { (void)model(); }
FaceDetector::~FaceDetector() = default;

double FaceDetector::quality(double score) { return 1.0 / (1.0 + std::exp(-2.0 * score)); }

std::string FaceDetector::kernels()
{
    return std::string("filters ") + isaName(maxCpuIsa()) + ", HOG " + chosenHogVariant().name + ", resizing " +
           (maxCpuIsa() >= CpuIsa::avx2 ? "AVX2" : "SSE");
}

std::vector<DetectedFace> FaceDetector::detect(const QImage &picture)
{
    std::vector<DetectedFace> faces;
    if (picture.isNull())
        return faces;
    Impl &d = *impl_;
    const Model &m = model();
    toGrey(picture, d.grey);
    const dlib::rectangle enlarged = dlib::pyramid_down<2>().rect_up(d.grey.rect());
    d.up.setSize(int(enlarged.bottom() + 1), int(enlarged.right() + 1));
    resize(d.grey, d.up, d.columns);
    // The levels dlib's scanner makes of the enlarged picture: each 5/6 of the one before, down
    // to the smallest layer.
    const dlib::pyramid_down<6> pyramid;
    unsigned long levels = 0;
    for (dlib::rectangle rect = d.up.rect();;) {
        rect = pyramid.rect_down(rect);
        ++levels;
        if (!(rect.width() >= m.minLayerWidth && rect.height() >= m.minLayerHeight && levels < m.maxLevels))
            break;
    }
    d.candidates.clear();
    // A candidate below the minimum can only suppress weaker ones, so it is never looked at.
    const Grey *level = &d.up;
    for (unsigned long l = 0; l < levels; ++l) {
        if (l > 0) {
            // pyramid_down<6>'s size: five sixths of each side, rounded down.
            Grey &next = d.levels[l % 2];
            next.setSize(5 * level->rows / 6, 5 * level->cols / 6);
            resize(*level, next, d.columns);
            level = &next;
        }
        d.scanLevel(*level, l, minimumScore);
    }
    // The strongest first; a box overlapping one already kept is dropped.
    std::stable_sort(d.candidates.rbegin(), d.candidates.rend());
    std::vector<dlib::rect_detection> kept;
    for (const dlib::rect_detection &c : d.candidates)
        if (std::none_of(kept.begin(), kept.end(),
                         [&](const dlib::rect_detection &k) { return m.overlap(k.rect, c.rect); }))
            kept.push_back(c);
    const double w = picture.width(), h = picture.height();
    for (const dlib::rect_detection &k : kept) {
        // The enlarged picture has twice the sides; rectangles are inclusive pixel ranges.
        const double left = std::clamp(k.rect.left() / 2.0, 0.0, w);
        const double top = std::clamp(k.rect.top() / 2.0, 0.0, h);
        const double right = std::clamp((k.rect.right() + 1) / 2.0, 0.0, w);
        const double bottom = std::clamp((k.rect.bottom() + 1) / 2.0, 0.0, h);
        if (right <= left || bottom <= top)
            continue;
        faces.push_back({QRectF(left / w, top / h, (right - left) / w, (bottom - top) / h), k.detection_confidence});
    }
    return faces;
}

struct FaceAligner::Impl {
    dlib::shape_predictor predictor;
};

FaceAligner::FaceAligner() : impl_(std::make_unique<Impl>()) {}
FaceAligner::~FaceAligner() = default;

std::shared_ptr<const FaceAligner> FaceAligner::load(const QString &predictorPath)
{
    if (!QFileInfo(predictorPath).isFile())
        return nullptr;
    std::shared_ptr<FaceAligner> aligner(new FaceAligner());
    try {
        dlib::deserialize(QFile::encodeName(predictorPath).toStdString()) >> aligner->impl_->predictor;
    } catch (const std::bad_alloc &) {
        throw;
    } catch (const std::exception &) {
        return nullptr;
    }
    if (aligner->impl_->predictor.num_parts() != 68)
        return nullptr;
    return aligner;
}

std::optional<QImage> FaceAligner::chip(const QImage &picture, const QRect &faceRect, int size, double padding) const
{
    if (picture.isNull() || faceRect.isEmpty() || size < 1)
        return std::nullopt;
    const dlib::matrix<dlib::rgb_pixel> image = toDlib(picture);
    const dlib::rectangle rect(faceRect.left(), faceRect.top(), faceRect.right(), faceRect.bottom());
    const dlib::full_object_detection shape = impl_->predictor(image, rect);
    if (shape.num_parts() != 68)
        return std::nullopt;
    dlib::matrix<dlib::rgb_pixel> chip;
    dlib::extract_image_chip(image, dlib::get_face_chip_details(shape, unsigned(size), padding), chip);
    if (chip.nr() != size || chip.nc() != size)
        return std::nullopt;
    QImage out(size, size, QImage::Format_RGB888);
    for (int r = 0; r < size; ++r) {
        uchar *line = out.scanLine(r);
        for (int c = 0; c < size; ++c) {
            line[3 * c] = chip(r, c).red;
            line[3 * c + 1] = chip(r, c).green;
            line[3 * c + 2] = chip(r, c).blue;
        }
    }
    return out;
}

}  // namespace orvalis
