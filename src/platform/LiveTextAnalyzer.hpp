#pragma once

// Text and machine-readable codes in a picture, with their boxes: Tesseract's words and lines
// (the import's languages) and ZXing's codes (QR, EAN, Data Matrix and the other formats it reads).
//
// A tall picture is read in overlapping horizontal strips at once, one engine and one thread each,
// while another engine finds the page's blocks: the words come out in the blocks' order, as one
// engine reading the whole picture gives them. The strips share the picture's detail evenly and
// are cut at quiet rows; each line is taken from the strip that holds its centre. When a line is
// too tall for the strips, the picture is read in one piece instead.
//
// Thread safety: every member may be called from any thread; analyses run side by side. Engines
// come from a pool that grows to what the analyses at once need and are kept for the analyzer's
// life, or until endIdleEngines. An analysis blocks its thread for as long as it runs; it stops early when its cancel flag
// is set.

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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

    // At most `strips` strips of a picture are read at once (1: in one piece).
    explicit LiveTextAnalyzer(int maxSide = kMaxAnalysisSide, int strips = defaultStripCount());
    ~LiveTextAnalyzer();
    LiveTextAnalyzer(const LiveTextAnalyzer &) = delete;
    LiveTextAnalyzer &operator=(const LiveTextAnalyzer &) = delete;

    static LiveTextAnalyzer &shared();

    // The cores this process may use less a quarter of them (at least one), as the model's team
    // leaves them to the rest of the desktop.
    static int defaultStripCount();

    // The language data is present: the first call loads an engine (which the next analysis
    // uses), later calls answer at once.
    bool isSupported();

    // Analyses the picture; cancelled as soon as the flag is seen set, unsupported without the
    // language data, failed for a null picture or an error of either library. Never throws.
    LiveTextResult analyze(const QImage &picture, const std::atomic_bool *cancelled = nullptr);

    // The picture as analysed: grey, its longest side at most the limit.
    QImage analysisImage(const QImage &picture) const;

    // Ends the engines no analysis holds, so that none is left when the program ends; a later
    // analysis loads engines anew.
    void endIdleEngines();

private:
    // The words of the strips in reading order, with `meanwhile` run on the calling thread while
    // the strips are read; none when cancelled, also none (and `tooTall` set) when a line of the
    // page does not fit in the strip that owns it. Throws on an error of Tesseract or when no
    // engine can be loaded.
    std::optional<QList<LiveTextItem>> recognizeInStrips(const QImage &gray, const std::atomic_bool *cancelled,
                                                         const std::function<void()> &meanwhile, bool &tooTall);
    // The words of the whole picture read by one engine; none when cancelled.
    std::optional<QList<LiveTextItem>> readWhole(const QImage &gray, const std::atomic_bool *cancelled);
    class Lease;
    std::unique_ptr<tesseract::TessBaseAPI> takeEngine();
    void giveBack(std::unique_ptr<tesseract::TessBaseAPI> engine);

    int maxSide_;
    int strips_;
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
