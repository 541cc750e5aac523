// Screens in the main window at the smallest, the default and a large window size, inspector
// shown: each named control lies inside the window and its column or bar, and what a bar has no
// room for is in its "…" menu.

#include "ShellWindow.hpp"

#include "testing/LayoutChecks.hpp"
#include "views/Map/MapClusterViewModel.hpp"

#include <QDir>
#include <QtQuickTest/quicktest.h>

namespace orvalis::test {
namespace {

// Some tests below compare the width with 900 or 1350 directly, so changing an entry here means
// changing those conditions too.
const QSize kWindowSizes[] = {{900, 550}, {1350, 850}, {1600, 1000}};

// Turns 900 by 550 into "900x550". The text marks failures through SCOPED_TRACE and goes into the
// screenshot names, so that each size keeps its own picture.
std::string sizeName(QSize size) { return std::to_string(size.width()) + "x" + std::to_string(size.height()); }

// Adds to the window fixture what the layout tests share: resizing until the layout has settled,
// filling the state with made-up records, and saving pictures.
class ScreenLayout : public ShellWindow {
protected:
    // Returns once the new geometry can be measured. A failed ASSERT in here leaves only this
    // helper: the test is marked as failed but its next lines still run.
    void resizeTo(QSize size)
    {
        window->resize(size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == size; }));
        // Runs the event loop for a moment, so that changes set off by the resize can happen
        // before the polish is awaited.
        QTest::qWait(100);
        // Qt Quick positions the items of layouts during polish; rectangles read earlier could
        // still be those of the previous size.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
        // The visible inspector takes width from the screen beside it, so measuring without it
        // would test an easier layout.
        ASSERT_TRUE(find("inspectorPane")->isVisible());
    }

    // Writes records with the ids 1 to count straight into the state, without a database or image
    // files. A count of 0 gives an empty list.
    void showRecords(int count, const QSet<int64_t> &selected = {})
    {
        QList<ImageRecord> records;
        for (int i = 1; i <= count; ++i) {
            ImageRecord r;
            r.id = i;
            r.filename = QStringLiteral("data/imported/bild%1.jpg").arg(i);
            // The month is 1 + i % 6, padded to two digits: record 1 gets 2024-02-01, record 5
            // gets 2024-06-01 and record 6 gets 2024-01-01. Sixty records thus spread evenly, ten
            // to each of six months.
            r.date = QStringLiteral("2024-%1-01 10:00:00").arg(1 + i % 6, 2, 10, QLatin1Char('0'));
            // The batch editor test looks for batchRemoveTag_Strand, so the tag "Strand" has to
            // stay in this list.
            r.tags = QStringLiteral("Urlaub, Strand");
            records.append(r);
        }
        state().setImages(records);
        state().setTotalImageCount(records.size());
        state().setFilteredTotalCount(records.size());
        // Set last, so that the selected ids already belong to records in the state.
        state().setSelectedImageIds(selected);
    }

    void screenshot(const QString &name)
    {
        // Creates missing parent directories as well and also succeeds when the directory is
        // already there.
        QDir().mkpath(ORVALIS_ARTIFACTS_DIR);
        // The macro must expand to a string literal, as it is joined with "/" at compile time. A
        // picture that can't be saved fails the test without ending it.
        EXPECT_TRUE(window->grabWindow().save(QStringLiteral(ORVALIS_ARTIFACTS_DIR "/") + name));
    }

    // The content item spans the window, so lying inside it means lying inside the window.
    QQuickItem *root() const { return window->contentItem(); }
};

