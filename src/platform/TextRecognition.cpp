/*
 * Turns an image into packed RGB, runs a Tesseract engine over it and joins the text lines found
 * into one string. The engine is created by the first recognition, under the same mutex that
 * covers the whole run, and is then reused.
 */
#include "platform/TextRecognition.hpp"

#include <QStringList>

#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

namespace orvalis {

namespace {

// Sauvola's local thresholding, kinder to uneven light than the global default.
constexpr const char *kSauvolaThresholding = "2";

}  // namespace

std::unique_ptr<tesseract::TessBaseAPI> loadTesseractEngine()
{
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(nullptr, TextRecognizer::languages, tesseract::OEM_DEFAULT) != 0)
        return nullptr;
    api->SetVariable("thresholding_method", kSauvolaThresholding);
    return api;
}

void limitTesseractThreadsToLoad() { omp_set_dynamic(1); }

// No level of parallel regions is active: a loop's num_threads clause cannot add threads either.
void keepTesseractOnThisThread() { omp_set_max_active_levels(0); }

TextRecognizer::TextRecognizer() = default;

TextRecognizer::~TextRecognizer()
{
    if (api_)
        api_->End();
}

bool TextRecognizer::ensureLoaded()
{
    if (api_)
        return true;
    // A failed load is remembered, so later calls return at once instead of searching for the
    // models again.
    if (loadFailed_)
        return false;
    api_ = loadTesseractEngine();
    loadFailed_ = !api_;
    return !loadFailed_;
}

std::optional<QString> TextRecognizer::recognize(const QImage &image)
{
    if (image.isNull())
        return std::nullopt;
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull())
        return std::nullopt;
    std::lock_guard lock(mutex_);
    // OpenMP keeps this setting per calling thread, so it is made on each call, not once at load
    // time.
    limitTesseractThreadsToLoad();
    if (!ensureLoaded())
        return std::nullopt;
    QStringList lines;
    try {
        // The row stride is passed separately because QImage pads rows to four bytes: 5 pixels
        // take 15 bytes, but the next row starts at 16.
        api_->SetImage(rgb.constBits(), rgb.width(), rgb.height(), 3, int(rgb.bytesPerLine()));
        api_->SetSourceResolution(kTesseractAssumedResolution);
        if (api_->Recognize(nullptr) != 0) {
            api_->Clear();
            return std::nullopt;
        }
        std::unique_ptr<tesseract::ResultIterator> it(api_->GetIterator());
        if (it) {
            do {
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                // In a do-while loop, continue still evaluates Next(), so a line without text is
                // skipped and the loop moves on.
                if (!text)
                    continue;
                const QString line = QString::fromUtf8(text.get()).trimmed();
                if (!line.isEmpty())
                    lines << line;
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        api_->Clear();
    } catch (...) {
        // Clear() drops the image and results but keeps the models, so the engine can serve the
        // next call.
        api_->Clear();
        return std::nullopt;
    }
    const QString joined = lines.join(QLatin1Char(' ')).trimmed();
    if (joined.isEmpty())
        return std::nullopt;
    return joined;
}

}  // namespace orvalis
