/*
 * Checks how a flat list of image records becomes the rows of the gallery. TimelineRows splits the
 * records into month sections and rows of tiles, GalleryRowModel presents these rows as a Qt model
 * that follows an ImageListModel, and thumbnailCellData prepares the values of one tile. Much of
 * the weight lies on incremental updates: appended pages must give the same rows as a full build,
 * and edits must reach the view without a model reset. The last test covers the id lookup of
 * ImageListModel.
 */
#include "app/ImageListModel.hpp"
#include "views/Gallery/GalleryRowModel.hpp"
#include "views/Common/ThumbnailCellData.hpp"
#include "views/Gallery/TimelineRows.hpp"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QUrl>

#include <gtest/gtest.h>

namespace orvalis {

namespace {

ImageRecord record(int64_t id, std::optional<QString> date, std::optional<QString> createdAt = std::nullopt)
{
    ImageRecord r;
    r.id = id;
    r.filename = QStringLiteral("data/%1.jpg").arg(id);
    r.date = std::move(date);
    r.createdAt = std::move(createdAt);
    return r;
}

// Makes one record per entry, with ids counting from 1. "2024-05" becomes the date 2024-05-10
// 12:00:00, and an empty entry gives a record without a date.
QList<ImageRecord> monthRun(const QStringList &months)
{
    QList<ImageRecord> records;
    for (const QString &month : months)
        records.append(
            record(records.size() + 1, month.isEmpty() ? std::nullopt : std::optional(month + "-10 12:00:00")));
    return records;
}

// "H<section>" for a header, "T<first>+<count>" for tiles.
QStringList describe(const TimelineRows &rows)
{
    QStringList out;
    for (const TimelineRow &row : rows.rows()) {
        if (row.kind == TimelineRow::Kind::header)
            out << QStringLiteral("H%1").arg(row.section);
        else
            out << QStringLiteral("T%1+%2").arg(row.firstRecord).arg(row.tileCount);
    }
    return out;
}

}  // namespace

TEST(TimelineRows, SectionsFollowRunsOfMonths)
{
    // Sorted by file name the months alternate: every run is a section with its own id.
    const auto records = monthRun({"2024-05", "2024-05", "2024-05", "2024-04", "2024-05", "", ""});
    TimelineRows rows(true, 2);
    rows.rebuild(records);
    // With two columns the three May records fill one row and start a second. That row stays
    // partial, because a new section begins a row of its own.
    EXPECT_EQ(describe(rows), (QStringList{"H0", "T0+2", "T2+1", "H1", "T3+1", "H2", "T4+1", "H3", "T5+2"}));
    ASSERT_EQ(rows.sections().size(), 4u);
    // The id joins the month and the section's index, which keeps the two separate May runs apart.
    EXPECT_EQ(rows.sections()[0].id, "2024-05#0");
    EXPECT_EQ(rows.sections()[2].id, "2024-05#2");
    EXPECT_EQ(rows.sections()[3].id, "unknown#3");
    EXPECT_EQ(rows.sections()[3].title, "Ohne Aufnahmedatum");
    EXPECT_EQ(rows.sections()[1].title, "April 2024");
    // May occurs as sections 0 and 2, and the first one is returned; a month without records gives
    // -1.
    EXPECT_EQ(rows.firstSectionOfMonth("2024-05"), 0);
    EXPECT_EQ(rows.firstSectionOfMonth("2023-01"), -1);
    // Header rows count as rows: record 2 is in row 2, behind H0 and T0+2, and record 3 is in row
    // 4, because H1 takes row 3. An index past the last record gives -1.
    EXPECT_EQ(rows.rowOfRecord(2), 2);
    EXPECT_EQ(rows.rowOfRecord(3), 4);
    EXPECT_EQ(rows.rowOfRecord(6), 8);
    EXPECT_EQ(rows.rowOfRecord(7), -1);

    TimelineRows grid(false, 3);
    grid.rebuild(records);
    // Without the timeline there are no headers, and months do not break rows: 7 records in 3
    // columns give 3 + 3 + 1.
    EXPECT_EQ(describe(grid), (QStringList{"T0+3", "T3+3", "T6+1"}));

    TimelineRows empty(true, 3);
    empty.rebuild({});
    EXPECT_TRUE(empty.rows().empty());
    EXPECT_TRUE(empty.sections().empty());
}

// Feeds the same records once as a whole and once in pages of random size, then compares the
// results. The fixed seed makes every run use the same data.
TEST(TimelineRows, AppendingPagesEqualsBuildingAtOnce)
{
    QRandomGenerator random(7);
    for (bool timeline : {true, false}) {
        for (int columns : {1, 3, 7}) {
            QList<ImageRecord> records;
            for (int i = 0; i < 900; ++i) {
                // Runs of random length over a few months, some without any date.
                const int month = (i / (1 + random.bounded(40))) % 5;
                // Months 0 to 3 become January to April; 4 stands for a record without a date.
                records.append(record(i + 1, month == 4 ? std::nullopt
                                                        : std::optional(QStringLiteral("2024-0%1-01").arg(month + 1))));
            }
            TimelineRows whole(timeline, columns);
            whole.rebuild(records);

            TimelineRows paged(timeline, columns);
            qsizetype done = 0;
            while (done < records.size()) {
                // bounded(250) yields 0 to 249, so a page adds 1 to 250 records. The added 1
                // guarantees progress, and min stops at the end of the list.
                const qsizetype next = std::min<qsizetype>(records.size(), done + 1 + random.bounded(250));
                const int before = static_cast<int>(paged.rows().size());
                // The prediction must be taken before append, since it depends on the rows present
                // now. Both calls get the whole list so far, with done marking where the new
                // records start.
                const int predicted = paged.rowsAddedBy(records.mid(0, next), done);
                const auto change = paged.append(records.mid(0, next), done);
                // New rows come strictly after the old ones; rows that merely grow are reported in
                // changedRows, below the old row count.
                EXPECT_EQ(change.insertedFirst, before);
                EXPECT_EQ(change.insertedCount, predicted);
                // Only the last section's header and its last, partial row can change.
                EXPECT_LE(change.changedRows.size(), 2);
                for (int row : change.changedRows)
                    EXPECT_LT(row, before);
                done = next;
            }
            // Adds the parameters to a failure message, as the same checks run for six
            // combinations.
            SCOPED_TRACE(QStringLiteral("timeline %1, columns %2").arg(timeline).arg(columns).toStdString());
            EXPECT_EQ(paged.rows(), whole.rows());
            EXPECT_EQ(paged.sections(), whole.sections());
        }
    }
}

TEST(GalleryRowModel, FollowsTheRecordsWithoutResetting)
{
    ImageListModel images;
    images.replaceAll(monthRun({"2024-05", "2024-05", "2024-05"}));
    GalleryRowModel model;
    // Attached before the source, so it watches every change from the start. In Fatal mode a break
    // of the model's contract aborts the run.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setSource(&images);
    model.setLayout(true, 2);
    ASSERT_EQ(model.count(), 3);  // header, 2 tiles, 1 tile

    // The spies start after the set-up, so resets caused by setSource and setLayout are not
    // counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // A page that continues May and starts April: header count and the partial row change.
    images.append({record(10, "2024-05-01"), record(11, "2024-04-02"), record(12, "2024-04-03")});
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    // Record 10 fills the free place in row 2, and April adds a header and one row of two tiles: 3
    // + 2 = 5. The two change signals belong to the May header and row 2.
    EXPECT_EQ(model.count(), 5);
    EXPECT_EQ(model.data(model.index(0), GalleryRowModel::SectionRecordCountRole).toInt(), 4);
    EXPECT_EQ(model.data(model.index(2), GalleryRowModel::TileCountRole).toInt(), 2);
    EXPECT_EQ(model.data(model.index(3), GalleryRowModel::TitleRole).toString(), "April 2024");
    EXPECT_EQ(changed.count(), 2);

    // An edit of one record refreshes its row only.
    changed.clear();
    ImageRecord edited = images.records().at(4);
    edited.rating = 4;
    images.replaceAt(4, edited);
    ASSERT_EQ(changed.count(), 1);
    // Record index 4 is the first April image, shown in row 4 behind two headers and two May rows.
    EXPECT_EQ(changed.first().at(0).value<QModelIndex>().row(), 4);
    const QVariantList tiles = model.data(model.index(4), GalleryRowModel::TilesRole).toList();
    ASSERT_EQ(tiles.size(), 2);
    EXPECT_EQ(tiles[0].toMap().value("rating").toInt(), 4);
    EXPECT_EQ(tiles[0].toMap().value("record").value<ImageRecord>(), edited);

    // An edit that moves a record into another month changes the sections.
    edited.date = QStringLiteral("2023-01-01");
    images.replaceAt(4, edited);
    // The edited record stood between May and the other April image, so there are now three runs:
    // May, January 2023 and April.
    EXPECT_EQ(model.rows().sections().size(), 3u);

    // A removal shifts the rows after it, still without a reset.
    images.removeAt(0);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(model.data(model.index(0), GalleryRowModel::SectionRecordCountRole).toInt(), 3);
    const QVariantMap section = model.sectionOfRow(1);
    EXPECT_EQ(section.value("id").toString(), "2024-05#0");
    // A tile row returns the data of its section. May has three records left in rows 0 to 2, so
    // the next header is at row 3.
    EXPECT_EQ(section.value("nextHeaderRow").toInt(), model.rows().sections()[1].headerRow);

    // A first page of a new query and a change of layout reset.
    images.replaceAll(monthRun({"2022-02"}));
    EXPECT_EQ(resets.count(), 1);
    model.setLayout(false, 4);
    EXPECT_EQ(resets.count(), 2);
    // The single record now forms one tile row, as the header disappears with the timeline.
    EXPECT_EQ(model.count(), 1);
    EXPECT_EQ(model.data(model.index(0), GalleryRowModel::KindRole).toString(), "tiles");
}

TEST(ThumbnailCellData, MarksAsTheTileShowsThem)
{
    ImageRecord r = record(412, QString("2024-07-15 10:00:00"));
    r.updatedAt = QStringLiteral("2025-03-01 10:22:05");
    // Values outside the known set must count as unset: flag 2 becomes 0, and "Red" with a capital
    // gives no label, while "red" below is kept.
    r.pickFlag = 2;
    r.colorLabel = QStringLiteral("Red");
    r.tags = QStringLiteral(" , ,");
    EXPECT_EQ(thumbnailSource(r), "image://thumbnail/412/2025-03-01 10:22:05");
    // The time stamp contains a space, and the source must survive a round trip through QUrl
    // unchanged.
    EXPECT_EQ(QUrl(thumbnailSource(r)).toString(), thumbnailSource(r));
    QVariantMap map = thumbnailCellData(r);
    EXPECT_EQ(map.value("pickFlag").toInt(), 0);
    EXPECT_EQ(map.value("colorLabel").toString(), "");
    EXPECT_EQ(map.value("tagCount").toInt(), 0);  // untagged, yet the tag text is there to copy
    EXPECT_EQ(map.value("tags").toString(), " , ,");

    r.pickFlag = -1;
    r.colorLabel = QStringLiteral("red");
    // Without a time stamp the source ends in the slash after the id.
    r.updatedAt.reset();
    map = thumbnailCellData(r);
    EXPECT_EQ(map.value("pickFlag").toInt(), -1);
    EXPECT_EQ(map.value("colorLabel").toString(), "red");
    EXPECT_EQ(map.value("thumbnailSource").toString(), "image://thumbnail/412/");
}

}  // namespace orvalis

namespace orvalis {

TEST(ImageListModel, KnowsItsIdsAfterEveryChange)
{
    ImageListModel images;
    images.replaceAll({record(1, std::nullopt), record(2, std::nullopt)});
    // Id 3 is added twice on purpose, at indexes 2 and 3. A lookup that forgot an id as soon as
    // one of its rows went would fail after the removal.
    images.append({record(3, std::nullopt), record(3, std::nullopt)});
    EXPECT_TRUE(images.containsId(1));
    EXPECT_TRUE(images.containsId(3));
    images.removeAt(3);
    EXPECT_TRUE(images.containsId(3));  // the other copy stays
    // Replacing a row must drop the old id and register the new one at the same index.
    images.replaceAt(0, record(9, std::nullopt));
    EXPECT_FALSE(images.containsId(1));
    EXPECT_EQ(images.indexOfId(9), 0);
    EXPECT_EQ(images.indexOfId(1), -1);
    images.replaceAll({record(4, std::nullopt)});
    EXPECT_FALSE(images.containsId(9));
    EXPECT_FALSE(images.containsId(3));
    EXPECT_TRUE(images.containsId(4));
}

}  // namespace orvalis