// Each control is held against two frames, the inspector column and the whole window, because a
// column that itself ran over the window's edge would satisfy the first check alone.
TEST_F(ScreenLayout, BatchEditorKeepsToTheInspectorColumn)
{
    showRecords(3, {1, 2, 3});
    // The batch editor appears only after the selection has reached the interface, so its controls
    // can't be looked up right away.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("batchInspector") != nullptr; }));
    const char *controls[] = {
        "batchClearSelectionButton", "batchFavoriteButton", "batchUnfavoriteButton",       "batchRateButton1",
        "batchRateButton5",          "batchTagInput",       "batchAddTagsButton",          "batchRemoveTag_Strand",
        "batchDescriptionEditor",    "batchReplaceMode",    "batchApplyDescriptionButton", "batchDeleteButton",
    };
    for (const QSize size : kWindowSizes) {
        SCOPED_TRACE(sizeName(size));
        resizeTo(size);
        QQuickItem *inspector = find("inspectorPane");
        for (const char *name : controls) {
            QQuickItem *control = find(QString::fromLatin1(name));
            EXPECT_TRUE(liesInside(control, inspector, true));
            EXPECT_TRUE(liesInside(control, root(), true));
        }
        screenshot(QStringLiteral("layout-batch-%1.png").arg(QString::fromStdString(sizeName(size))));
    }
}

// For each size the controls are sorted into those visible in the toolbar and those hidden. The
// visible ones must fit without overlapping, and for the hidden ones the overflow menu is opened
// and searched for their entries.
TEST_F(ScreenLayout, MapToolbarShowsEachControlOrItsMenuEntry)
{
    state().setCurrentSection(AppSection::map);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("mapToolbar") != nullptr; }));
    // Each pair holds the object name of a toolbar control and that of the menu entry which stands
    // in for it when it is hidden.
    const std::pair<const char *, const char *> controls[] = {
        {"countChip", "mapOverflow_count"},
        {"geotaggingSwitch", "mapOverflow_geotagging"},
        {"geocodeButton", "mapOverflow_geocode"},
        {"allInGalleryButton", "mapOverflow_allInGallery"},
    };
    for (const QSize size : kWindowSizes) {
        SCOPED_TRACE(sizeName(size));
        resizeTo(size);
        QQuickItem *toolbar = find("mapToolbar");
        QQuickItem *screen = find("mapScreen");
        EXPECT_TRUE(liesInside(find("searchBox"), toolbar));
        // The buttons give way to the search hint, which wraps rather than being cut.
        const QQuickItem *hint = placeholderOf(find("placeSearchField"));
        EXPECT_TRUE(showsWhole(hint));
        EXPECT_TRUE(liesInside(hint, find("searchBox")));
        EXPECT_LE(hint->property("lineCount").toInt(), 2);
        EXPECT_TRUE(liesInside(toolbar, screen));
        // Holds the menu entries of hidden controls, while the list below holds the visible items
        // for the overlap check; both start afresh for each size.
        QStringList collapsed;
        QList<QQuickItem *> shown{find("searchBox")};
        for (const auto &[control, entry] : controls) {
            QQuickItem *item = find(QString::fromLatin1(control));
            // A hidden control must still exist: collapsing makes it invisible and does not remove
            // it.
            ASSERT_NE(item, nullptr) << control;
            if (item->isVisible()) {
                EXPECT_TRUE(liesInside(item, toolbar)) << control;
                shown.append(item);
            } else {
                collapsed.append(QString::fromLatin1(entry));
            }
        }
        QQuickItem *overflow = find("mapOverflowButton");
        ASSERT_NE(overflow, nullptr);
        if (overflow->isVisible())
            shown.append(overflow);
        // Starting j at i + 1 compares each pair once and no item with itself; four shown items
        // give six comparisons.
        for (int i = 0; i < shown.size(); ++i) {
            for (int j = i + 1; j < shown.size(); ++j)
                EXPECT_FALSE(sceneRect(shown[i]).intersects(sceneRect(shown[j])))
                    << shown[i]->objectName().toStdString() << " overlaps " << shown[j]->objectName().toStdString();
        }
        // Checks both directions: no button without hidden controls, and no hidden control without
        // the button.
        EXPECT_EQ(overflow->isVisible(), !collapsed.isEmpty());
        // Makes sure that the menu part below runs for at least one size; a toolbar that never hid
        // anything would otherwise skip it unnoticed.
        if (size.width() == 900) {
            EXPECT_FALSE(collapsed.isEmpty());
        }
        if (!collapsed.isEmpty()) {
            EXPECT_TRUE(liesInside(overflow, toolbar));
            click(overflow);
            QObject *menu = window->findChild<QObject *>(QStringLiteral("mapOverflowMenu"));
            // A fatal failure inside the helper would only end the helper. The macro ends the test
            // here, before entries are looked up in a menu that did not open.
            ASSERT_NO_FATAL_FAILURE(waitUntilShown(menu));
            for (const QString &entry : collapsed) {
                QQuickItem *item = find(entry);
                ASSERT_NE(item, nullptr) << entry.toStdString();
                // An entry can count as visible and still have no height, so both are asked for.
                EXPECT_TRUE(item->isVisible() && item->height() > 0) << entry.toStdString();
                EXPECT_TRUE(liesInside(item, root())) << entry.toStdString();
            }
            screenshot(QStringLiteral("layout-map-menu-%1.png").arg(QString::fromStdString(sizeName(size))));
            // The menu has to be closed before the toolbar picture is taken and before the next
            // size is set, or it would cover the toolbar and take the next click.
            QTest::keyClick(window, Qt::Key_Escape);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->property("opened").toBool(); }));
        }
        screenshot(QStringLiteral("layout-map-%1.png").arg(QString::fromStdString(sizeName(size))));
    }
}

