#pragma once

// Printed text in an image through Tesseract, with the German, English and Dutch models.
//
// Thread safety: one recogniser serves one call at a time (a lock inside); separate
// recognisers may run in parallel. The models load on the first call and stay loaded.

#include <QImage>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace tesseract {
class TessBaseAPI;
}

namespace orvalis {

// Tesseract's own fallback for images without a resolution, set to keep it from warning.
inline constexpr int kTesseractAssumedResolution = 70;

// A Tesseract engine with the recogniser's languages and thresholding, loaded from the installed
// language data; none when that data is missing. Blocks while the models load.
std::unique_ptr<tesseract::TessBaseAPI> loadTesseractEngine();

// Lets Tesseract's parallel loops take only as many threads as the machine's load leaves free:
// on a busy machine its spinning threads would otherwise cost many times the work itself.
void limitTesseractThreadsToLoad();

// Runs the parallel loops that Tesseract starts on the calling thread on that thread alone,
// whatever thread count a loop asks for: for threads that each read with an engine of their own,
// where the loops' extra threads would only wait on one another.
void keepTesseractOnThisThread();

class TextRecognizer {
public:
    static constexpr const char *languages = "deu+eng+nld";

    TextRecognizer();
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer &) = delete;
    TextRecognizer &operator=(const TextRecognizer &) = delete;

    // The recognised lines in reading order joined by single spaces and trimmed; none when the
    // models cannot be loaded, recognition fails or finds only blanks. Never throws.
    std::optional<QString> recognize(const QImage &image);

private:
    bool ensureLoaded();

    std::mutex mutex_;
    std::unique_ptr<tesseract::TessBaseAPI> api_;
    bool loadFailed_ = false;
};

}  // namespace orvalis
