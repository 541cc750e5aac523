// The gallery pane offscreen over a real library of generated records.

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "views/Gallery/GalleryCommands.hpp"
#include "views/Gallery/GalleryViewModel.hpp"
#include "views/Common/ThumbnailCellData.hpp"
#include "views/Gallery/ThumbnailImageProvider.hpp"
#include "views/Gallery/TimelineMonth.hpp"

#include "testing/Patience.hpp"
#include "testing/QuickItems.hpp"
#include "testing/RunTask.hpp"
#include "testing/TempLibrary.hpp"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>

namespace orvalis::test {

namespace {

// The month of record i: 100 records a month, newest first, from December 2024 back.
QString monthOf(int i)
{
    // Integer division gives the number of whole months back from December 2024. For i = 2500, m
    // is 25, so the year is 2024 - 2 and the month 12 - 1, giving "2022-11". The last record,
    // 9999, has m = 99 and lands in "2016-09".
    const int m = i / 100;
    return QStringLiteral("%1-%2").arg(2024 - m / 12).arg(12 - m % 12, 2, 10, QLatin1Char('0'));
}

QImage tintedThumbnail(const ImageRecord &record)
{
    QImage image(160, 160, QImage::Format_RGB32);
    // The hue depends on the id alone: ids 1, 2 and 3 give 37, 74 and 111. As 37 and 360 share no
    // factor, 360 consecutive ids all get different hues, so neighbouring tiles can be told apart
    // in a screenshot.
    image.fill(QColor::fromHsv(static_cast<int>(record.id * 37 % 360), 120, 220));
    return image;
}

QString artifactsFolder()
{
    // The folder hangs off the working directory of the test run, so screenshots land wherever the
    // binary is started. mkpath creates missing parents and accepts a folder that already exists.
    const QString folder = QDir::currentPath() + QStringLiteral("/artifacts/gallery");
    QDir().mkpath(folder);
    return folder;
}

// Rendered in software, so that screenshots work without a GPU.
std::unique_ptr<QQuickView> softwareView()
{
    // The graphics API has to be chosen before the first Quick window is constructed, so this call
    // must stay ahead of make_unique.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return std::make_unique<QQuickView>();
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs = kEventLimitMs)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so it runs at least once and a condition that
    // already holds returns without waiting. It runs again on every round, which lets a caller put
    // a repeated action such as a scroll inside it. qWait keeps the event loop turning, and
    // without that no load or layout could finish.
    while (!condition()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace

// Each test gets its own temporary library of 10000 records and a shown gallery view. The records
// are in the database only: state.images() stays empty until a test loads a page or sets records
// itself.
class GalleryView : public ::testing::Test {
protected:
    static constexpr int kRecords = 10000;

    GalleryView()
    {
        AppSettings settings = state.settings();
        settings.dataDirectoryPath = lib.path();
        state.setSettings(settings);
        auto db = state.database();
        db->open(lib.file("orvalis.db"));
        // All inserts share one transaction, which spares a commit for each of the 10000 records.
        db->inTransactionForTesting([&] {
            for (int i = 0; i < kRecords; ++i) {
                ImageRecord r;
                r.filename = QStringLiteral("data/img_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
                // All records of a month carry the same day and time. The first three are
                // overwritten just below, which leaves 97 of the first hundred in December 2024.
                r.date = monthOf(i) + QStringLiteral("-15 10:00:00");
                if (i < 3)
                    r.date = QStringLiteral("2024-13-01 10:00:00");  // a broken month, sorted first
                r.rating = i % 6;
                r.isFavorite = i % 7 == 0;
                db->insertImage(r);
            }
            return 0;
        });
        // The database was opened directly on the service, so the open flag and the total are set
        // on the state by hand.
        state.setIsDatabaseOpen(true);
        state.setTotalImageCount(kRecords);

        // The provider has to be registered before setSource, as the QML may ask for thumbnails as
        // soon as it loads; the engine takes ownership of it. The last callback stands in for
        // decoding, since the fixture writes no image files.
        view.engine()->addImageProvider(QStringLiteral("thumbnail"),
                                        new ThumbnailImageProvider([db](int64_t id) { return db->fetchImage(id); },
                                                                   [root = lib.path()] { return root; },
                                                                   [](const ImageRecord &r, const QString &, int) {
                                                                       return tintedThumbnail(r);
                                                                   }));
        // Initial properties are applied while the root object is created, so they must be set
        // before setSource.
        view.setInitialProperties({{"appState", QVariant::fromValue<QObject *>(&state)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setSource(QUrl(QStringLiteral("qrc:/Orvalis/views/Gallery/GalleryView.qml")));
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_EQ(view.status(), QQuickView::Ready);
        view.resize(1200, 800);
        view.show();
        // item() searches below gallery, so this must be set before the list is looked up.
        gallery = view.rootObject();
        vm = gallery->property("viewModel").value<GalleryViewModel *>();
        list = item("galleryList");
    }

    QQuickItem *item(const QString &name) const { return findItem(gallery, name); }
    QQuickItem *tile(int record) const { return item(QStringLiteral("tile_%1").arg(record)); }
    bool tileShowsThumbnail(int record) const
    {
        // The list builds delegates only around its visible part, so a record scrolled far away
        // has no tile and counts as not shown. Tests therefore poll this instead of keeping the
        // pointer.
        QQuickItem *found = tile(record);
        return found && found->isVisible() && found->property("thumbnailShown").toBool();
    }
    void scrollBy(double dy) { list->setProperty("contentY", list->property("contentY").toDouble() + dy); }
    void screenshot(const QString &name)
    {
        QTest::qWait(300);
        const QImage image = view.grabWindow();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(artifactsFolder() + QLatin1Char('/') + name));
    }

    TempLibrary lib;
    AppState state;
    // Members are destroyed in reverse order, so the view goes before the state its QML is bound
    // to, and the state before the library folder. The raw pointers below belong to the view's
    // object tree.
    std::unique_ptr<QQuickView> owner = softwareView();
    QQuickView &view = *owner;
    QQuickItem *gallery = nullptr;
    GalleryViewModel *vm = nullptr;
    QQuickItem *list = nullptr;
};

// The database holds records here, but no page has been loaded; the empty state follows the loaded
// records.
TEST_F(GalleryView, EmptyLibraryShowsTheEmptyState)
{
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(vm->imageCount(), 0);
    EXPECT_TRUE(item("emptyState")->isVisible());
    EXPECT_FALSE(list->isVisible());
    EXPECT_FALSE(item("timelineIndexPanel")->isVisible());
}

TEST_F(GalleryView, ScrollingTheTimelineShowsTilesAndPagesIn)
{
    vm->setViewMode("Zeitstrahl");
    runTask(state.reloadFirstPage());
    ASSERT_GE(state.images().size(), AppState::kPageSize);
    EXPECT_FALSE(item("emptyState")->isVisible());
    EXPECT_TRUE(item("timelineIndexPanel")->isVisible());
    ASSERT_TRUE(waitFor([&] { return tileShowsThumbnail(0) && tileShowsThumbnail(5); }));
    // The broken month "2024-13" is counted as records without a date.
    EXPECT_EQ(vm->timelineCounts().value("unknown").toLongLong(), 3);
    EXPECT_FALSE(vm->timelineCounts().contains("2024-13"));
    // The three undated records sort first, so the unscrolled list starts in their section.
    ASSERT_TRUE(waitFor([&] { return vm->tracker()->currentKey() == "unknown"; }));
    screenshot("gallery_timeline.png");

    // Scroll on until five pages are in and tiles of the last page show their thumbnails.
    ASSERT_TRUE(waitFor([&] {
        // The scroll is part of the condition, so every poll moves the list another 2500 pixels
        // until enough records are loaded.
        scrollBy(2500);
        return state.images().size() >= 5 * AppState::kPageSize;
    }));
    const int target = static_cast<int>(state.images().size()) - 150;
    // A list row holds several tiles or a header, so the record index must be translated to a row
    // index first.
    QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, vm->rows()->rowOfRecord(target)),
                              Q_ARG(int, 0));  // ListView.Beginning
    ASSERT_TRUE(waitFor([&] { return tileShowsThumbnail(target); }));
    ASSERT_TRUE(waitFor([&] { return vm->tracker()->currentKey() == TimelineMonth::key(state.images().at(target)); }));
    screenshot("gallery_timeline_scrolled.png");
}

TEST_F(GalleryView, GridModeHasNoHeadersAndNoIndex)
{
    vm->setViewMode("Raster");
    runTask(state.reloadFirstPage());
    ASSERT_TRUE(waitFor([&] { return tileShowsThumbnail(0); }));
    EXPECT_FALSE(item("timelineIndexPanel")->isVisible());
    EXPECT_FALSE(item("pinnedHeader")->isVisible());
    EXPECT_EQ(vm->rows()->rows().sections().size(), 1u);
    const int columns = vm->columns();
    // Without headers, row 0 is a row of tiles, and the first page has enough records to fill it.
    EXPECT_EQ(columns, vm->rows()->data(vm->rows()->index(0), GalleryRowModel::TileCountRole).toInt());
    screenshot("gallery_grid.png");

    // A larger tile size gives fewer columns; the rows follow.
    vm->setGridItemSize(320);
    EXPECT_LT(vm->columns(), columns);
    // The loading row may already have paged in more; the rows follow whatever is loaded.
    const auto loaded = static_cast<int>(state.images().size());
    // This rounds up so that a partly filled last row counts: 200 records in 7 columns give 206 /
    // 7 = 29 rows, the last with 4 tiles.
    EXPECT_EQ(vm->rows()->rowCount(), (loaded + vm->columns() - 1) / vm->columns());
    // setViewMode also writes the mode to QSettings, which outlives this view model, so the
    // timeline is set again at the end.
    vm->setViewMode("Zeitstrahl");
}

TEST_F(GalleryView, JumpingToAMonthPagesItInAndScrollsThere)
{
    vm->setViewMode("Zeitstrahl");
    runTask(state.reloadFirstPage());
    ASSERT_TRUE(waitFor([&] { return tileShowsThumbnail(0); }));
    // The loading row's own page, if it asked for one, comes in first.
    ASSERT_TRUE(waitFor([&] { return !state.isLoadingMore(); }));
    const qsizetype loaded = state.images().size();

    // A broken month from the library's counts stands for "unknown", which is loaded: no paging.
    vm->jumpToMonth("2024-13");
    EXPECT_TRUE(vm->loadingTimelineKey().isEmpty());
    // Gives a page load that should not have started the time to show up in the count.
    QTest::qWait(100);
    EXPECT_EQ(state.images().size(), loaded);

    // Record 2500 lies in the 26th month, far beyond the first page.
    const QString target = monthOf(2500);
    QObject *panel = item("timelineIndexPanel");
    // Emits the panel's signal, so the jump takes the route of a month picked in the index. The
    // emission is synchronous, which is why the loading key can be checked on the next line
    // without waiting.
    QMetaObject::invokeMethod(panel, "monthSelected", Q_ARG(QString, target));
    EXPECT_EQ(vm->loadingTimelineKey(), target);
    vm->jumpToMonth(monthOf(4000));  // ignored while the first jump loads
    ASSERT_TRUE(waitFor([&] { return vm->loadingTimelineKey().isEmpty(); }));
    // Record 4000 belongs to "2021-08". A count between the two targets shows that paging stopped
    // for the first jump and that the second was not queued.
    EXPECT_GE(state.images().size(), 2500);
    EXPECT_LT(state.images().size(), 4000);
    ASSERT_TRUE(waitFor([&] { return vm->tracker()->currentKey() == target; }));
    screenshot("gallery_month_jump.png");

    // This month is older than the oldest record, so the search only ends once every page is in;
    // the final count is therefore the whole library.
    vm->jumpToMonth("1990-01");
    ASSERT_TRUE(waitFor([&] { return vm->loadingTimelineKey().isEmpty(); }));
    EXPECT_EQ(state.statusMessage(), "Januar 1990 konnte nicht geladen werden");
    EXPECT_EQ(state.images().size(), kRecords);
}

// Removing records reshapes the rows (a header where tiles were, fewer rows, a month that
// empties); every row the list has built must show what the model holds at its index.
TEST_F(GalleryView, RowsStayTrueToTheModelWhileRecordsAreRemoved)
{
    vm->setViewMode("Zeitstrahl");
    // Columns are known only after layout. With a single column no month could end in a partly
    // filled row, and the cases below would lose their point.
    ASSERT_TRUE(waitFor([&] { return vm->columns() >= 2; }));
    const int columns = vm->columns();
    // Months of 2.5 rows, 1 tile, 3.5 rows and 2 rows, newest first.
    QList<ImageRecord> records;
    // With 4 columns the months hold 10, 1, 14 and 8 records, 33 in all. That makes 3, 1, 4 and 2
    // tile rows plus four headers, or 14 list rows.
    const QList<std::pair<QString, int>> months{{"2024-06", columns * 5 / 2},
                                                {"2024-05", 1},
                                                {"2024-04", columns * 7 / 2},
                                                {"2024-03", 2 * columns}};
    int64_t id = 1;
    for (const auto &[month, count] : months) {
        for (int i = 0; i < count; ++i) {
            ImageRecord r;
            r.id = id++;
            r.filename = QStringLiteral("data/%1.jpg").arg(r.id);
            r.date = month + QStringLiteral("-15 10:00:00");
            records.append(r);
        }
    }
    state.setImages(records);
    ImageListModel *images = state.imagesModel();
    GalleryRowModel *rows = vm->rows();

    // The first row whose delegate shows other than the model says, or "" when all agree.
    auto firstMismatch = [&]() -> QString {
        QQuickItem *content = list->property("contentItem").value<QQuickItem *>();
        int checked = 0;
        for (QQuickItem *row : content->childItems()) {
            const QVariant rowIndex = row->property("rowIndex");
            // The content item can have children that are not rows, and these lack a rowIndex.
            // Hidden rows and rows with a negative index show nothing and are skipped too.
            if (!rowIndex.isValid() || !row->isVisible() || rowIndex.toInt() < 0)
                continue;
            const QModelIndex index = rows->index(rowIndex.toInt());
            const QString at = QStringLiteral("row %1").arg(rowIndex.toInt());
            if (!index.isValid())
                return at + QStringLiteral(" is not in the model");
            const bool header = rows->data(index, GalleryRowModel::KindRole).toString() == "header";
            // Only tile rows have a tiles property, so its presence must be the opposite of
            // header; equality means the delegate is of the other kind.
            if (row->property("tiles").isValid() == header)
                return at + QStringLiteral(" has the wrong kind");
            if (header) {
                if (row->property("title") != rows->data(index, GalleryRowModel::TitleRole) ||
                    row->property("sectionRecordCount") != rows->data(index, GalleryRowModel::SectionRecordCountRole))
                    return at + QStringLiteral(" shows another header");
            } else if (row->property("firstRecord") != rows->data(index, GalleryRowModel::FirstRecordRole) ||
                       row->property("tileCount") != rows->data(index, GalleryRowModel::TileCountRole)) {
                return at + QStringLiteral(" shows other tiles");
            }
            ++checked;
        }
        // Without this minimum, a list that built no rows would count as a match. Three rows are
        // required, or all of them if the model has fewer.
        return checked >= std::min(rows->rowCount(), 3) ? QString() : QStringLiteral("too few rows shown");
    };
    // The list lays its rows out on the next frame: wait for it, then compare.
    auto renderedRowsMatch = [&](const char *step) {
        // The result of the wait is dropped on purpose: after a timeout the next line compares
        // again and reports which row differs.
        waitFor([&] { return firstMismatch().isEmpty(); });
        EXPECT_EQ(firstMismatch(), QString()) << step;
    };
    renderedRowsMatch("initial");

    // Second row of the first month, the start of the third month, the end of the last one,
    // then the one-tile month empties and the first month loses a whole row.
    const QList<std::pair<const char *, QList<int>>> steps{
        {"second row of a month", {columns + 1}},
        {"start of a month", {static_cast<int>(images->count()) - 2 * columns - 7 * columns / 2}},
        {"end of the last month", {static_cast<int>(images->count()) - 1}},
        {"a month that empties", {columns * 5 / 2 - 1}},
        {"a whole row", {0, 0, 0}},
    };
    // The positions were worked out from the full list, before any removal. With 4 columns the
    // third step asks for index 32 when 31 records remain, and the clamp turns that into 30, the
    // last one. The fourth asks for 9: the first month is down to 9 records by then, so index 9 is
    // the lone tile of the second month.
    for (const auto &[step, removals] : steps) {
        for (int row : removals)
            images->removeAt(std::clamp(row, 0, static_cast<int>(images->count()) - 1));
        renderedRowsMatch(step);
    }
    // Emptying the first month altogether.
    while (images->count() > 0 && TimelineMonth::key(images->records().first()) == "2024-06")
        images->removeAt(0);
    renderedRowsMatch("first month gone");
    // The one-tile month went earlier, so the header now leading the list is that of "2024-04".
    EXPECT_EQ(rows->data(rows->index(0), GalleryRowModel::KindRole).toString(), "header");
}

// One tile with a provider whose load of record 1 is slow; its commands act on a page of
// records 1 to 3.
class ThumbnailCell : public ::testing::Test {
protected:
    ThumbnailCell()
    {
        state.setImages({recordWith(1), recordWith(2), recordWith(3)});
        commands.setAppState(&state);
        view.engine()->addImageProvider(
            QStringLiteral("thumbnail"),
            new ThumbnailImageProvider([](int64_t id) -> std::optional<ImageRecord> { return recordWith(id); },
                                       [] { return QString(); },
                                       [](const ImageRecord &r, const QString &, int) {
                                           // 600 ms outlasts the test's look at the loading state
                                           // after 50 ms, yet ends within its later wait of 800
                                           // ms.
                                           if (r.id == 1)
                                               QThread::msleep(600);
                                           return tintedThumbnail(r);
                                       }));
        view.setInitialProperties({{"commands", QVariant::fromValue(&commands)}});
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        view.setSource(QUrl(QStringLiteral("qrc:/Orvalis/views/Common/ImageThumbnailCell.qml")));
        EXPECT_EQ(view.status(), QQuickView::Ready);
        cell = view.rootObject();
        // The tests click at (100, 100), which has to lie inside the cell.
        cell->setWidth(200);
        cell->setHeight(260);
        view.resize(220, 280);
        view.show();
    }
    static ImageRecord recordWith(int64_t id)
    {
        ImageRecord r;
        r.id = id;
        r.filename = QStringLiteral("data/%1.jpg").arg(id);
        r.date = QStringLiteral("2024-07-15 10:00:00");
        return r;
    }
    void show(int64_t id) { cell->setProperty("image", thumbnailCellData(recordWith(id))); }
    QString shownSource() const
    {
        // The cell's front property names the image item now on display; with none there yet, the
        // source reads as an empty string.
        auto *front = cell->property("front").value<QObject *>();
        return front ? front->property("source").toUrl().toString() : QString();
    }

    AppState state;
    GalleryCommands commands;
    std::unique_ptr<QQuickView> owner = softwareView();
    QQuickView &view = *owner;
    QQuickItem *cell = nullptr;
};

TEST_F(ThumbnailCell, KeepsTheOldImageAndNeverShowsAStaleOne)
{
    show(2);
    ASSERT_TRUE(waitFor([&] { return cell->property("thumbnailShown").toBool(); }));
    EXPECT_EQ(shownSource(), thumbnailSource(recordWith(2)));

    show(1);  // slow
    QTest::qWait(50);
    EXPECT_EQ(shownSource(), thumbnailSource(recordWith(2)));
    EXPECT_TRUE(cell->property("isLoading").toBool());
    EXPECT_TRUE(findItem(cell, "loadingIndicator")->isVisible());

    show(3);  // newer and fast: the slow one must not land afterwards
    ASSERT_TRUE(waitFor([&] { return shownSource() == thumbnailSource(recordWith(3)); }));
    // Longer than the slow load of record 1, so that load has ended by now and a late result would
    // already have replaced record 3.
    QTest::qWait(800);
    EXPECT_EQ(shownSource(), thumbnailSource(recordWith(3)));
    EXPECT_FALSE(cell->property("isLoading").toBool());
}

TEST_F(ThumbnailCell, DoubleClickOpensWithoutSelecting)
{
    show(2);
    QSignalSpy opens(&state, &AppState::viewerWindowRequested);
    QSignalSpy selects(&state, &AppState::selectedImageIdsChanged);
    const QPoint centre(100, 100);

    QTest::mouseDClick(&view, Qt::LeftButton, Qt::NoModifier, centre);
    // A selection deferred by the double-click interval would have fired by the end of this wait,
    // so a count of zero below is conclusive.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 200);
    EXPECT_EQ(opens.count(), 1);
    EXPECT_EQ(selects.count(), 0);
    // The opened record becomes the focused one although the set of selected ids did not change.
    EXPECT_EQ(state.selectedImage()->id, 2);

    // With record 1 selected, a plain click makes the tile the only selected one and a toggle
    // adds it; Ctrl and Shift toggle, Alt does not.
    const QSet<int64_t> plain{2};
    const QSet<int64_t> toggled{1, 2};
    for (const auto &[modifiers, expected] : {std::pair{Qt::NoModifier, plain},
                                              {Qt::ControlModifier, toggled},
                                              {Qt::ShiftModifier, toggled},
                                              {Qt::AltModifier, plain}}) {
        // Every round starts from record 1 both focused and selected, as the round before left
        // record 2 focused.
        state.setSelectedImage(recordWith(1));
        state.setSelectedImageIds({1});
        QTest::mouseClick(&view, Qt::LeftButton, modifiers, centre);
        EXPECT_EQ(state.selectedImageIds(), QSet<int64_t>{1}) << "deferred by the double-click interval";
        // Both expected sets differ from {1}, so any change ends the wait and the next line
        // decides whether it was the right one.
        ASSERT_TRUE(waitFor([&] { return state.selectedImageIds() != QSet<int64_t>{1}; })) << modifiers;
        EXPECT_EQ(state.selectedImageIds(), expected) << modifiers;
        EXPECT_EQ(state.selectedImage()->id, 2);
    }
    // Still the one opening from the double-click: none of the four single clicks requested a
    // viewer.
    EXPECT_EQ(opens.count(), 1);
}

}  // namespace orvalis::test
