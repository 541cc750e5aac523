/*
 * Runs LiveTextController against a real DetailViewerSheet, with the decoder and the text analyser
 * replaced by fakes. The fixture's open() wires the two together and starts the sheet; from then
 * on a picture goes from the decoder through the sheet to the controller, which calls the fake
 * analyser on a worker thread and emits reported. Tests steer the sheet (turn, step, switch off)
 * and compare the collected reports, the item boxes and the number of analyser calls. Results are
 * cached beyond a controller's life, so the cache is emptied around each test.
 */
#include "views/Viewer/LiveTextController.hpp"

#include "testing/ImageFixtures.hpp"
#include "testing/JobsLibrary.hpp"
#include "views/Viewer/DetailViewerSheet.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QImageReader>
#include <QTimer>

#include <memory>
#include <mutex>
#include <thread>

using namespace orvalis;
using orvalis::test::drainPendingTasks;
using orvalis::test::waitUntil;

namespace {

// One emission of the controller's reported signal; the defaulted comparison lets whole sequences
// be checked as vectors.
struct Report {
    bool hasText;
    QString text;
    bool operator==(const Report &) const = default;
};

// Lets GoogleTest print a Report in a failed expectation. It sits in the namespace of Report so
// that argument-dependent lookup finds it.
std::ostream &operator<<(std::ostream &out, const Report &r)
{
    return out << "(" << r.hasText << ", \"" << r.text.toStdString() << "\")";
}

// Boxes are fractions of the picture, not pixels: with x = 0.35 on a picture shown 1000 wide, the
// word covers 350 to 450.
LiveTextItem word(const QString &text, int line, double x, double y)
{
    return {LiveTextItem::Kind::word, text, QRectF(x, y, 0.1, 0.05), line};
}

// What the fake analyser saw and answers, shared with its worker threads.
struct FakeAnalysis {
    // Held by the analyser while it touches sizes and answer; the counters and flags are atomic
    // and are read without it.
    std::mutex mutex;
    QList<QSize> sizes;
    std::atomic_int calls{0};
    std::atomic_int cancelledCalls{0};
    // A picture of this width blocks until it is cancelled.
    std::atomic_int blockingWidth{-1};
    // Set just before the blocking loop, so a test can wait until the analysis is really running
    // before it cancels it.
    std::atomic_bool blocked{false};
    // A template for every result: "%1" in its text is filled in per picture.
    LiveTextResult answer{LiveTextResult::Outcome::done, {}, {}};

    // The returned function holds its own shared pointer, so a worker that outlives the fixture
    // still has valid data to write to.
    LiveTextController::Analyzer analyzer(std::shared_ptr<FakeAnalysis> self)
    {
        return [self](const QImage &picture, const std::atomic_bool &cancelled) {
            // Counted on entry, so an analysis that is cancelled later counts as a call too.
            ++self->calls;
            {
                // Released before the blocking loop below; a blocked analysis holding it would
                // stall the analysis of the next picture.
                std::lock_guard lock(self->mutex);
                self->sizes << picture.size();
            }
            // With the default of -1 no picture matches, so nothing blocks unless a test asks for
            // it.
            if (picture.width() == self->blockingWidth) {
                self->blocked = true;
                while (!cancelled.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                ++self->cancelledCalls;
                return LiveTextResult{LiveTextResult::Outcome::cancelled, {}, {}};
            }
            std::lock_guard lock(self->mutex);
            // A copy, so that filling in the width leaves the "%1" in answer for the next picture.
            LiveTextResult result = self->answer;
            // The text names the picture's width, so results can be told apart.
            if (result.outcome == LiveTextResult::Outcome::done && result.analysis.text.contains("%1"))
                result.analysis.text = result.analysis.text.arg(picture.width());
            return result;
        };
    }
};

class LiveText : public test::JobsLibrary {
protected:
    void SetUp() override
    {
        LiveTextController::clearCacheForTesting();
        fake->answer.analysis.items = {word("Hallo", 0, 0.1, 0.1), word("Welt", 1, 0.1, 0.3)};
        fake->answer.analysis.text = QStringLiteral(" Hallo %1\nWelt \n");
    }

