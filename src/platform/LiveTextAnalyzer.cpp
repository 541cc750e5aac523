#include "platform/LiveTextAnalyzer.hpp"

#include "platform/TextRecognition.hpp"

#include <QStringList>
#include <QUrl>

#include <ZXing/ReadBarcode.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <exception>
#include <future>
#include <optional>
#include <thread>

namespace orvalis {

namespace {

bool cancelRequested(const std::atomic_bool *cancelled) { return cancelled && cancelled->load(); }

// Tesseract asks this between words; true stops the recognition.
bool tesseractCancel(void *flag, int)
{
    return static_cast<const std::atomic_bool *>(flag)->load();
}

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
// when their centre lies in rows [ownTop, ownBottom); the rest of the strip is overlap with the
// neighbours, so that a line cut at the strip's edge is read whole by the strip that owns it.
struct Band {
    int top = 0;
    int bottom = 0;
    int ownTop = 0;
    int ownBottom = 0;
};

// Strips no lower than this; smaller pictures are read in one piece.
constexpr int kMinBandHeight = 384;
// Overlap above and below each strip: lines up to twice this tall are read whole.
constexpr int kMinBandOverlap = 96;
constexpr int kMaxBands = 8;

std::vector<Band> bandsFor(int height)
{
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    const int count = std::clamp(std::min(cores, height / kMinBandHeight), 1, kMaxBands);
    const int overlap = std::max(kMinBandOverlap, height / 40);
    std::vector<Band> bands;
    for (int k = 0; k < count; ++k) {
        Band band;
        band.ownTop = int(int64_t(height) * k / count);
        band.ownBottom = int(int64_t(height) * (k + 1) / count);
        band.top = count == 1 ? 0 : std::max(0, band.ownTop - overlap);
        band.bottom = count == 1 ? height : std::min(height, band.ownBottom + overlap);
        bands.push_back(band);
    }
    return bands;
}

// The words of one strip that it owns, in reading order, each with the count of its line in the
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
            // A line belongs to one strip as a whole, by the centre of its box.
            int lineLeft = 0, lineTop = 0, lineRight = 0, lineBottom = 0;
            lineOwned = true;
            if (it->BoundingBox(tesseract::RIL_TEXTLINE, &lineLeft, &lineTop, &lineRight, &lineBottom)) {
                const int centre = band.top + (lineTop + lineBottom) / 2;
                lineOwned = centre >= band.ownTop && centre < band.ownBottom;
            }
        }
        if (!lineOwned)
            continue;
        std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
        if (!raw)
            continue;
        const QString text = QString::fromUtf8(raw.get()).trimmed();
        if (text.isEmpty() || !holdsLetterOrDigit(text)
            || it->Confidence(tesseract::RIL_WORD) < LiveTextAnalyzer::kMinWordConfidence)
            continue;
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(tesseract::RIL_WORD, &left, &top, &right, &bottom))
            continue;
        top += band.top;
        bottom += band.top;
        if (lineStarts) {
            ++line;
            lineStarts = false;
        }
        words.append({LiveTextItem::Kind::word, text, normalised(left, top, right, bottom, gray.size()), line});
    } while (it->Next(tesseract::RIL_WORD));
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

LiveTextAnalyzer::LiveTextAnalyzer(int maxSide) : maxSide_(std::max(1, maxSide)) {}

LiveTextAnalyzer::~LiveTextAnalyzer()
{
    for (auto &engine : idle_)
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
    QImage gray = picture.convertToFormat(QImage::Format_Grayscale8);
    if (std::max(gray.width(), gray.height()) > maxSide_)
        gray = gray.scaled(maxSide_, maxSide_, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return gray;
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
    limitTesseractThreadsToLoad();
    if (!isSupported()) {
        result.outcome = LiveTextResult::Outcome::unsupported;
        return result;
    }
    try {
        const QImage gray = analysisImage(picture);
        if (gray.isNull())
            throw std::runtime_error("the picture cannot be converted");
        // Codes are read while the strips are.
        std::future<QList<LiveTextItem>> codesRead = std::async(std::launch::async, [&gray] { return readCodes(gray); });
        std::optional<QList<LiveTextItem>> words = recognizeBands(gray, cancelled);
        const QList<LiveTextItem> codes = codesRead.get();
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

std::optional<QList<LiveTextItem>> LiveTextAnalyzer::recognizeBands(const QImage &gray,
                                                                    const std::atomic_bool *cancelled)
{
    const std::vector<Band> bands = bandsFor(gray.height());
    struct Outcome {
        std::optional<QList<LiveTextItem>> words;
        std::exception_ptr error;
        bool unsupported = false;
    };
    std::vector<Outcome> outcomes(bands.size());
    const auto readBand = [&](size_t k) {
        try {
            auto engine = takeEngine();
            if (!engine) {
                outcomes[k].unsupported = true;
                return;
            }
            try {
                outcomes[k].words = recognizeWords(*engine, gray, bands[k], cancelled);
            } catch (...) {
                giveBack(std::move(engine));
                throw;
            }
            giveBack(std::move(engine));
        } catch (...) {
            outcomes[k].error = std::current_exception();
        }
    };
    if (bands.size() == 1) {
        readBand(0);
    } else {
        // The strips are the parallel work: each engine's own parallel loops keep to its thread,
        // where their spinning would cost more than they bring.
        std::vector<std::thread> threads;
        for (size_t k = 0; k < bands.size(); ++k) {
            threads.emplace_back([&readBand, k] {
                limitTesseractThreadsToLoad();
                omp_set_num_threads(1);
                readBand(k);
            });
        }
        for (std::thread &thread : threads)
            thread.join();
    }
    QList<LiveTextItem> words;
    int lineOffset = 0;
    for (Outcome &outcome : outcomes) {
        if (outcome.error)
            std::rethrow_exception(outcome.error);
        if (outcome.unsupported)
            throw std::runtime_error("no Tesseract engine could be loaded");
        if (!outcome.words)
            return std::nullopt;
        // Strips come top to bottom, so their lines follow one another.
        int last = -1;
        for (LiveTextItem &word : *outcome.words) {
            last = std::max(last, word.line);
            word.line += lineOffset;
            words.append(std::move(word));
        }
        lineOffset += last + 1;
    }
    return words;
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