// The entry of the menu runs the same action as the collapsed button.
TEST_F(ScreenLayout, MapMenuEntrySwitchesGeotagging)
{
    state().setCurrentSection(AppSection::map);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("geotaggingSwitch") != nullptr; }));
    // At this width the toolbar test above expects at least one control to be collapsed.
    resizeTo({900, 550});
    // The lookup is repeated in the condition so that a missing switch gives false and not a call
    // on null.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("geotaggingSwitch") && !find("geotaggingSwitch")->isVisible(); }));
    click(find("mapOverflowButton"));
    QObject *menu = window->findChild<QObject *>(QStringLiteral("mapOverflowMenu"));
    ASSERT_NO_FATAL_FAILURE(waitUntilShown(menu));
    QQuickItem *entry = find("mapOverflow_geotagging");
    EXPECT_EQ(entry->property("text").toString(), "Manuelles Geotagging");
    click(entry);
    // The banner is the visible effect of the mode, so it shows that the click did more than close
    // the menu.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("geotaggingBanner") && find("geotaggingBanner")->isVisible(); }));
}

// With a pin placed, the geotagging banner keeps its place line and every button inside its
// frame and the window; where one row is too narrow the buttons go to a second row.
TEST_F(ScreenLayout, GeotaggingBannerKeepsItsButtonsInside)
{
    // The three selected records give the apply button the number that its text is compared with
    // below.
    showRecords(3, {1, 2, 3});
    state().setCurrentSection(AppSection::map);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("mapScreen") != nullptr; }));
    auto *vm = find("mapScreen")->property("viewModel").value<MapClusterViewModel *>();
    ASSERT_NE(vm, nullptr);
    // Replaces the place lookup by a fixed answer that is ready at once, so the test needs no
    // network and measures the same long place name in each run.
    vm->setReverseLookupForTesting([](Coordinate) {
        return QtFuture::makeReadyFuture(
            std::optional<QString>(QStringLiteral("Aachen, Nordrhein-Westfalen, Deutschland")));
    });
    // The mode has to be on before the click on the map, since it is the click in this mode that
    // drops the pin.
    vm->toggleManualGeotaggingMode();
    vm->mapClicked(50.7753, 6.0839);
    // The place name is awaited before measuring, because the place line and with it the banner's
    // arrangement depend on it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return vm->hasDroppedPlaceName(); }));
    for (const QSize size : kWindowSizes) {
        SCOPED_TRACE(sizeName(size));
        resizeTo(size);
        QQuickItem *banner = find("geotaggingBanner");
        EXPECT_TRUE(liesInside(banner, find("mapScreen")));
        const QList<QQuickItem *> parts{find("bannerPlace"), find("bannerCoordinates"), find("applyButton"),
                                        find("pickUnlocatedButton"), find("discardButton")};
        for (QQuickItem *part : parts) {
            EXPECT_TRUE(liesInside(part, banner));
            EXPECT_TRUE(liesInside(part, root()));
        }
        // Five parts make ten pairs; each is compared once.
        for (int i = 0; i < parts.size(); ++i) {
            for (int j = i + 1; j < parts.size(); ++j)
                EXPECT_FALSE(sceneRect(parts[i]).intersects(sceneRect(parts[j])))
                    << parts[i]->objectName().toStdString() << " overlaps " << parts[j]->objectName().toStdString();
        }
        EXPECT_EQ(find("applyButton")->property("text").toString(), "Auf 3 ausgewählte(s) Bild(er) anwenden");
        screenshot(QStringLiteral("layout-geotagging-%1.png").arg(QString::fromStdString(sizeName(size))));
    }
    // Discarding from the smallest window leaves the banner asking for a click.
    resizeTo({900, 550});
    click(find("discardButton"));
    // Discarding takes away the pin but not the mode, which the next line checks.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !vm->hasDroppedCoordinate(); }));
    EXPECT_TRUE(vm->isManualGeotaggingMode());
    // The banner's row places the button that just showed at its next polish.
    ASSERT_TRUE(QQuickTest::qWaitForPolish(window));
    EXPECT_TRUE(liesInside(find("bannerEndButton"), find("geotaggingBanner")));
}