    void TearDown() override
    {
        // The controller goes first because it was handed a plain pointer to the sheet. The cache
        // is emptied after the drain, so nothing that finishes during it is left for the next
        // test.
        controller.reset();
        sheet.reset();
        drainPendingTasks();
        LiveTextController::clearCacheForTesting();
    }

    // Each file decodes to a picture as wide as the number in its name (a.jpg → 100 × 50 …).
    void open(const ImageRecord &record, bool liveTextOn = true)
    {
        // Both fakes and the signal connection must be in place before start(), or the first
        // picture could be decoded or reported without them.
        sheet = std::make_unique<DetailViewerSheet>(record, state, std::nullopt, true, [] {});
        sheet->setCommitDelayForTesting(commitDelay);
        sheet->setDecoderForTesting(decoder);
        sheet->setLiveTextEnabled(liveTextOn);
        controller = std::make_unique<LiveTextController>();
        controller->setAnalyzerForTesting(fake->analyzer(fake));
        QObject::connect(controller.get(), &LiveTextController::reported, controller.get(),
                         [this](bool hasText, const QString &text) {
                             reports.push_back({hasText, text});
                         });
        controller->setSheet(sheet.get());
        sheet->start();
    }

    // The count runs over the whole test, not since the last step: a picture with a result adds
    // two reports, so the third picture shown is awaited with 6.
    bool reportsReach(size_t n)
    {
        return waitUntil([&] { return reports.size() >= n; });
    }

