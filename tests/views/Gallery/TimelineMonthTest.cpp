/*
 * Checks the rules behind the timeline: month keys and their German titles, the grouping of month
 * counts by year, the choice of the current month while scrolling, and the columns and cell sizes
 * of the grid. Most tests walk a table of inputs and expected values, with a trace naming the
 * failing row. The tracker and the view model keep state between calls, so the order of updates
 * matters there; the other functions are called with plain values.
 */
#include "app/AppState.hpp"
#include "app/PagingRules.hpp"
#include "views/Gallery/TimelineMonth.hpp"
#include "views/Gallery/TimelineRows.hpp"
#include "views/Gallery/GalleryViewModel.hpp"
#include "views/Gallery/TimelineScrollTracker.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace orvalis {

TEST(TimelineMonth, TitlesAndYears)
{
    struct Case {
        const char *key;
        bool valid;
        const char *year;  // "" for none
        const char *title;
        const char *shortTitle;
    };
    // A valid key gives its year and both titles; the others fall back to the texts for a missing
    // date. The parts are judged separately: "12345-6" passes as a key and its year is the first
    // four characters, "1234", but its last two, "-6", name no month.
    const Case cases[] = {
        {"2024-07", true, "2024", "Juli 2024", "Jul"},
        {"2023-12", true, "2023", "Dezember 2023", "Dez"},
        {"2024-03", true, "2024", "März 2024", "Mär"},
        {"2024-13", false, "", "Ohne Aufnahmedatum", "Ohne Datum"},
        {"2024-00", false, "", "Ohne Aufnahmedatum", "Ohne Datum"},
        {"2024-1", false, "", "Ohne Aufnahmedatum", "Ohne Datum"},
        {"2024-011", false, "", "Ohne Aufnahmedatum", "Ohne Datum"},
        {"2024107", false, "", "Ohne Aufnahmedatum", "Ohne Datum"},
        {"20a4-07", false, "", "Ohne Aufnahmedatum", "Ohne Datum"},
        // Valid once the empty piece is dropped, yet the last two characters are no month.
        {"2024-3-", true, "2024", "Ohne Aufnahmedatum", "Ohne Datum"},
        {"12345-6", true, "1234", "Ohne Aufnahmedatum", "Ohne Datum"},
        {"unknown", false, "", "Ohne Aufnahmedatum", "Ohne Datum"},
        {"", false, "", "Ohne Aufnahmedatum", "Ohne Datum"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(TimelineMonth::isValidKey(c.key), c.valid);
        // A missing year becomes "", so the table needs no optional.
        EXPECT_EQ(TimelineMonth::year(c.key).value_or(""), QString(c.year));
        EXPECT_EQ(TimelineMonth::title(c.key), QString::fromUtf8(c.title));
        EXPECT_EQ(TimelineMonth::shortTitle(c.key), QString::fromUtf8(c.shortTitle));
    }
}

TEST(TimelineMonth, IndexGroupsSortAndFoldInvalidKeysIntoUnknown)
{
    // The library's month query passes "2024-13" through; it must not become a month of 2024
    // that no record can ever match.
    const QHash<QString, int64_t> counts{{"2023-12", 4}, {"2024-01", 2}, {"2024-07", 3},
                                         {"unknown", 1}, {"2024-13", 5}, {"2022-05", 1}};
    // The flag puts the newest first, for the years as well as for the months within a year.
    const auto newest = TimelineMonth::indexGroups(counts, true);
    ASSERT_EQ(newest.years.size(), 3);
    EXPECT_EQ(newest.years[0].year, "2024");
    EXPECT_EQ(newest.years[0].months, (QList<TimelineMonth::MonthEntry>{{"2024-07", 3}, {"2024-01", 2}}));
    EXPECT_EQ(newest.years[2].year, "2022");
    // 1 from "unknown" and 5 from "2024-13".
    EXPECT_EQ(newest.unknownCount, 6);

    const auto oldest = TimelineMonth::indexGroups(counts, false);
    EXPECT_EQ(oldest.years[0].year, "2022");
    EXPECT_EQ(oldest.years[2].months, (QList<TimelineMonth::MonthEntry>{{"2024-01", 2}, {"2024-07", 3}}));

    const auto onlyUnknown = TimelineMonth::indexGroups({{"unknown", 7}}, true);
    EXPECT_TRUE(onlyUnknown.years.isEmpty());
    EXPECT_EQ(onlyUnknown.unknownCount, 7);

    // The map for the panel folds in the same way: 2 + 1 = 3 under "unknown", and the invalid key
    // disappears.
    const auto merged = monthCountMap({{"2024-13", 2}, {"unknown", 1}, {"2024-05", 3}});
    EXPECT_EQ(merged.value("unknown"), 3);
    EXPECT_FALSE(merged.contains("2024-13"));
    EXPECT_EQ(normalizedMonthKey("2024-13"), "unknown");
    EXPECT_EQ(normalizedMonthKey("2024-05"), "2024-05");
}

TEST(TimelineScrollTracker, PicksTheSectionAtTheProbeLine)
{
    struct Case {
        const char *name;
        QList<SectionFrame> frames;
        QString expected;  // the key after the update, starting from "old"
    };
    // Frames are key, upper edge and lower edge. The rows place the probe line between 50 and 70:
    // a section ending at 50 is above it, one starting at 70 below it. With no section across the
    // line, the last one above it that still reaches into view wins, then the first one below. If
    // none is in view, the key stays.
    const Case cases[] = {
        {"straddling the probe", {{"a", 40, 400}, {"b", 420, 900}}, "a"},
        {"probe in the gap keeps the upper one", {{"a", -300, 50}, {"b", 70, 600}}, "a"},
        {"first section below the probe", {{"a", 80, 500}}, "a"},
        {"later straddling entry", {{"a", -500, -10}, {"b", 20, 300}}, "b"},
        {"everything above the top", {{"a", -300, 0}, {"b", -100, -1}}, "old"},
        {"nothing reported", {}, "old"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TimelineScrollTracker tracker;
        // Starts from a known key, so that "kept" can be told from "never set".
        tracker.update({{"old", 0, 100}});
        ASSERT_EQ(tracker.currentKey(), "old");
        tracker.update(c.frames);
        EXPECT_EQ(tracker.currentKey(), c.expected);
    }

    TimelineScrollTracker tracker;
    QSignalSpy changes(&tracker, &TimelineScrollTracker::currentKeyChanged);
    tracker.update({{"a", 0, 100}});
    tracker.update({{"a", -20, 80}});
    // The first update changes the key from empty to "a"; the second only moves the frame.
    EXPECT_EQ(changes.count(), 1);  // scrolling within one month notifies once

    // A later report replaces the frame of the same key, so "a" starts at 5 and not 0, and new
    // keys are appended.
    const auto merged = mergeSectionFrames({{"a", 0, 10}}, {{"a", 5, 20}, {"b", 30, 40}});
    ASSERT_EQ(merged.size(), 2);
    EXPECT_EQ(merged[0].minY, 5);
    EXPECT_EQ(merged[1].key, "b");
}

TEST(GridMetrics, AdaptiveColumns)
{
    constexpr double kNoBound = std::numeric_limits<double>::infinity();
    struct Case {
        double width, minItem, maxCell;
        int columns;
        double cellWidth;
    };
    // The gap is 14. Two cells of 180 need 2 x 180 + 14 = 374, so 373 gives one column, capped at
    // 1.5 x 180 = 270. At 1000 five columns fit with four gaps: (1000 - 56) / 5 = 188.8. A bound
    // below the minimum replaces it in the count: with 120, 358 holds two cells (254), as three
    // would need 388.
    const Case cases[] = {
        {180, 180, kNoBound, 1, 180},  // exactly one
        {374, 180, kNoBound, 2, 180},  // two with one gap
        {373, 180, kNoBound, 1, 270},  // one, capped at 1.5 ×
        {1000, 180, kNoBound, 5, (1000 - 56) / 5.0},
        {100, 180, kNoBound, 1, 100},  // narrower than one cell
        {0, 180, kNoBound, 1, 1},
        {1000, 320, kNoBound, 3, (1000 - 28) / 3.0},
        // A low pane bounds the cell: more columns of smaller cells.
        {358, 180, 120, 2, 120},
        {1000, 320, 150, 6, 150},
        {373, 180, 200, 1, 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        const GridMetrics m = gridMetrics(c.width, c.minItem, 14, c.maxCell);
        EXPECT_EQ(m.columns, c.columns);
        EXPECT_DOUBLE_EQ(m.cellWidth, c.cellWidth);
        // A row may not be wider than the pane, which counts as at least 1; the small allowance is
        // for rounding in the division.
        EXPECT_LE(m.rowWidth, std::max(c.width, 1.0) + 1e-9);
    }
}

// A cell too narrow for a tile's date beside its tag badge takes the caption on two lines, and the
// height that bounds the cells makes room for that line.
TEST(GridMetrics, NarrowCellsStackTheirCaption)
{
    struct Case {
        const char *name;
        double available, maxCell, rowWidth;
        double cellWidth;
        bool stacked;
    };
    // The caption is stacked when the cell is narrower than the row width. The bound then loses
    // the line height: 140 - 18 = 122, while 115 - 18 = 97 is raised to 100. At 700 three columns
    // share 700 - 28, so 224 holds a caption of 125. A row width of 0 never stacks, and a bound of
    // 0 means none.
    const Case cases[] = {
        {"low pane", 288, 115, 125, 100, true},  // 115 - 18 meets the smallest cell
        {"low pane, more room", 288, 140, 145, 122, true},
        {"fits beside", 288, 130, 125, 130, false},
        {"wide", 700, 300, 125, 224, false},
        {"narrow pane, no bound", 110, 0, 125, 110, true},  // nothing to shrink: only the line
        {"no caption width given", 288, 115, 0, 115, false},
    };
    // One view model serves all rows, so each row sets all three values and nothing may linger
    // from the row before.
    GalleryViewModel view;
    view.setCaptionLineHeight(18);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        view.setAvailableWidth(c.available);
        view.setMaxCellWidth(c.maxCell);
        view.setCaptionRowWidth(c.rowWidth);
        EXPECT_DOUBLE_EQ(view.cellWidth(), c.cellWidth);
        EXPECT_EQ(view.captionStacked(), c.stacked);
    }
}

}  // namespace orvalis