// In the trash, the banner's text wraps and its button stays in it; the search hint wraps in its
// field; each tile shows its whole date beside or above its tag badge, within the tile.
TEST_F(ScreenLayout, GalleryTextsShowWholeInTheTrash)
{
    QList<ImageRecord> records;
    for (int i = 1; i <= 8; ++i) {
        ImageRecord r;
        r.id = i;
        r.filename = QStringLiteral("data/imported/Sommerurlaub_an_der_Nordsee_mit_der_ganzen_Familie_%1.jpg").arg(i);
        r.date = QStringLiteral("2026-12-17 10:00:00");
        // Records with an even id get two tags, the others none. Tile numbers start at 0, so
        // tile_0 shows record 1 without tags and tile_1 shows record 2 with them.
        if (i % 2 == 0)
            r.tags = QStringLiteral("Urlaub, Strand");
        r.trashedAt = QStringLiteral("2026-12-18 09:00:00");
        records.append(r);
    }
    // The trash view is reached through the filter alone; the current section is not switched.
    SearchFilter trash;
    trash.isTrashView = true;
    state().setSearchFilter(trash);
    state().setImages(records);
    state().setTrashedCount(records.size());
    state().setFilteredTotalCount(records.size());
    // Waiting for the second tile guarantees that both kinds of tile measured below exist.
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("tile_1") != nullptr && find("trashBanner")->isVisible(); }));
    for (const QSize size : kWindowSizes) {
        SCOPED_TRACE(sizeName(size));
        resizeTo(size);
        QQuickItem *banner = find("trashBanner");
        QQuickItem *text = find("trashBannerText");
        QQuickItem *button = find("emptyTrashButton");
        EXPECT_TRUE(showsWhole(text));
        for (QQuickItem *part : {text, button}) {
            EXPECT_TRUE(liesInside(part, banner));
            EXPECT_TRUE(liesInside(part, find("galleryScreen")));
        }
        EXPECT_FALSE(sceneRect(text).intersects(sceneRect(button)));

        // The field is searched for below the gallery toolbar, because the name "searchField" is
        // also used on the semantic search screen.
        const QQuickItem *hint = placeholderOf(find("galleryToolbar")->findChild<QQuickItem *>("searchField"));
        EXPECT_TRUE(showsWhole(hint));
        EXPECT_TRUE(liesInside(hint, find("searchBox")));

        // The first record has no tags, the second has two.
        for (const auto &[name, badgeName] : {std::pair{"tile_0", "untaggedBadge"}, std::pair{"tile_1", "tagCount"}}) {
            SCOPED_TRACE(name);
            QQuickItem *tile = find(QString::fromLatin1(name));
            ASSERT_NE(tile, nullptr);
            // Tiles repeat the same inner object names, so the search has to stay within this one
            // tile.
            QQuickItem *date = findIn(tile, QStringLiteral("dateText"));
            EXPECT_TRUE(showsWhole(date));
            // Only the day of "2026-12-17 10:00:00" is shown; comparing the text also keeps an
            // empty label from passing as whole.
            EXPECT_EQ(date->property("text").toString(), "2026-12-17");
            EXPECT_TRUE(liesInside(date, tile));
            QQuickItem *badge = findIn(tile, QString::fromLatin1(badgeName));
            EXPECT_TRUE(liesInside(badge, tile));
            EXPECT_FALSE(sceneRect(date).intersects(sceneRect(badge)));
        }
        screenshot(QStringLiteral("layout-trash-%1.png").arg(QString::fromStdString(sizeName(size))));
    }
}