    // Milliseconds, long enough that no turn is saved by the timer during a test; the test of
    // saved turns lowers it.
    int commitDelay = 60000;
    // Ignores the file's content and the size bound; the width alone tells the pictures apart: 100
    // for a.jpg, 120 for b.jpg, 140 for others.
    DetailViewerSheet::Decoder decoder = [](QString path, int) -> QCoro::Task<std::optional<QImage>> {
        QImage image(path.endsWith("a.jpg") ? 100 : path.endsWith("b.jpg") ? 120 : 140, 50, QImage::Format_RGB32);
        image.fill(Qt::white);
        co_return image;
    };
    std::shared_ptr<FakeAnalysis> fake = std::make_shared<FakeAnalysis>();
    std::unique_ptr<DetailViewerSheet> sheet;
    std::unique_ptr<LiveTextController> controller;
    std::vector<Report> reports;
};

const Report noText{false, QString()};

}  // namespace

// Every picture shown, also one whose words are already known, adds a pair of reports: no text,
// then the result. The number of analyser calls tells a reused result from a new one.
TEST_F(LiveText, EachPictureReportsNoTextFirstThenItsResultUntrimmed)
{
    const ImageRecord a = addPhoto("a.jpg"), b = addPhoto("b.jpg");
    state.setImages({a, b});
    open(a);
    ASSERT_TRUE(reportsReach(2));
    EXPECT_EQ(reports, (std::vector<Report>{noText, {true, " Hallo 100\nWelt \n"}}));
    EXPECT_TRUE(sheet->hasLiveText());
    EXPECT_EQ(sheet->liveTextExtracted(), QStringLiteral(" Hallo 100\nWelt \n"));
    EXPECT_EQ(controller->count(), 2);

    // A turn is a new picture with the same words: reported again, their boxes turned, no analysis.
    sheet->rotate(1);
    ASSERT_TRUE(reportsReach(4));
    EXPECT_EQ(reports[2], noText);
    EXPECT_EQ(reports[3], (Report{true, " Hallo 100\nWelt \n"}));
    ASSERT_EQ(controller->count(), 2);
    // A quarter turn to the right maps (x, y, w, h) to (1 - y - h, x, h, w): from (0.1, 0.1, 0.1,
    // 0.05), x becomes 1 - 0.1 - 0.05 = 0.85 and width and height change places.
    EXPECT_EQ(controller->items()[0].box, QRectF(0.85, 0.1, 0.05, 0.1));
    EXPECT_EQ(fake->calls, 1);

    // Back to the first turn and to an item seen before: no analysis either.
    sheet->rotate(-1);
    ASSERT_TRUE(reportsReach(6));
    EXPECT_EQ(reports[5], (Report{true, " Hallo 100\nWelt \n"}));
    EXPECT_EQ(controller->items()[0].box, QRectF(0.1, 0.1, 0.1, 0.05));
    sheet->navigateToNext();
    ASSERT_TRUE(reportsReach(8));
    EXPECT_EQ(reports[7], (Report{true, " Hallo 120\nWelt \n"}));
    // One call for each of the two items; stepping back must leave it at that.
    const int calls = fake->calls;
    EXPECT_EQ(calls, 2);
    sheet->navigateToPrevious();
    ASSERT_TRUE(reportsReach(10));
    EXPECT_EQ(reports[9], (Report{true, " Hallo 100\nWelt \n"}));
    EXPECT_EQ(fake->calls, calls);
    EXPECT_EQ(controller->count(), 2);
}

// The picture decoded anew once the turn is saved shows the same words where the turned boxes
// were; a picture that does not look like the turned one is analysed.
TEST_F(LiveText, ASavedTurnKeepsTheTurnedBoxesWithoutAnotherAnalysis)
{
    const ImageRecord a = addPhoto("a.jpg", 80, 40);
    ASSERT_TRUE(test::writeJpeg(mediaPath(a), test::quadrantImage(80, 40)));
    state.setImages({a});
    bool swapped = false;
    // Short, so that the turn is written to the file while the test waits.
    commitDelay = 20;
    // The file as it is on disk, upright; or, once swapped, another picture.
    decoder = [&swapped](QString path, int) -> QCoro::Task<std::optional<QImage>> {
        if (swapped) {
            QImage other(40, 80, QImage::Format_RGB32);
            other.fill(Qt::black);
            co_return other;
        }
        QImageReader reader(path);
        // Applies the orientation tag, so a file saved with a turn reads back already turned, 40 ×
        // 80 instead of 80 × 40.
        reader.setAutoTransform(true);
        co_return reader.read();
    };
    open(a);
    ASSERT_TRUE(reportsReach(2));
    EXPECT_EQ(reports[1], (Report{true, " Hallo 80\nWelt \n"}));

    sheet->rotate(1);
    ASSERT_TRUE(waitUntil([&] { return sheet->loadedQuarters() == 1 && !sheet->isLoading(); }));
    // Two reports for opening, two for the turn in memory, two for the picture decoded after the
    // save.
    ASSERT_TRUE(reportsReach(6));
    EXPECT_EQ(sheet->displayQuarters(), 0);
    EXPECT_EQ(reports[5], (Report{true, " Hallo 80\nWelt \n"}));
    ASSERT_EQ(controller->count(), 2);
    EXPECT_EQ(controller->items()[0].box, QRectF(0.85, 0.1, 0.05, 0.1));
    EXPECT_EQ(fake->calls, 1);

    // A second turn makes the 40 × 80 picture 80 × 40 in memory, while the decoder now gives a
    // black 40 × 80 one, so neither size nor content fits. No 40 × 80 picture was analysed so far,
    // which makes that size proof of the new analysis.
    swapped = true;
    sheet->rotate(1);
    ASSERT_TRUE(waitUntil([&] { return sheet->loadedQuarters() == 2 && !sheet->isLoading(); }));
    // The turned picture in memory may be read once more before the saved file comes back.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(fake->mutex);
        return !fake->sizes.isEmpty() && fake->sizes.last() == QSize(40, 80);
    }));
    // Waits for the last report, not for a number of them, since the extra analysis may add some.
    ASSERT_TRUE(waitUntil([&] { return reports.back() == Report{true, " Hallo 40\nWelt \n"}; }));
}

