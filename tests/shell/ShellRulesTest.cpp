/*
 * Checks the rules behind the shell as plain functions, comparing their results with tables of
 * expected values, without opening a window. The rules cover what a change of section does to the
 * filter, what inspector, status light and sidebar show, how the shortcut list is searched, and
 * where the viewer window is placed. Most tests run through a local table of cases and mark each
 * row with a trace, so that one wrong row does not hide the others. The tests share no state and
 * can run in any order.
 */
#include "app/SectionRules.hpp"
#include "views/Shortcuts/ShortcutCatalog.hpp"
#include "views/Viewer/ViewerWindowManager.hpp"

#include <QSet>

#include <gtest/gtest.h>

namespace orvalis {
namespace {

using S = AppSection;

// An empty result means that the current filter stays as it is; a value replaces it. Trash and
// favorites each bring their own filter, leaving them for another section brings a plain one, and
// a change between two other sections brings none.
TEST(SectionRules, FilterForEachKindOfSectionChange)
{
    struct Case {
        S from;
        S to;
        bool changes;
        bool trash;
        bool favorites;
    };
    const Case cases[] = {
        {S::gallery, S::trash, true, true, false},     {S::gallery, S::favorites, true, false, true},
        {S::favorites, S::trash, true, true, false},   {S::trash, S::favorites, true, false, true},
        {S::favorites, S::map, true, false, false},    {S::trash, S::settings, true, false, false},
        {S::trash, S::trash, true, true, false},       {S::gallery, S::persons, false, false, false},
        {S::persons, S::gallery, false, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((AppSections::title(c.from) + " -> " + AppSections::title(c.to)).toStdString());
        const auto filter = filterForSectionChange(c.from, c.to);
        // Fatal on purpose: past this line an empty result can only belong to a row that expects
        // one, so the filter is never read when it is not there.
        ASSERT_EQ(filter.has_value(), c.changes);
        if (!filter)
            continue;
        // Starts from a default filter and sets just two flags, so the comparison also demands
        // that everything else in the result is at its default.
        SearchFilter expected;
        expected.isTrashView = c.trash;
        expected.onlyFavorites = c.favorites;
        EXPECT_EQ(*filter, expected);
    }
}

// Two or more selected ids give the batch editor, whatever the flags say. One id needs a resolved
// record, as {1, false, true} is single and {1, false, false} is none, while a focused image is
// enough when nothing is selected.
TEST(SectionRules, InspectorFollowsTheSelection)
{
    struct Case {
        qsizetype ids;
        bool focused;
        bool resolved;
        InspectorKind kind;
    };
    const Case cases[] = {
        {2, false, false, InspectorKind::batch}, {5, true, true, InspectorKind::batch},
        {1, false, true, InspectorKind::single}, {0, true, false, InspectorKind::single},
        {1, false, false, InspectorKind::none},  {0, false, false, InspectorKind::none},
    };
    for (const Case &c : cases)
        EXPECT_EQ(inspectorChoice(c.ids, c.focused, c.resolved), c.kind) << c.ids << c.focused << c.resolved;
}

// The first flag decides alone when it is set; the second only chooses between green and red.
TEST(SectionRules, StatusLight)
{
    EXPECT_EQ(statusLight(true, true), StatusLight::orange);
    EXPECT_EQ(statusLight(true, false), StatusLight::orange);
    EXPECT_EQ(statusLight(false, true), StatusLight::green);
    EXPECT_EQ(statusLight(false, false), StatusLight::red);
}

TEST(SectionRules, SidebarListsEverySectionOnceInItsGroup)
{
    QList<S> listed;
    QStringList titles;
    for (const SidebarGroup &group : sidebarGroups()) {
        titles.append(group.title);
        listed.append(group.sections);
    }
    EXPECT_EQ(titles, (QStringList{"Mediathek", "Verwaltung", "Werkzeuge"}));
    ASSERT_EQ(listed.size(), 13);
    // A set drops duplicates, so 13 entries in both the list and the set mean that no section is
    // listed twice.
    EXPECT_EQ(QSet<S>(listed.begin(), listed.end()).size(), 13);
    EXPECT_EQ(sidebarGroups()[1].sections.last(), S::trash);
    EXPECT_EQ(sidebarGroups()[2].sections, (QList<S>{S::importer, S::settings}));
}

TEST(SectionRules, GalleryScreenSections)
{
    for (S section : AppSections::allCases) {
        // Spelled out here and not taken from the rule under test; a newly added section is
        // expected not to use the gallery screen until it is named here.
        const bool gallery = section == S::gallery || section == S::favorites || section == S::trash;
        EXPECT_EQ(showsGalleryScreen(section), gallery) << AppSections::title(section).toStdString();
    }
}

// Titles kept per category, in order.
QList<QStringList> titlesOf(const QList<ShortcutCategory> &categories, QStringList *categoryTitles = nullptr)
{
    QList<QStringList> result;
    for (const ShortcutCategory &category : categories) {
        // The headings are optional: with a null pointer only the rows are returned. Headings are
        // appended to the caller's list, which is not cleared first.
        if (categoryTitles)
            categoryTitles->append(category.title);
        QStringList titles;
        for (const ShortcutItem &item : category.items)
            titles.append(item.title);
        // A category without rows adds an empty list, so a filter that left an empty category
        // behind would show up in the comparison.
        result.append(titles);
    }
    return result;
}

TEST(ShortcutCatalog, HoldsThreeCategoriesOfTwentySevenRows)
{
    const auto &catalog = shortcutCatalog();
    // Fatal, because the lines below index three categories.
    ASSERT_EQ(catalog.size(), 3);
    EXPECT_EQ(catalog[0].items.size(), 10);
    EXPECT_EQ(catalog[1].items.size(), 11);
    EXPECT_EQ(catalog[2].items.size(), 6);
    EXPECT_EQ(catalog[0].items[0].keys, (QStringList{"1", QStringLiteral("\u2013"), "5"}));
    EXPECT_EQ(catalog[1].items[8].keys, (QStringList{"Strg", "-"}));
}

// "zoom" stands in neither title it finds, so more than titles is searched. "QUICK" shows that
// case is ignored, and "drehen " finds nothing because a trailing space counts as part of the
// query.
TEST(ShortcutCatalog, FilterTable)
{
    struct Case {
        QString query;
        QStringList categories;
        QList<QStringList> titles;
    };
    const Case cases[] = {
        {"zoom", {"Navigation & Betrachtung"}, {{"Vergrößern", "Verkleinern"}}},
        {"x", {"Bewertung & Kennzeichnung", "Organisation & Funktionen"}, {{"Reject (Ablehnen)"}, {"Exportieren"}}},
        {"drehen", {"Navigation & Betrachtung"}, {{"90° Links drehen", "90° Rechts drehen"}}},
        {"drehen ", {}, {}},
        {"QUICK", {"Navigation & Betrachtung"}, {{"QuickLook"}}},
        {"strg r", {"Organisation & Funktionen"}, {{"Aktualisieren"}}},
        {"nichts davon", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        QStringList categories;
        const auto titles = titlesOf(filterShortcuts(shortcutCatalog(), c.query), &categories);
        EXPECT_EQ(categories, c.categories);
        EXPECT_EQ(titles, c.titles);
    }
}

// Eight of the eleven navigation rows and all six of the last category match, while the rating
// category has no match and drops out with its heading.
TEST(ShortcutCatalog, ControlKeyQueryFindsCapsAndDescriptions)
{
    QStringList categories;
    const auto titles = titlesOf(filterShortcuts(shortcutCatalog(), "strg"), &categories);
    EXPECT_EQ(categories, (QStringList{"Navigation & Betrachtung", "Organisation & Funktionen"}));
    ASSERT_EQ(titles.size(), 2);
    EXPECT_EQ(titles[0].size(), 8);
    EXPECT_TRUE(titles[0].contains("Bildbetrachter öffnen"));
    EXPECT_EQ(titles[1].size(), 6);
}

// A query of nothing but whitespace counts as no query, unlike the trailing space after a word in
// the table above.
TEST(ShortcutCatalog, BlankQueryKeepsTheWholeTable)
{
    for (const QString &query : {QString(), QStringLiteral("   "), QStringLiteral("\n\t")})
        EXPECT_EQ(filterShortcuts(shortcutCatalog(), query), shortcutCatalog());
}

// The size is 60 % of the base window, or of the screen when there is no window. It is first
// raised to at least 750 x 520, then cut to 85 % of the screen, and the result is centred on the
// screen.
TEST(ViewerWindowRect, Table)
{
    struct Case {
        std::optional<QRect> base;
        std::optional<QRect> screen;
        QRect expected;
    };
    // In the last row the width 1001 * 0.6 = 600.6 is raised to 750, the height 935 * 0.6 = 561
    // stands, and x is (1920 - 750) / 2 = 585.
    const Case cases[] = {
        // 1350 * 0.6 = 810; 850 * 0.6 = 510 raised to 520; the screen bounds do not bite; y 202.5 -> 203.
        {QRect(40, 20, 1350, 850), QRect(0, 25, 1440, 875), QRect(315, 203, 810, 520)},
        // No window and no screen: 60 % of 1440 x 900, centred.
        {std::nullopt, std::nullopt, QRect(288, 180, 864, 540)},
        // A small screen: 85 % of 800 x 600 wins over the 750 x 520 minimum.
        {QRect(0, 0, 800, 600), QRect(0, 0, 800, 600), QRect(60, 45, 680, 510)},
        // A low screen: 85 % of 500 = 425 wins over the 520 minimum.
        {std::nullopt, QRect(0, 0, 1600, 500), QRect(320, 38, 960, 425)},
        // Large frames are not clipped below 85 % of the screen.
        {QRect(0, 0, 3000, 2000), QRect(100, 0, 2000, 1200), QRect(250, 90, 1700, 1020)},
        // The origin's halves round away from zero: 540 - 280.5 = 259.5 -> 260.
        {QRect(0, 0, 1001, 935), QRect(0, 0, 1920, 1080), QRect(585, 260, 750, 561)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.expected.x() << "," << c.expected.y());
        EXPECT_EQ(viewerWindowRect(c.base, c.screen), c.expected);
    }
}

}  // namespace
}  // namespace orvalis
