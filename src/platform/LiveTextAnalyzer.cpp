#include "platform/LiveTextAnalyzer.hpp"

#include "platform/TextRecognition.hpp"

#include <QStringList>
#include <QUrl>

#include <ZXing/ReadBarcode.h>
#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <exception>
#include <optional>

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

// The words in reading order, each with the count of the line it is on; none when cancelled.
std::optional<QList<LiveTextItem>> recognizeWords(tesseract::TessBaseAPI &api, const QImage &gray,
                                                  const std::atomic_bool *cancelled)
{
    api.SetImage(gray.constBits(), gray.width(), gray.height(), 1, int(gray.bytesPerLine()));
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
    do {
        if (it->Empty(tesseract::RIL_WORD))
            continue;
        if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE))
            lineStarts = true;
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
    auto engine = takeEngine();
    if (!engine) {
        result.outcome = LiveTextResult::Outcome::unsupported;
        return result;
    }
    try {
        const QImage gray = analysisImage(picture);
        if (gray.isNull())
            throw std::runtime_error("the picture cannot be converted");
        std::optional<QList<LiveTextItem>> words = recognizeWords(*engine, gray, cancelled);
        giveBack(std::move(engine));
        if (!words || cancelRequested(cancelled)) {
            result.outcome = LiveTextResult::Outcome::cancelled;
            return result;
        }
        const QList<LiveTextItem> codes = readCodes(gray);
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
        if (engine)
            giveBack(std::move(engine));
        result = {};
        result.error = QString::fromUtf8(error.what());
    } catch (...) {
        if (engine)
            giveBack(std::move(engine));
        result = {};
        result.error = QStringLiteral("unknown error");
    }
    return result;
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
