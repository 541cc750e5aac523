#pragma once

// Text and machine-readable codes in a picture, with their boxes: Tesseract's words and lines
// (the import's languages) and ZXing's codes (QR, EAN, Data Matrix and the other formats it reads).
//
// Thread safety: every member may be called from any thread; analyses run side by side, each on
// an engine of its own from a pool that grows with the number of analyses at once. An analysis
// blocks its thread for as long as it runs; it stops early when its cancel flag is set.

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tesseract {
class TessBaseAPI;
}

namespace orvalis {

struct LiveTextItem {
    enum class Kind { word, code };

    Kind kind = Kind::word;
    QString text;
    // The box in the picture as fractions of its width and height (0...1).
    QRectF box;
    // The word's line: the same for the words of one line, larger for later lines; -1 for a code.
    int line = -1;
};

struct LiveTextAnalysis {
    // Words in reading order, then codes.
    QList<LiveTextItem> items;
    // The lines (words joined by spaces) joined by newlines, then each code's text on a line.
    QString text;

    // The text holds more than blanks and line breaks.
    bool hasText() const { return !text.trimmed().isEmpty(); }
};

struct LiveTextResult {
    enum class Outcome { done, cancelled, failed, unsupported };

    Outcome outcome = Outcome::failed;
    LiveTextAnalysis analysis;
    // What went wrong, for the developer log (failed only).
    QString error;
};

class LiveTextAnalyzer {
public:
    // The longest side a picture is analysed at; larger ones are scaled down first.
    static constexpr int kMaxAnalysisSide = 3072;
    // Words Tesseract is less sure of than this (0...100) are dropped: they are mostly texture.
    static constexpr float kMinWordConfidence = 45.0f;

    explicit LiveTextAnalyzer(int maxSide = kMaxAnalysisSide);
    ~LiveTextAnalyzer();
    LiveTextAnalyzer(const LiveTextAnalyzer &) = delete;
    LiveTextAnalyzer &operator=(const LiveTextAnalyzer &) = delete;

    static LiveTextAnalyzer &shared();

    // The language data is present: the first call loads an engine (which the next analysis
    // uses), later calls answer at once.
    bool isSupported();

    // Analyses the picture; cancelled as soon as the flag is seen set, unsupported without the
    // language data, failed for a null picture or an error of either library. Never throws.
    LiveTextResult analyze(const QImage &picture, const std::atomic_bool *cancelled = nullptr);

    // The picture as analysed: grey, its longest side at most the limit.
    QImage analysisImage(const QImage &picture) const;

private:
    std::unique_ptr<tesseract::TessBaseAPI> takeEngine();
    void giveBack(std::unique_ptr<tesseract::TessBaseAPI> engine);

    int maxSide_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<tesseract::TessBaseAPI>> idle_;
    enum class Support { unknown, yes, no };
    Support support_ = Support::unknown;
};

// The items' text as the analysis joins it: words of one line by spaces, lines by newlines, each
// code on a line of its own.
QString joinedLiveText(const QList<LiveTextItem> &items);

// Whether a code's text is a web address that may be opened: http or https with a host.
bool isOpenableLink(const QString &text);

}  // namespace orvalis