// The counts in the screens' headers and the hints in their fields wrap or fit instead of being cut.
TEST_F(ScreenLayout, HeaderCountsAndFieldHintsShowWhole)
{
    // Two selected records make the inspector show the batch editor, which the last row of the
    // table needs for its tag field.
    showRecords(3, {1, 2});
    // One row names the section to open, the object within which to search and the item to
    // measure. For a field it is the placeholder that is measured, otherwise the item itself.
    struct Case {
        AppSection section;
        const char *screen;
        const char *item;
        bool field;
    };
    const Case cases[] = {
        {AppSection::persons, "personsScreen", "countLine", false},
        {AppSection::collections, "collectionsScreen", "collectionsCount", false},
        {AppSection::tagging, "tagManagerScreen", "tagFilterField", true},
        {AppSection::semanticSearch, "semanticSearchScreen", "searchField", true},
        {AppSection::advancedSearch, "advancedSearchScreen", "queryField", true},
        {AppSection::gallery, "inspectorPane", "batchTagInput", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.item);
        state().setCurrentSection(c.section);
        ASSERT_TRUE(QTest::qWaitFor([&] { return find(QString::fromLatin1(c.screen)) != nullptr; })) << c.screen;
        QQuickItem *screen = find(QString::fromLatin1(c.screen));
        // The screen can exist before its inner items do, so the item gets a wait of its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return findIn(screen, QString::fromLatin1(c.item)) != nullptr; }));
        for (const QSize size : kWindowSizes) {
            SCOPED_TRACE(sizeName(size));
            resizeTo(size);
            // Fetched again after the resize, so that no pointer from the previous size is used.
            QQuickItem *item = findIn(screen, QString::fromLatin1(c.item));
            const QQuickItem *text = c.field ? placeholderOf(item) : item;
            EXPECT_TRUE(showsWhole(text));
            EXPECT_TRUE(liesInside(text, screen, true));
        }
    }
}

// Each size is measured twice, first without a selection and then with one record selected, to see
// that the selection bar takes no room when absent and does not move the tiles when it comes.
TEST_F(ScreenLayout, TimelineToolbarShowsTheSortPickerWithRoomAndNoEmptyBand)
{
    showRecords(60);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("tile_0") != nullptr; }));
    ASSERT_TRUE(find("timelineIndexPanel")->isVisible());
    for (const QSize size : kWindowSizes) {
        SCOPED_TRACE(sizeName(size));
        resizeTo(size);
        // The previous size ended with record 1 selected, so the selection has to be cleared
        // before the empty state is measured.
        state().setSelectedImageIds({});
        QTest::qWait(100);
        // At 900 the picker may be missing from the toolbar, so its place is checked only from the
        // default width on.
        if (size.width() >= 1350) {
            EXPECT_TRUE(liesInside(find("sortPicker"), find("galleryToolbar")));
        }

        // Nothing selected: the list starts right below the toolbar.
        QQuickItem *slot = find("selectionBarSlot");
        ASSERT_NE(slot, nullptr);
        // The slot stays in place with height 0 while nothing is selected, which is why it is
        // looked up once and then watched as it grows.
        EXPECT_EQ(slot->height(), 0);
        const QRectF toolbar = sceneRect(find("galleryToolbar"));
        const QRectF list = sceneRect(find("galleryList"));
        // Up to two pixels are let through, enough for a dividing line or rounding but not for an
        // empty band.
        EXPECT_LE(list.top() - toolbar.bottom(), 2);

        // The bar comes with a selection and the tiles stay under the pointer.
        QQuickItem *tile = find("tile_1");
        ASSERT_NE(tile, nullptr);
        const QRectF before = sceneRect(tile);
        state().setSelectedImageIds({1});
        ASSERT_TRUE(QTest::qWaitFor([&] { return slot->height() > 20; }));
        // The slot is past 20 pixels but may still be growing, and the list may still be adjusting
        // its position, so the tile is measured a little later.
        QTest::qWait(100);
        // The list gets shorter from above when the bar appears; a tile that keeps its place to
        // within one pixel shows that the list's scrolling made up for it.
        EXPECT_NEAR(sceneRect(tile).top(), before.top(), 1);
        EXPECT_NEAR(sceneRect(tile).width(), before.width(), 1);
        EXPECT_TRUE(liesInside(find("selectionCount"), find("selectionBar")));
        screenshot(QStringLiteral("layout-timeline-%1.png").arg(QString::fromStdString(sizeName(size))));
    }
}

