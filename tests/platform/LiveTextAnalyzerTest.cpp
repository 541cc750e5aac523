#include "platform/LiveTextAnalyzer.hpp"

#include "testing/LiveTextFixtures.hpp"

#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace orvalis;
using namespace orvalis::test;

namespace {

QStringList texts(const QList<LiveTextItem> &items)
{
    QStringList out;
    for (const LiveTextItem &item : items)
        out << item.text;
    return out;
}

}  // namespace

TEST(LiveTextAnalyzer, GermanWordsWithBoxesLinesAndTheFullText)
{
    LiveTextAnalyzer analyzer;
    ASSERT_TRUE(analyzer.isSupported());
    const QImage page = printedLines({QStringLiteral("Grüße aus Köln"), QStringLiteral("Straße und Brücke")});
    const LiveTextResult result = analyzer.analyze(page);
    ASSERT_EQ(result.outcome, LiveTextResult::Outcome::done);
    const auto &items = result.analysis.items;
    EXPECT_EQ(texts(items), (QStringList{"Grüße", "aus", "Köln", "Straße", "und", "Brücke"}));
    EXPECT_EQ(result.analysis.text, QStringLiteral("Grüße aus Köln\nStraße und Brücke"));
    ASSERT_EQ(items.size(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(items[i].kind, LiveTextItem::Kind::word);
        EXPECT_EQ(items[i].line, i / 3);
    }
    // Boxes in fractions of the picture: the first word starts at x = 40, the second line's
    // baseline lies 110 pixels below the first's at 90.
    const QRectF first = items[0].box;
    EXPECT_NEAR(first.left() * page.width(), 40, 6);
    EXPECT_NEAR(first.bottom() * page.height(), 90, 18);
    EXPECT_GT(first.height() * page.height(), 30);
    EXPECT_NEAR((items[3].box.bottom() - first.bottom()) * page.height(), 110, 8);
    EXPECT_LT(items[0].box.right(), items[1].box.left());
}

TEST(LiveTextAnalyzer, CodesFollowTheWordsAsTheirText)
{
    const QString link = QStringLiteral("https://example.org/fahrplan?linie=7");
    QImage picture = printedLines({QStringLiteral("Fahrplan")}, 1400);
    {
        QImage taller(picture.width(), 700, QImage::Format_RGB32);
        taller.fill(Qt::white);
        QPainter painter(&taller);
        painter.drawImage(0, 0, picture);
        painter.drawImage(800, 200, qrCode(link, 10));
        picture = taller;
    }
    LiveTextAnalyzer analyzer;
    const LiveTextResult result = analyzer.analyze(picture);
    ASSERT_EQ(result.outcome, LiveTextResult::Outcome::done);
    ASSERT_FALSE(result.analysis.items.isEmpty());
    const LiveTextItem &code = result.analysis.items.last();
    EXPECT_EQ(code.kind, LiveTextItem::Kind::code);
    EXPECT_EQ(code.text, link);
    EXPECT_EQ(code.line, -1);
    // The code's modules start 40 pixels inside its picture, placed at (800, 200).
    EXPECT_NEAR(code.box.left() * picture.width(), 840, 8);
    EXPECT_NEAR(code.box.top() * picture.height(), 240, 8);
    EXPECT_EQ(result.analysis.items.first().text, QStringLiteral("Fahrplan"));
    EXPECT_EQ(result.analysis.text, QStringLiteral("Fahrplan\n") + link);
}

TEST(LiveTextAnalyzer, NoTextFailureAndCancellation)
{
    LiveTextAnalyzer analyzer;
    // A photo-like picture without text: gradients and noise.
    QImage photo(900, 600, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / photo.width(), y * 255 / photo.height(), ((x * 7 + y * 13) % 37) * 4));
    }
    const LiveTextResult none = analyzer.analyze(photo);
    EXPECT_EQ(none.outcome, LiveTextResult::Outcome::done);
    EXPECT_FALSE(none.analysis.hasText());
    EXPECT_TRUE(none.analysis.items.isEmpty());

    const LiveTextResult failed = analyzer.analyze(QImage());
    EXPECT_EQ(failed.outcome, LiveTextResult::Outcome::failed);
    EXPECT_FALSE(failed.error.isEmpty());

    // Set before it starts, and while it runs over a full page.
    std::atomic_bool cancelled{true};
    EXPECT_EQ(analyzer.analyze(printedLines({QStringLiteral("Abbruch")}), &cancelled).outcome,
              LiveTextResult::Outcome::cancelled);
    const PrintedPage page = printedPage(3000, 2000, 30);
    std::atomic_bool running{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        running = true;
    });
    const LiveTextResult stopped = analyzer.analyze(page.image, &running);
    canceller.join();
    EXPECT_EQ(stopped.outcome, LiveTextResult::Outcome::cancelled);
    EXPECT_TRUE(stopped.analysis.items.isEmpty());
    // The engine is given back in a usable state.
    const LiveTextResult again = analyzer.analyze(printedLines({QStringLiteral("Weiter")}));
    ASSERT_EQ(again.outcome, LiveTextResult::Outcome::done);
    EXPECT_EQ(again.analysis.text, QStringLiteral("Weiter"));
}

TEST(LiveTextAnalyzer, PageRecallAtTheAnalysisSize)
{
    // A strip of the benchmark's page: text as small, fewer lines.
    const PrintedPage page = printedPage(6000, 1400);
    LiveTextAnalyzer analyzer;
    const LiveTextResult result = analyzer.analyze(page.image);
    ASSERT_EQ(result.outcome, LiveTextResult::Outcome::done);
    const double recall = wordRecall(page.words, result.analysis.text);
    std::printf("word recall at %d px: %.3f of %lld words\n", LiveTextAnalyzer::kMaxAnalysisSide, recall,
                static_cast<long long>(page.words.size()));
    EXPECT_GE(recall, 0.95);
}

TEST(LiveTextAnalyzer, OpenableLinks)
{
    const std::vector<std::pair<const char *, bool>> cases{
        {"https://example.org/a?b=1", true},
        {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"  https://example.org  ", true},
        {"ftp://example.org/file", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://", false},
        {"example.org", false},
        {"mailto:a@example.org", false},
        {"", false},
    };
    for (const auto &[text, openable] : cases)
        EXPECT_EQ(isOpenableLink(QString::fromUtf8(text)), openable) << text;
}
