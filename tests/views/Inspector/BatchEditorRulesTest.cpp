// The batch editor's pure rules: the tag overview's counts, order and emphasis, the typed tags,
// and the delete wording.

#include "views/Inspector/BatchEditorRules.hpp"
#include "views/Tags/TagCountModel.hpp"

#include <QCollator>
#include <QLocale>

#include <gtest/gtest.h>

namespace orvalis::test {
namespace {

// Builds records in memory with ids 1, 2, 3 and so on. A missing value and an empty string stay
// distinct, so both forms of "no tags" can be tested.
QList<ImageRecord> withTags(const QList<std::optional<QString>> &tags)
{
    QList<ImageRecord> records;
    for (const auto &text : tags) {
        ImageRecord r;
        r.id = records.size() + 1;
        r.tags = text;
        records.append(r);
    }
    return records;
}

TEST(BatchEditorRules, TagOverviewCountsExactlyAndOrdersByCountThenLocale)
{
    // The locale is fixed so that the expected order does not depend on the machine. By code
    // point, "Äpfel" would come after "zebra", and "Strand" before "strand".
    const QCollator german{QLocale(QLocale::German, QLocale::Germany)};
    struct Case {
        const char *name;
        QList<std::optional<QString>> tags;
        // Given apart from the records because more ids can be selected than records are known. A
        // tag is emphasised when its count reaches this number: "Urlaub" with 2 of 2 is, "Hund"
        // with 2 of 3 is not.
        int selectedIds;
        // Tag, count and whether it is emphasised, in order.
        QList<std::tuple<QString, int, bool>> expected;
    };
    const QList<Case> cases = {
        {"the shared tag first", {"Urlaub, Strand", "Urlaub"}, 2, {{"Urlaub", 2, true}, {"Strand", 1, false}}},
        {"case makes two tags", {"Strand", "strand"}, 2, {{"strand", 1, false}, {"Strand", 1, false}}},
        {"a tag twice in one record counts twice",
         {"Berg, Berg", "See", "Tal"},
         3,
         {{"Berg", 2, false}, {"See", 1, false}, {"Tal", 1, false}}},
        {"equal counts in German order, not code points",
         {"zebra, Berg, Äpfel"},
         2,
         {{"Äpfel", 1, false}, {"Berg", 1, false}, {"zebra", 1, false}}},
        {"blank pieces, no tags and empty tags are skipped",
         {" , Wald ,, ", std::nullopt, ""},
         3,
         {{"Wald", 1, false}}},
        // Records missing from the selected ones: a tag on every known record is not emphasised.
        {"emphasis needs every selected id", {"Hund", "Hund"}, 3, {{"Hund", 2, false}}},
        {"nothing tagged", {std::nullopt, std::nullopt}, 2, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TagCountModel model;
        model.replaceAll(tagCounts(withTags(c.tags), german), c.selectedIds);
        // An ASSERT, because the loop below indexes the expected list by the model's rows.
        ASSERT_EQ(model.rowCount(), c.expected.size());
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            EXPECT_EQ(model.data(index, TagCountModel::TagRole).toString(), std::get<0>(c.expected.at(row)));
            EXPECT_EQ(model.data(index, TagCountModel::CountRole).toInt(), std::get<1>(c.expected.at(row)));
            EXPECT_EQ(model.data(index, TagCountModel::EmphasizedRole).toBool(), std::get<2>(c.expected.at(row)));
        }
    }
}

// The second identical call must not reset the model. The third has the same entries but 3
// selected ids instead of 2, so "A" with count 2 loses its emphasis and a reset is due.
TEST(BatchEditorRules, TheOverviewResetsOnlyWhenItChanges)
{
    const QCollator collator{QLocale(QLocale::German)};
    TagCountModel model;
    int resets = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    const auto entries = tagCounts(withTags({"A, B", "A"}), collator);
    model.replaceAll(entries, 2);
    model.replaceAll(entries, 2);
    EXPECT_EQ(resets, 1);
    // Another selection size changes the emphasis.
    model.replaceAll(entries, 3);
    EXPECT_EQ(resets, 2);
    EXPECT_FALSE(model.isEmphasized(0));
}

// Duplicates are kept at this stage: "Meer, Meer" gives two entries, which is why the controller's
// message can count more tags than a record ends up with. Line breaks and tabs are trimmed like
// blanks, and input without any real tag gives an empty list.
TEST(BatchEditorRules, TypedTagsAreSplitAtCommasAndTrimmed)
{
    const QList<std::pair<QString, QStringList>> cases = {
        {"Urlaub", {"Urlaub"}},
        {"  Urlaub , Strand  ", {"Urlaub", "Strand"}},
        {"Meer, Meer", {"Meer", "Meer"}},
        {" , ,, ", {}},
        {"   ", {}},
        {"Köln,\nDom\t", {"Köln", "Dom"}},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(tagsOfInput(input), expected) << input.toStdString();
}

// The flag chooses between two outcomes: true announces permanent removal, with the files going to
// the system's trash, and false a move to the library's own trash, which can be undone. The button
// and the title take only the count and read the same in both cases.
TEST(BatchEditorRules, DeleteWordingFollowsTheTrashView)
{
    EXPECT_EQ(deleteButtonText(25), "25 Bilder löschen...");
    EXPECT_EQ(deleteDialogTitle(2), "2 Bilder löschen?");
    EXPECT_EQ(deleteDialogMessage(3, true),
              "Die 3 Bilder werden endgültig entfernt und die Dateien in den System-Papierkorb gelegt.");
    EXPECT_EQ(deleteDialogMessage(3, false),
              "Die 3 Bilder werden in den Papierkorb der Mediathek verschoben und können wiederhergestellt werden.");
    EXPECT_EQ(deleteConfirmText(true), "Unwiderruflich löschen");
    EXPECT_EQ(deleteConfirmText(false), "In den Papierkorb");
}

}  // namespace
}  // namespace orvalis::test
