/*
 * Runs LiveTextAnalyzer on pictures drawn in memory, so that the words, their places and their
 * lines are known beforehand. A result carries an outcome, items with boxes in fractions of the
 * picture, and a joined text. The strip tests read the same page with two analyzers that differ in
 * their second constructor argument and pair the words by position. The last tests cover the grey
 * picture that analysisImage makes and the rule for links that may be opened.
 */
#include "platform/LiveTextAnalyzer.hpp"

#include "testing/LiveTextFixtures.hpp"

#include <QPainter>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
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
    // Ends the test if a word is missing, as the lines below index up to items[5]. With three
    // words to a line, i / 3 gives 0, 0, 0, 1, 1, 1.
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
    // An offset common to both lines cancels out in the difference, which therefore gets 8 pixels
    // of tolerance where the single baseline gets 18.
    EXPECT_NEAR((items[3].box.bottom() - first.bottom()) * page.height(), 110, 8);
    EXPECT_LT(items[0].box.right(), items[1].box.left());
}

TEST(LiveTextAnalyzer, EndedIdleEnginesAreLoadedAnewForTheNextAnalysis)
{
    LiveTextAnalyzer analyzer;
    const QImage page = printedLines({QStringLiteral("Grüße aus Köln")});
    ASSERT_EQ(analyzer.analyze(page).outcome, LiveTextResult::Outcome::done);
    // The same analyzer must work again afterwards without being rebuilt.
    analyzer.endIdleEngines();
    // Nothing idle is left to end.
    analyzer.endIdleEngines();
    const LiveTextResult again = analyzer.analyze(page);
    ASSERT_EQ(again.outcome, LiveTextResult::Outcome::done);
    EXPECT_EQ(again.analysis.text, QStringLiteral("Grüße aus Köln"));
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
    // A code belongs to no line of text, hence -1; anything that groups items by line has to allow
    // for it.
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
    // Red climbs from 0 to 254 across and green likewise downwards, while blue jumps between
    // multiples of 4 from 0 to 144.
    for (int y = 0; y < photo.height(); ++y) {
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / photo.width(), y * 255 / photo.height(), ((x * 7 + y * 13) % 37) * 4));
    }
    // Finding nothing is a success with an empty analysis; the null picture below is a failure and
    // carries an error text.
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
    // The page has to take longer than these 300 milliseconds, or the outcome is done rather than
    // cancelled. The thread writes to running on this stack, so it must end before the test does.
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        running = true;
    });
    const LiveTextResult stopped = analyzer.analyze(page.image, &running);
    // Joined before the checks: destroying a thread that is still joinable ends the program.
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
    // Recall is the share of printed words that were found, so 0.95 lets 20 of 400 go missing. The
    // figure is printed on passing runs too.
    const double recall = wordRecall(page.words, result.analysis.text);
    std::printf("word recall at %d px: %.3f of %lld words\n", LiveTextAnalyzer::kMaxAnalysisSide, recall,
                static_cast<long long>(page.words.size()));
    EXPECT_GE(recall, 0.95);
}

namespace {

// A long page: a heading across the width over two columns of prose whose lines do not line
// up, so that strip edges fall through lines of one column or the other.
QImage twoColumnPage()
{
    const QStringList words =
        QStringLiteral("Am Marktplatz stehen grüne Bänke unter alten Bäumen wo Besucher gern eine Pause "
                       "einlegen Die Brücke über den Fluss wurde im vorigen Jahrhundert erbaut und später "
                       "sorgfältig erneuert Im Museum zeigen zwölf Säle Gemälde Münzen und Werkzeuge")
            .split(QLatin1Char(' '));
    QImage page(1600, 2600, QImage::Format_RGB32);
    page.fill(Qt::white);
    QPainter painter(&page);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(60);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(60, 120, QStringLiteral("Ein Tag in der Altstadt"));
    font.setPixelSize(34);
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // Shared by both calls of column: the right one goes on with the word where the left one
    // stopped, and the modulo starts the list again when it runs out.
    qsizetype next = 0;
    const auto column = [&](int x, int width, int firstBaseline, int pitch) {
        for (int y = firstBaseline; y < page.height() - 60; y += pitch) {
            QString line;
            while (true) {
                const QString word = words[next % words.size()];
                const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
                // The word that would pass the width is not yet counted in next, so it opens the
                // following line. An empty line accepts any word, even one wider than the column,
                // or the loop would never move on.
                if (!line.isEmpty() && metrics.horizontalAdvance(longer) > width)
                    break;
                line = longer;
                ++next;
            }
            painter.drawText(x, y, line);
        }
    };
    // The baselines run 230, 286, 342 on the left and 250, 317, 384 on the right, so their
    // distance changes from line to line.
    column(60, 680, 230, 56);
    column(860, 680, 250, 67);
    return page;
}

}  // namespace