// The heading and the description are held to the frame more strictly than the buttons and the
// hint, which belong to the part that may scroll.
TEST_F(ScreenLayout, ImportTextsStayInsideTheDropFrame)
{
    state().setCurrentSection(AppSection::importer);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("importDropFrame") != nullptr; }));
    for (const QSize size : kWindowSizes) {
        SCOPED_TRACE(sizeName(size));
        resizeTo(size);
        QQuickItem *frame = find("importDropFrame");
        EXPECT_TRUE(liesInside(find("importHeading"), frame));
        EXPECT_TRUE(liesInside(find("importDescription"), frame));
        // Below them the panel may scroll inside the frame.
        for (const char *name : {"photosButton", "filesButton", "foldersButton", "importHint"})
            EXPECT_TRUE(liesInside(find(QString::fromLatin1(name)), frame, true)) << name;
        screenshot(QStringLiteral("layout-import-%1.png").arg(QString::fromStdString(sizeName(size))));
    }
}

// Every control of the settings form keeps to its column: long switch texts and notes wrap.
TEST_F(ScreenLayout, SettingsFormKeepsToItsColumn)
{
    state().setCurrentSection(AppSection::settings);
    ASSERT_TRUE(QTest::qWaitFor([&] { return find("settingsScroller") != nullptr; }));
    // A control given a new object name in the settings screen has to be renamed here as well,
    // since the lookup goes by these strings.
    const char *controls[] = {
        "changeDataDirectoryButton",
        "autoWatchSwitch",
        "chooseHotFolderButton",
        "writeExifSwitch",
        "downloadButton",
        "ocrSwitch",
        "autoTaggingSwitch",
        "missingEmbeddingsButton",
        "missingBadge",
        "autoTagButton",
        "orientationButton",
        "checksAtLaunchSwitch",
        "checkNowButton",
        "thumbnailPicker",
        "thumbnailHint",
        "feedURLField",
        "applyFeedURLButton",
    };
    const char *sections[] = {"storageSection",   "hotFolderSection", "metadataSection",
                              "thumbnailSection", "modelSection",     "updateSection"};
    for (const QSize size : kWindowSizes) {
        SCOPED_TRACE(sizeName(size));
        resizeTo(size);
        QQuickItem *scroller = find("settingsScroller");
        for (const char *name : sections)
            EXPECT_TRUE(liesInside(find(QString::fromLatin1(name)), scroller, true)) << name;
        for (const char *name : controls) {
            QQuickItem *control = find(QString::fromLatin1(name));
            EXPECT_TRUE(liesInside(control, scroller, true)) << name;
            EXPECT_TRUE(liesInside(control, root(), true)) << name;
        }
        // Fitting the scroller is not enough for the hint: it must also keep to its own section.
        EXPECT_TRUE(liesInside(find("thumbnailHint"), find("thumbnailSection"), true));
        screenshot(QStringLiteral("layout-settings-%1.png").arg(QString::fromStdString(sizeName(size))));
    }
}

}  // namespace
}  // namespace orvalis::test
