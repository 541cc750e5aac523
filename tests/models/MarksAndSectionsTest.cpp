/*
 * Checks three enumerations whose cases are turned into raw values and German titles and read
 * back. The expectations pin exact strings and the order of allCases, so a changed spelling or a
 * moved case fails here. Reading a raw value gives an optional, which stays empty when the value
 * does not match exactly.
 */
#include "models/AppSection.hpp"
#include "models/ColorLabel.hpp"
#include "models/PickFlag.hpp"

#include <gtest/gtest.h>

using namespace orvalis;

TEST(PickFlag, RawValuesTitlesOrder)
{
    EXPECT_EQ(PickFlags::allCases, (std::array{PickFlag::unflagged, PickFlag::pick, PickFlag::reject}));
    EXPECT_EQ(PickFlags::fromRawValue(-1), PickFlag::reject);
    EXPECT_EQ(PickFlags::fromRawValue(0), PickFlag::unflagged);
    // Numbers outside the known ones give no flag; they are not clamped to the nearest one.
    EXPECT_FALSE(PickFlags::fromRawValue(2));
    EXPECT_FALSE(PickFlags::fromRawValue(-2));
    EXPECT_EQ(PickFlags::rawValue(PickFlag::reject), -1);
    EXPECT_EQ(PickFlags::title(PickFlag::pick), "Ausgewählt (Pick)");
    EXPECT_EQ(PickFlags::title(PickFlag::reject), "Abgelehnt (Reject)");
    EXPECT_EQ(PickFlags::title(PickFlag::unflagged), "Ohne Kennzeichnung");
    EXPECT_EQ(PickFlags::icon(PickFlag::reject), "xmark.circle.fill");
}

TEST(ColorLabel, RawValuesTitlesOrder)
{
    const char *raws[] = {"red", "orange", "yellow", "green", "blue", "purple", "gray"};
    const char *titles[] = {"Rot", "Orange", "Gelb", "Grün", "Blau", "Lila", "Grau"};
    for (size_t i = 0; i < ColorLabels::allCases.size(); ++i) {
        const ColorLabel label = ColorLabels::allCases[i];
        EXPECT_EQ(ColorLabels::rawValue(label), raws[i]);
        EXPECT_EQ(ColorLabels::title(label), QString::fromUtf8(titles[i]));
        EXPECT_EQ(ColorLabels::fromRawValue(raws[i]), label);
        EXPECT_TRUE(ColorLabels::displayColor(label).isValid());
    }
    // Case, the other English spelling and a leading blank each make a label unknown.
    for (const char *bad : {"Red", "", "grey", " red"})
        EXPECT_FALSE(ColorLabels::fromRawValue(bad)) << bad;
}

TEST(AppSection, TitlesAreRawValues)
{
    EXPECT_EQ(AppSections::allCases.size(), 13u);
    EXPECT_EQ(AppSections::allCases.front(), AppSection::gallery);
    EXPECT_EQ(AppSections::allCases.back(), AppSection::settings);
    // Index 10 of 13 is the third from the end, so a section inserted before trash shows up here.
    EXPECT_EQ(AppSections::allCases[10], AppSection::trash);
    EXPECT_EQ(AppSections::fromRawValue("Galerie"), AppSection::gallery);
    for (const char *bad : {"galerie", "", "Galerie "})
        EXPECT_FALSE(AppSections::fromRawValue(bad)) << bad;
    EXPECT_EQ(AppSections::rawValue(AppSection::tagging), "Schlagwörter");
    EXPECT_EQ(AppSections::rawValue(AppSection::collections), "Sammlungen & Alben");
    EXPECT_EQ(AppSections::systemImage(AppSection::imageSearch), "photo.badge.magnifyingglass");
    // The round trip also proves the raw values distinct: two sections sharing one could not both
    // come back.
    for (AppSection s : AppSections::allCases)
        EXPECT_EQ(AppSections::fromRawValue(AppSections::rawValue(s)), s);
    EXPECT_NE(AppSections::rawValue(AppSection::favorites), AppSections::rawValue(AppSection::trash));
}