TEST(LiveTextAnalyzer, StripsReadLikeOneEngineInOrderLinesAndBoxes)
{
    const QImage columns = twoColumnPage();
    QStringList names;
    for (int i = 1; i <= 22; ++i)
        names << QStringLiteral("Zeile %1 von oben nach unten").arg(i);
    const QImage lines = printedLines(names, 1400);
    const std::vector<std::pair<const char *, QImage>> pages{{"two columns", columns}, {"long page", lines}};

    // Equal size limits let the boxes be compared to the pixel; the analyzers differ only in the
    // second argument, 1 against 5.
    LiveTextAnalyzer whole(LiveTextAnalyzer::kMaxAnalysisSide, 1);
    LiveTextAnalyzer strips(LiveTextAnalyzer::kMaxAnalysisSide, 5);
    for (const auto &[name, page] : pages) {
        SCOPED_TRACE(name);
        const LiveTextResult one = whole.analyze(page);
        const LiveTextResult read = strips.analyze(page);
        ASSERT_EQ(one.outcome, LiveTextResult::Outcome::done);
        ASSERT_EQ(read.outcome, LiveTextResult::Outcome::done);
        const QList<LiveTextItem> &a = one.analysis.items;
        const QList<LiveTextItem> &b = read.analysis.items;
        // Guards the ratios below, which two empty lists would satisfy as 0 >= 0. The long page
        // has 22 lines of 6 words, 132 in all.
        ASSERT_GT(a.size(), 100);
        // The engines may spell a word differently (each picks its languages from the words it
        // has read), so words are paired by their boxes: the same boxes, in the same order, on
        // the same lines.
        const auto sameBox = [&](const LiveTextItem &x, const LiveTextItem &y) {
            // Turns the distance of two fractions into pixels: on a page 1600 wide, 0.500 and
            // 0.501 lie 1.6 pixels apart and pass.
            const auto near = [](double p, double q, int side) { return std::abs(p - q) * side <= 2; };
            return near(x.box.left(), y.box.left(), page.width()) && near(x.box.right(), y.box.right(), page.width()) &&
                   near(x.box.top(), y.box.top(), page.height()) && near(x.box.bottom(), y.box.bottom(), page.height());
        };
        qsizetype next = 0;
        qsizetype paired = 0;
        qsizetype sameText = 0;
        std::map<int, int> lineOf;
        for (const LiveTextItem &word : a) {
            // The search begins after the last pair and never goes back. Once a word pairs with
            // b[5], b[3] and b[4] are out of reach, so words in the wrong order lower the count. A
            // word without a partner leaves next where it was.
            qsizetype k = next;
            while (k < b.size() && !sameBox(word, b[k]))
                ++k;
            if (k == b.size())
                continue;
            next = k + 1;
            ++paired;
            sameText += b[k].text == word.text;
            // emplace keeps the first entry for a line, so every later paired word of that line
            // must lie on the same line in b.
            const auto known = lineOf.emplace(word.line, b[k].line).first;
            EXPECT_EQ(known->second, b[k].line) << word.text.toStdString();
        }
        // The reverse direction: insert reports false if two lines of a were merged into one line
        // of b.
        std::set<int> stripLines;
        for (const auto &entry : lineOf)
            EXPECT_TRUE(stripLines.insert(entry.second).second) << "line " << entry.first;
        EXPECT_GE(double(paired), 0.98 * double(a.size()));
        // Measured against b as well, so that words read twice at a strip edge count: with 200 in
        // a, 210 in b and 200 pairs, 200 falls short of 205.8.
        EXPECT_GE(double(paired), 0.98 * double(b.size()));
        EXPECT_GE(double(sameText), 0.95 * double(paired));
    }
    // One block: lines run across both columns, top to bottom; every printed line once.
    EXPECT_EQ(strips.analyze(lines).analysis.text.toStdString(), names.join(QLatin1Char('\n')).toStdString());
}

TEST(LiveTextAnalyzer, LinesTooTallForTheStripsAreReadWhole)
{
    // One word taller than the strips' overlap can hold, across a strip edge.
    QImage sign(1200, 1600, QImage::Format_RGB32);
    sign.fill(Qt::white);
    {
        QPainter painter(&sign);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(420);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Cut evenly, 1600 rows make four strips of 400 with an edge at row 800; capitals of this
        // size on a baseline at 960 stand across it.
        painter.drawText(60, 960, QStringLiteral("HALT"));
    }
    LiveTextAnalyzer strips(LiveTextAnalyzer::kMaxAnalysisSide, 4);
    const LiveTextResult result = strips.analyze(sign);
    ASSERT_EQ(result.outcome, LiveTextResult::Outcome::done);
    // The exact text also rules out a second copy of the word from a neighbouring strip.
    EXPECT_EQ(result.analysis.text.toStdString(), "HALT");
}

TEST(LiveTextAnalyzer, AnalysisImageIsTheScaledGreyPictureInEveryFormat)
{
    // A photographed page in colour, alpha and grey formats above the limit, and one below it:
    // the grey picture scaled to the limit, to within rounding.
    const QImage photo = printedPage(1500, 1000, 24).image;
    const std::vector<std::pair<const char *, QImage>> pictures{
        {"RGB32", photo},
        {"RGB888", photo.convertToFormat(QImage::Format_RGB888)},
        {"ARGB32", photo.convertToFormat(QImage::Format_ARGB32)},
        {"grey", photo.convertToFormat(QImage::Format_Grayscale8)},
        {"small", photo.copy(0, 0, 600, 400)},
    };
    const LiveTextAnalyzer analyzer(1000);
    for (const auto &[name, picture] : pictures) {
        SCOPED_TRACE(name);
        QImage expected = picture.convertToFormat(QImage::Format_Grayscale8);
        if (picture.width() > 1000)
            expected = expected.scaled(1000, 1000, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        const QImage gray = analyzer.analysisImage(picture);
        // The loop below reads raw bytes, one per pixel, from both pictures, which holds only with
        // this format and equal sizes.
        ASSERT_EQ(gray.format(), QImage::Format_Grayscale8);
        ASSERT_EQ(gray.size(), expected.size());
        int largest = 0;
        for (int y = 0; y < gray.height(); ++y)
            for (int x = 0; x < gray.width(); ++x)
                largest = std::max(largest, std::abs(int(gray.constScanLine(y)[x]) - expected.constScanLine(y)[x]));
        EXPECT_LE(largest, 2);
    }
}

TEST(LiveTextAnalyzer, OpenableLinks)
{
    // Only http and https pass, in upper or lower case and with blanks around the link. A host has
    // to follow, so a bare scheme is refused, as is a name without a scheme.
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