// Blank text and a failure both end in a second "no text" report; with unsupported, only the first
// one comes.
TEST_F(LiveText, BlankTextFailureAndMissingLanguageData)
{
    struct Case {
        LiveTextResult answer;
        std::vector<Report> expected;
    };
    const std::vector<Case> cases{
        {{LiveTextResult::Outcome::done, {{word(" ", 0, 0, 0)}, QStringLiteral(" \n \n")}, {}}, {noText, noText}},
        {{LiveTextResult::Outcome::failed, {}, QStringLiteral("kaputt")}, {noText, noText}},
        {{LiveTextResult::Outcome::unsupported, {}, {}}, {noText}},
    };
    for (const Case &c : cases) {
        // The files of all cases decode to the same white 140 × 50 picture, so the cache is
        // emptied to have each case reach the analyser.
        LiveTextController::clearCacheForTesting();
        reports.clear();
        fake->answer = c.answer;
        const int callsBefore = fake->calls;
        open(addPhoto(QString("c%1.jpg").arg(callsBefore)));
        // Waits on the analyser, not on the reports, because the unsupported case never brings a
        // second one.
        ASSERT_TRUE(waitUntil([&] { return fake->calls > callsBefore && !controller->isAnalyzing(); }));
        // Gives a surplus report the chance to arrive before the exact comparison.
        drainPendingTasks();
        EXPECT_EQ(reports, c.expected);
        EXPECT_FALSE(sheet->hasLiveText());
        EXPECT_EQ(controller->count(), 0);
        // Not analysed again for the same picture.
        sheet->setHighlightAllText(true);
        drainPendingTasks();
        EXPECT_EQ(fake->calls, callsBefore + 1);
    }
}

TEST_F(LiveText, AQuickChangeCancelsTheRunningAnalysisWhichNeverReports)
{
    const ImageRecord a = addPhoto("a.jpg"), b = addPhoto("b.jpg");
    state.setImages({a, b});
    fake->blockingWidth = 100;
    open(a);
    ASSERT_TRUE(waitUntil([&] { return fake->blocked.load(); }));
    EXPECT_TRUE(controller->isAnalyzing());
    sheet->navigateToNext();
    // One "no text" for each picture, and a result for the second only.
    ASSERT_TRUE(reportsReach(3));
    EXPECT_EQ(reports, (std::vector<Report>{noText, noText, {true, " Hallo 120\nWelt \n"}}));
    EXPECT_TRUE(waitUntil([&] { return fake->cancelledCalls == 1; }));
    drainPendingTasks();
    EXPECT_EQ(reports.size(), 3u);

    // Closing the viewer while an analysis runs stops it too.
    fake->blocked = false;
    // Resetting blocked first matters: still true from the first picture, it would end the next
    // wait before c.jpg, 140 wide, is being analysed.
    fake->blockingWidth = 140;
    sheet->show(addPhoto("c.jpg"));
    ASSERT_TRUE(waitUntil([&] { return fake->blocked.load(); }));
    controller.reset();
    EXPECT_TRUE(waitUntil([&] { return fake->cancelledCalls == 2; }));
}

TEST_F(LiveText, SwitchedOffOnlyTheFirstReportUntilSwitchedOn)
{
    const ImageRecord a = addPhoto("a.jpg");
    open(a, false);
    ASSERT_TRUE(reportsReach(1));
    // Lets an analysis started by mistake show up in the call count.
    drainPendingTasks();
    EXPECT_EQ(reports, std::vector<Report>{noText});
    EXPECT_EQ(fake->calls, 0);
    sheet->setLiveTextEnabled(true);
    ASSERT_TRUE(reportsReach(2));
    EXPECT_EQ(reports[1], (Report{true, " Hallo 100\nWelt \n"}));
    // Off again: the items stay, nothing is reported or analysed anew.
    sheet->setLiveTextEnabled(false);
    sheet->setLiveTextEnabled(true);
    drainPendingTasks();
    EXPECT_EQ(reports.size(), 2u);
    EXPECT_EQ(fake->calls, 1);
}

