#include "platform/FaceDetector.hpp"

#include "platform/FaceHog.hpp"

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

// The grey picture the detector reads: its HOG features take one gradient per pixel instead of
// the strongest of three, and the upsampled copy is a third of the size.
void toDlibGrey(const QImage &image, dlib::array2d<unsigned char> &out)
{
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    out.set_size(grey.height(), grey.width());
    for (int r = 0; r < grey.height(); ++r)
        std::copy_n(grey.constScanLine(r), grey.width(), &out[r][0]);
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
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl"))
        return avx512::filterAdd;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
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

// `in` resized to the size of `out` as dlib's resize_image does it for grey pictures (bilinear,
// the same float arithmetic, so the pixels are equal), with the column weights worked out once
// per picture instead of once per pixel. dlib's pyramids enlarge and shrink with it.
void resize(const dlib::array2d<unsigned char> &in, dlib::array2d<unsigned char> &out)
{
    const long inCols = in.nc(), inRows = in.nr(), outCols = out.nc(), outRows = out.nr();
    const double xScale = (inCols - 1) / double(std::max<long>(outCols - 1, 1));
    const double yScale = (inRows - 1) / double(std::max<long>(outRows - 1, 1));
    // Columns of the four-wide part: positions stepped in float, four at a time.
    std::vector<int> left;
    std::vector<float> frac, invFrac;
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
                left.push_back(l[k]);
                frac.push_back(xs[k] - float(l[k]));
                invFrac.push_back(1 - frac.back());
            }
        }
    }
    const long vectorCols = long(left.size());
    double y = -yScale;
    for (long r = 0; r < outRows; ++r) {
        y += yScale;
        const long top = long(std::floor(y));
        const long bottom = std::min(top + 1, inRows - 1);
        const double tbFrac = y - top;
        const float tb = float(tbFrac), invTb = float(1 - tbFrac);
        const unsigned char *t = &in[top][0];
        const unsigned char *b = &in[bottom][0];
        unsigned char *o = &out[r][0];
        // Four columns at a time as dlib does, in the same order of float operations.
        const __m128 vTb = _mm_set1_ps(tb), vInvTb = _mm_set1_ps(invTb), half = _mm_set1_ps(0.5f);
        for (long c = 0; c < vectorCols; c += 4) {
            alignas(16) float tl[4], tr[4], bl[4], br[4];
            for (int k = 0; k < 4; ++k) {
                const int l = left[size_t(c + k)];
                tl[k] = t[l];
                tr[k] = t[l + 1];
                bl[k] = b[l];
                br[k] = b[l + 1];
            }
            const __m128 lr = _mm_loadu_ps(&frac[size_t(c)]), invLr = _mm_loadu_ps(&invFrac[size_t(c)]);
            const __m128 value =
                _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_mul_ps(vInvTb, invLr), _mm_load_ps(tl)),
                                                 _mm_mul_ps(_mm_mul_ps(vInvTb, lr), _mm_load_ps(tr))),
                                      _mm_mul_ps(_mm_mul_ps(vTb, invLr), _mm_load_ps(bl))),
                           _mm_mul_ps(_mm_mul_ps(vTb, lr), _mm_load_ps(br)));
            // value + 0.5 is exact in float below 256, so truncating it rounds as dlib does.
            const __m128i whole = _mm_cvttps_epi32(_mm_add_ps(value, half));
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), _mm_setzero_si128());
            const int packed = _mm_cvtsi128_si32(bytes);
            std::memcpy(o + c, &packed, 4);
        }
        double x = -xScale + double(vectorCols) * xScale;
        for (long c = vectorCols; c < outCols; ++c) {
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
    dlib::array2d<unsigned char> grey, up, levels[2];
    HogBuffers hogBuffers;
    HogPlanes hog;
    std::vector<float> rowPass, saliency;
    std::vector<dlib::rect_detection> candidates;

    void scanLevel(const dlib::array2d<unsigned char> &image, unsigned long level, double minScore);
};

void FaceDetector::Impl::scanLevel(const dlib::array2d<unsigned char> &image, unsigned long level, double minScore)
{
    const Model &m = model();
    const GreyView view{image.size() > 0 ? &image[0][0] : nullptr, image.nc(), int(image.nr()), int(image.nc())};
    extractHog(view, m.cellSize, m.filterRows, m.filterCols, hogBuffers, hog);
    const int rows = hog.rows, cols = hog.cols;
    if (rows < m.filterRows || cols < m.filterCols)
        return;
    const int outRows = rows - m.filterRows + 1, outCols = cols - m.filterCols + 1;
    rowPass.resize(size_t(rows) * size_t(outCols));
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

std::vector<DetectedFace> FaceDetector::detect(const QImage &picture)
{
    std::vector<DetectedFace> faces;
    if (picture.isNull())
        return faces;
    Impl &d = *impl_;
    const Model &m = model();
    toDlibGrey(picture, d.grey);
    const dlib::rectangle enlarged = dlib::pyramid_down<2>().rect_up(dlib::get_rect(d.grey));
    d.up.set_size(enlarged.bottom() + 1, enlarged.right() + 1);
    resize(d.grey, d.up);
    // The levels dlib's scanner makes of the enlarged picture: each 5/6 of the one before, down
    // to the smallest layer.
    const dlib::pyramid_down<6> pyramid;
    unsigned long levels = 0;
    for (dlib::rectangle rect = dlib::get_rect(d.up);;) {
        rect = pyramid.rect_down(rect);
        ++levels;
        if (!(rect.width() >= m.minLayerWidth && rect.height() >= m.minLayerHeight && levels < m.maxLevels))
            break;
    }
    d.candidates.clear();
    // A candidate below the minimum can only suppress weaker ones, so it is never looked at.
    const dlib::array2d<unsigned char> *level = &d.up;
    for (unsigned long l = 0; l < levels; ++l) {
        if (l > 0) {
            // pyramid_down<6>'s size: five sixths of each side, rounded down.
            dlib::array2d<unsigned char> &next = d.levels[l % 2];
            next.set_size(5 * level->nr() / 6, 5 * level->nc() / 6);
            resize(*level, next);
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
