#include "platform/LiveTextAnalyzer.hpp"

#include "platform/TextRecognition.hpp"

#include <QStringList>
#include <QUrl>

#include <ZXing/ReadBarcode.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <thread>

namespace orvalis {

namespace {

bool cancelRequested(const std::atomic_bool *cancelled) { return cancelled && cancelled->load(); }

// Tesseract asks this between words; true stops the recognition.
bool tesseractCancel(void *flag, int) { return static_cast<const std::atomic_bool *>(flag)->load(); }

bool holdsLetterOrDigit(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

QRectF normalised(double left, double top, double right, double bottom, const QSize &size)
{
    const double w = size.width();
    const double h = size.height();
    return QRectF(QPointF(std::clamp(left / w, 0.0, 1.0), std::clamp(top / h, 0.0, 1.0)),
                  QPointF(std::clamp(right / w, 0.0, 1.0), std::clamp(bottom / h, 0.0, 1.0)));
}

// A horizontal strip of the picture that one engine reads: rows [top, bottom). Its lines count
// when the centre of the line's box lies in rows [ownTop, ownBottom); the rest of the strip is
// overlap with the neighbours, so that a line cut at a strip's edge is read whole by its owner.
struct Band {
    int top = 0;
    int bottom = 0;
    int ownTop = 0;
    int ownBottom = 0;
};

// Strips own at least this many rows on average; smaller pictures are read in fewer strips or
// in one piece.
constexpr int kMinBandHeight = 256;
// Overlap above and below each strip: lines up to twice this tall are read whole.
constexpr int kMinBandOverlap = 64;

// How much fine detail each row holds above the picture's quietest rows: rows through text
// hold much, the gaps between lines and plain margins little.
std::vector<double> rowDetail(const QImage &gray)
{
    std::vector<double> detail(size_t(gray.height()));
    for (int y = 0; y < gray.height(); ++y) {
        const uchar *row = gray.constScanLine(y);
        int64_t sum = 0;
        for (int x = 1; x < gray.width(); ++x)
            sum += std::abs(int(row[x]) - int(row[x - 1]));
        detail[size_t(y)] = double(sum);
    }
    std::vector<double> sorted = detail;
    const auto quiet = sorted.begin() + std::ptrdiff_t(sorted.size() / 5);
    std::nth_element(sorted.begin(), quiet, sorted.end());
    for (double &value : detail)
        value = std::max(0.0, value - *quiet);
    return detail;
}

// Strips that share the picture's detail evenly, each cut moved to the quietest row near it,
// so that the engines get about the same work and the cuts fall between lines.
std::vector<Band> bandsFor(const QImage &gray, int maxBands)
{
    const int height = gray.height();
    const int count = std::max(1, std::min(maxBands, height / kMinBandHeight));
    if (count == 1)
        return {Band{0, height, 0, height}};
    const int overlap = std::max(kMinBandOverlap, height / 32);
    const std::vector<double> detail = rowDetail(gray);
    std::vector<double> before(detail.size() + 1, 0.0);
    for (size_t y = 0; y < detail.size(); ++y)
        before[y + 1] = before[y] + detail[y];
    std::vector<int> cuts{0};
    for (int k = 1; k < count; ++k) {
        int cut = int(int64_t(height) * k / count);
        if (before.back() > 0) {
            const double share = before.back() * k / count;
            cut = int(std::lower_bound(before.begin(), before.end(), share) - before.begin());
        }
        cut = std::clamp(cut, 0, height - 1);
        int quietest = cut;
        for (int y = std::max(0, cut - overlap / 2); y < std::min(height, cut + overlap / 2); ++y)
            if (detail[size_t(y)] < detail[size_t(quietest)] ||
                (detail[size_t(y)] == detail[size_t(quietest)] && std::abs(y - cut) < std::abs(quietest - cut)))
                quietest = y;
        cuts.push_back(std::clamp(quietest, cuts.back() + 1, height - (count - k)));
    }
    cuts.push_back(height);
    std::vector<Band> bands;
    for (size_t k = 0; k + 1 < cuts.size(); ++k)
        bands.push_back(
            {std::max(0, cuts[k] - overlap), std::min(height, cuts[k + 1] + overlap), cuts[k], cuts[k + 1]});
    return bands;
}

// The words of the strip's own lines in reading order, each with the count of its line in the
// strip; none when cancelled. Boxes are fractions of the whole picture.
std::optional<QList<LiveTextItem>> recognizeWords(tesseract::TessBaseAPI &api, const QImage &gray, const Band &band,
                                                  const std::atomic_bool *cancelled)
{
    api.SetImage(gray.constScanLine(band.top), gray.width(), band.bottom - band.top, 1, int(gray.bytesPerLine()));
    api.SetSourceResolution(kTesseractAssumedResolution);
    tesseract::ETEXT_DESC monitor;
    if (cancelled) {
        monitor.cancel = tesseractCancel;
        monitor.cancel_this = const_cast<std::atomic_bool *>(cancelled);
    }
    const int status = api.Recognize(&monitor);
    if (cancelRequested(cancelled))
        return std::nullopt;
    if (status != 0)
        throw std::runtime_error("Tesseract recognition failed");
    QList<LiveTextItem> words;
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (!it)
        return words;
    int line = -1;
    bool lineStarts = true;
    bool lineOwned = true;
    do {
        if (it->Empty(tesseract::RIL_WORD))
            continue;
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
            lineStarts = true;
            int left = 0, top = 0, right = 0, bottom = 0;
            if (it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) {
                const int centre = band.top + (top + bottom) / 2;
                lineOwned = centre >= band.ownTop && centre < band.ownBottom;
            } else {
                lineOwned = true;
            }
        }
        if (!lineOwned)
            continue;
        std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!raw)
            continue;
        const QString text = QString::fromUtf8(raw.get()).trimmed();
        if (text.isEmpty() || !holdsLetterOrDigit(text) ||
            it->Confidence(tesseract::RIL_WORD) < LiveTextAnalyzer::kMinWordConfidence)
            continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
            continue;
        if (lineStarts) {
            ++line;
            lineStarts = false;
        }
        words.append({LiveTextItem::Kind::word, text,
                      normalised(left, top + band.top, right, bottom + band.top, gray.size()), line});
    } while (it->Next(tesseract::RIL_WORD));
    return words;
}

// The page as one engine reading it whole divides it: its blocks in reading order and the boxes
// of its text lines, in pixels.
struct PageLayout {
    std::vector<QRect> blocks;
    std::vector<QRect> lines;
};

QRect pixelBox(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

PageLayout analyseLayout(tesseract::TessBaseAPI &api, const QImage &gray)
{
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
    api.SetSourceResolution(kTesseractAssumedResolution);
    PageLayout layout;
    std::unique_ptr<tesseract::PageIterator> it(api.AnalyseLayout());
    if (!it)
        return layout;
    int left = 0, top = 0, right = 0, bottom = 0;
    do {
        if (it->IsAtBeginningOf(tesseract::RIL_BLOCK) &&
            it->BoundingBox(tesseract::RIL_BLOCK, &left, &top, &right, &bottom))
            layout.blocks.push_back(pixelBox(left, top, right, bottom));
        // Pictures and rules in the page have lines of their own, which no engine reads as text.
        if (PTIsTextType(it->BlockType()) && it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
            layout.lines.push_back(pixelBox(left, top, right, bottom));
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return layout;
}

// Index of the block holding the point, else of the nearest one; 0 without blocks.
size_t blockAt(const std::vector<QRect> &blocks, QPointF point)
{
    size_t nearest = 0;
    double nearestDistance = -1;
    for (size_t k = 0; k < blocks.size(); ++k) {
        const QRectF box(blocks[k]);
        const double dx = std::max({box.left() - point.x(), 0.0, point.x() - box.right()});
        const double dy = std::max({box.top() - point.y(), 0.0, point.y() - box.bottom()});
        const double distance = dx * dx + dy * dy;
        if (distance == 0)
            return k;
        if (nearestDistance < 0 || distance < nearestDistance) {
            nearest = k;
            nearestDistance = distance;
        }
    }
    return nearest;
}

// Each line of the layout lies inside the strip that owns its centre.
bool stripsHoldEveryLine(const std::vector<Band> &bands, const std::vector<QRect> &lines)
{
    return std::all_of(lines.begin(), lines.end(), [&](const QRect &line) {
        const int centre = (line.top() + line.bottom() + 1) / 2;
        return std::any_of(bands.begin(), bands.end(), [&](const Band &band) {
            return centre >= band.ownTop && centre < band.ownBottom && line.top() >= band.top &&
                   line.bottom() < band.bottom;
        });
    });
}

// The strips' words (top strip first) in the layout's reading order: by the block that holds
// each word's centre, and within a block in the strips' order. Lines are counted anew.
QList<LiveTextItem> inReadingOrder(std::vector<QList<LiveTextItem>> strips, const std::vector<QRect> &blocks,
                                   const QSize &size)
{
    struct Placed {
        size_t block;
        size_t strip;
        int line;
        LiveTextItem word;
    };
    std::vector<Placed> placed;
    for (size_t strip = 0; strip < strips.size(); ++strip) {
        for (LiveTextItem &word : strips[strip]) {
            const QPointF centre(word.box.center().x() * size.width(), word.box.center().y() * size.height());
            placed.push_back({blockAt(blocks, centre), strip, word.line, std::move(word)});
        }
    }
    std::stable_sort(placed.begin(), placed.end(), [](const Placed &a, const Placed &b) { return a.block < b.block; });
    QList<LiveTextItem> words;
    words.reserve(qsizetype(placed.size()));
    int line = -1;
    const Placed *previous = nullptr;
    for (Placed &entry : placed) {
        if (!previous || previous->block != entry.block || previous->strip != entry.strip ||
            previous->line != entry.line)
            ++line;
        previous = &entry;
        entry.word.line = line;
        words.append(entry.word);
    }
    return words;
}

QList<LiveTextItem> readCodes(const QImage &gray)
{
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(), ZXing::ImageFormat::Lum,
                                int(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    QList<LiveTextItem> codes;
    for (const ZXing::Result &result : ZXing::ReadBarcodes(view, hints)) {
        if (!result.isValid())
            continue;
        const QString text = QString::fromStdString(result.text());
        if (text.trimmed().isEmpty())
            continue;
        const auto &corners = result.position();
        double left = corners[0].x, right = corners[0].x, top = corners[0].y, bottom = corners[0].y;
        for (const auto &p : corners) {
            left = std::min<double>(left, p.x);
            right = std::max<double>(right, p.x);
            top = std::min<double>(top, p.y);
            bottom = std::max<double>(bottom, p.y);
        }
        // The corners are module centres: take the box out to the modules' edges.
        codes.append({LiveTextItem::Kind::code, text, normalised(left, top, right + 1, bottom + 1, gray.size()), -1});
    }
    return codes;
}

}  // namespace

QString joinedLiveText(const QList<LiveTextItem> &items)
{
    QStringList lines;
    int line = -1;
    for (const LiveTextItem &item : items) {
        if (item.kind == LiveTextItem::Kind::code) {
            lines << item.text;
            line = -1;
        } else if (item.line != line || lines.isEmpty()) {
            lines << item.text;
            line = item.line;
        } else {
            lines.last() += QLatin1Char(' ') + item.text;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

LiveTextAnalyzer::LiveTextAnalyzer(int maxSide, int strips)
    : maxSide_(std::max(1, maxSide)),
      strips_(std::max(1, strips))
{
}

int LiveTextAnalyzer::defaultStripCount()
{
    const int cores = std::max(1, omp_get_num_procs());
    return std::max(1, cores - std::max(1, cores / 4));
}

LiveTextAnalyzer::~LiveTextAnalyzer()
{
    for (auto &engine : idle_)
        engine->End();
}

void LiveTextAnalyzer::endIdleEngines()
{
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle;
    {
        std::lock_guard lock(mutex_);
        idle.swap(idle_);
    }
    for (auto &engine : idle)
        engine->End();
}

LiveTextAnalyzer &LiveTextAnalyzer::shared()
{
    // Never destroyed: an analysis may still run on a worker while the program exits.
    static auto *analyzer = new LiveTextAnalyzer;
    return *analyzer;
}

bool LiveTextAnalyzer::isSupported()
{
    {
        std::lock_guard lock(mutex_);
        if (support_ != Support::unknown)
            return support_ == Support::yes;
    }
    auto engine = takeEngine();
    const bool supported = engine != nullptr;
    if (engine)
        giveBack(std::move(engine));
    return supported;
}

std::unique_ptr<tesseract::TessBaseAPI> LiveTextAnalyzer::takeEngine()
{
    {
        std::lock_guard lock(mutex_);
        if (support_ == Support::no)
            return nullptr;
        if (!idle_.empty()) {
            auto engine = std::move(idle_.back());
            idle_.pop_back();
            return engine;
        }
    }
    auto engine = loadTesseractEngine();
    std::lock_guard lock(mutex_);
    support_ = engine ? Support::yes : Support::no;
    return engine;
}

void LiveTextAnalyzer::giveBack(std::unique_ptr<tesseract::TessBaseAPI> engine)
{
    engine->Clear();
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(engine));
}

QImage LiveTextAnalyzer::analysisImage(const QImage &picture) const
{
    if (std::max(picture.width(), picture.height()) <= maxSide_)
        return picture.convertToFormat(QImage::Format_Grayscale8);
    // Scaled before the conversion: Qt scales a 32-bit picture smoothly about ten times faster
    // than a grey one, and a fraction of the pixels is left to convert. A picture with alpha is
    // converted first, as the grey conversion of some of its formats weighs in the alpha.
    if (picture.hasAlphaChannel())
        return picture.convertToFormat(QImage::Format_Grayscale8)
            .scaled(maxSide_, maxSide_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return picture.convertToFormat(QImage::Format_RGB32)
        .scaled(maxSide_, maxSide_, Qt::KeepAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_Grayscale8);
}

LiveTextResult LiveTextAnalyzer::analyze(const QImage &picture, const std::atomic_bool *cancelled)
{
    LiveTextResult result;
    if (picture.isNull()) {
        result.error = QStringLiteral("no picture");
        return result;
    }
    if (cancelRequested(cancelled)) {
        result.outcome = LiveTextResult::Outcome::cancelled;
        return result;
    }
    if (!isSupported()) {
        result.outcome = LiveTextResult::Outcome::unsupported;
        return result;
    }
    try {
        const QImage gray = analysisImage(picture);
        if (gray.isNull())
            throw std::runtime_error("the picture cannot be converted");
        QList<LiveTextItem> codes;
        bool tooTall = false;
        std::optional<QList<LiveTextItem>> words = recognizeInStrips(
            gray, cancelled, [&] { codes = readCodes(gray); }, tooTall);
        if (tooTall)
            words = readWhole(gray, cancelled);
        if (!words || cancelRequested(cancelled)) {
            result.outcome = LiveTextResult::Outcome::cancelled;
            return result;
        }
        // Tesseract reads a code's modules as stray letters.
        words->removeIf([&](const LiveTextItem &word) {
            return std::any_of(codes.begin(), codes.end(),
                               [&](const LiveTextItem &code) { return code.box.contains(word.box.center()); });
        });
        result.analysis.items = std::move(*words);
        result.analysis.items.append(codes);
        if (cancelRequested(cancelled)) {
            result.outcome = LiveTextResult::Outcome::cancelled;
            result.analysis = {};
            return result;
        }
        result.analysis.text = joinedLiveText(result.analysis.items);
        result.outcome = LiveTextResult::Outcome::done;
    } catch (const std::exception &error) {
        result = {};
        result.error = QString::fromUtf8(error.what());
    } catch (...) {
        result = {};
        result.error = QStringLiteral("unknown error");
    }
    return result;
}

// One engine from the pool for as long as it lives; given back cleared.
class LiveTextAnalyzer::Lease {
public:
    explicit Lease(LiveTextAnalyzer &owner) : owner_(owner), engine_(owner.takeEngine())
    {
        if (!engine_)
            throw std::runtime_error("no Tesseract engine could be loaded");
    }
    ~Lease() { owner_.giveBack(std::move(engine_)); }
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;

    tesseract::TessBaseAPI &operator*() const { return *engine_; }

private:
    LiveTextAnalyzer &owner_;
    std::unique_ptr<tesseract::TessBaseAPI> engine_;
};

std::optional<QList<LiveTextItem>> LiveTextAnalyzer::readWhole(const QImage &gray, const std::atomic_bool *cancelled)
{
    limitTesseractThreadsToLoad();
    const Lease engine(*this);
    return recognizeWords(*engine, gray, Band{0, gray.height(), 0, gray.height()}, cancelled);
}

std::optional<QList<LiveTextItem>> LiveTextAnalyzer::recognizeInStrips(const QImage &gray,
                                                                       const std::atomic_bool *cancelled,
                                                                       const std::function<void()> &meanwhile,
                                                                       bool &tooTall)
{
    const std::vector<Band> bands = bandsFor(gray, strips_);
    if (bands.size() == 1) {
        auto words = readWhole(gray, cancelled);
        meanwhile();
        return words;
    }
    // The strips, and the layout beside them, each on a thread of its own with one engine.
    std::vector<std::optional<QList<LiveTextItem>>> strips(bands.size());
    PageLayout layout;
    std::vector<std::exception_ptr> errors(bands.size() + 1);
    const auto job = [&](size_t k) {
        try {
            keepTesseractOnThisThread();
            const Lease engine(*this);
            if (k < bands.size())
                strips[k] = recognizeWords(*engine, gray, bands[k], cancelled);
            else
                layout = analyseLayout(*engine, gray);
        } catch (...) {
            errors[k] = std::current_exception();
        }
    };
    {
        std::vector<std::thread> threads;
        for (size_t k = 0; k <= bands.size(); ++k)
            threads.emplace_back(job, k);
        std::exception_ptr failed;
        try {
            meanwhile();
        } catch (...) {
            failed = std::current_exception();
        }
        for (std::thread &thread : threads)
            thread.join();
        if (failed)
            std::rethrow_exception(failed);
    }
    for (const std::exception_ptr &error : errors)
        if (error)
            std::rethrow_exception(error);
    std::vector<QList<LiveTextItem>> read;
    for (auto &strip : strips) {
        if (!strip)
            return std::nullopt;
        read.push_back(std::move(*strip));
    }
    if (!stripsHoldEveryLine(bands, layout.lines)) {
        tooTall = true;
        return std::nullopt;
    }
    return inReadingOrder(std::move(read), layout.blocks, gray.size());
}

bool isOpenableLink(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

}  // namespace orvalis