TEST_F(LiveText, SelectionRunsInReadingOrderAndCopiesExactlyTheSelectedWords)
{
    fake->answer.analysis.items = {
        word("Grüße", 0, 0.05, 0.1),
        word("aus", 0, 0.2, 0.1),
        word("Köln", 0, 0.35, 0.1),
        word("Straße", 1, 0.05, 0.3),
        word("und", 1, 0.2, 0.3),
        word("Brücke", 1, 0.35, 0.3),
        {LiveTextItem::Kind::code, "https://example.org/plan", QRectF(0.7, 0.6, 0.2, 0.3), -1},
        {LiveTextItem::Kind::code, "ftp://example.org/plan", QRectF(0.4, 0.6, 0.2, 0.3), -1},
    };
    // Holds no "%1", so the fake hands it out unchanged.
    fake->answer.analysis.text = QStringLiteral("Grüße aus Köln\nStraße und Brücke\nhttps://example.org/plan");
    QList<QUrl> opened;
    open(addPhoto("a.jpg"));
    // Records the links instead of handing them to the desktop.
    controller->setLinkOpenerForTesting([&](const QUrl &url) { opened << url; });
    ASSERT_TRUE(waitUntil([&] { return controller->count() == 8; }));

    // Hits on a picture shown 1000 × 500: inside a box, within the slop, and beyond it.
    EXPECT_EQ(controller->itemAt(60, 60, 1000, 500), 0);
    EXPECT_EQ(controller->itemAt(148, 60, 1000, 500), 0);
    // Item 0 ends at x = 150 and item 1 starts at 200, so 175 is 25 pixels from both and hits
    // neither. At 182 the distances are 32 and 18, which makes item 1 the nearest.
    EXPECT_EQ(controller->itemAt(175, 60, 1000, 500), -1);
    EXPECT_EQ(controller->nearestItem(182, 60, 1000, 500), 1);
    EXPECT_EQ(controller->nearestItem(480, 40, 1000, 500), 2);
    EXPECT_EQ(controller->nearestItem(990, 490, 1000, 500), 6);

    // The ends may come in either order: 4 to 1 selects items 1 to 4. Words of one line are joined
    // by a space, and a new line number starts a new line.
    struct Case {
        int from, to;
        QString text;
    };
    const std::vector<Case> cases{
        {1, 1, "aus"},
        {4, 1, "aus Köln\nStraße und"},
        {0, 5, "Grüße aus Köln\nStraße und Brücke"},
        {5, 6, "Brücke\nhttps://example.org/plan"},
    };
    for (const Case &c : cases) {
        controller->selectRange(c.from, c.to);
        EXPECT_EQ(controller->selectedText(), c.text);
        controller->copySelection();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.text);
    }
    // The last case, 5 to 6, is still selected here.
    EXPECT_TRUE(controller->isSelected(6));
    EXPECT_FALSE(controller->isSelected(4));
    controller->clearSelection();
    EXPECT_FALSE(controller->hasSelection());
    // A known text shows that copying without a selection leaves the clipboard alone.
    QGuiApplication::clipboard()->setText("vorher");
    controller->copySelection();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "vorher");

    // Only an http(s) code opens, and only when asked.
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_EQ(controller->linkAt(6), "https://example.org/plan");
    EXPECT_EQ(controller->linkAt(7), "");
    EXPECT_EQ(controller->linkAt(0), "");
    // A word, an ftp code and an index past the end are all ignored; only item 6 reaches the
    // opener.
    controller->openLink(0);
    controller->openLink(7);
    controller->openLink(42);
    controller->openLink(6);
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://example.org/plan")});

    // The header's copy button copies the whole text, once the sheet has it.
    ASSERT_TRUE(waitUntil([&] { return sheet->liveTextExtractedText() == fake->answer.analysis.text; }));
    sheet->copyLiveText();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), fake->answer.analysis.text);
}
