// The advanced search form: the prepared filter, the pickers' none rows, reset, and a search
// saved as a smart album that keeps filtering the same items after it was edited.

#include "views/Search/AdvancedSearchViewModel.hpp"

#include "database/DatabaseService.hpp"
#include "views/Collections/CollectionsViewModel.hpp"

#include "testing/RunTask.hpp"
#include "testing/ScreenHarness.hpp"
#include "testing/StateLibrary.hpp"

namespace orvalis::test {
namespace {

class AdvancedSearch : public StateLibrary {
protected:
    AdvancedSearch() { vm.setAppState(&state); }

    ImageRecord item(const QString &name, const QString &tags, const QString &date, int width, int height)
    {
        // The row is created first and then filled, because updateImage needs its id. Tags are
        // written directly, so their lower-case form has to be set here as well. The returned
        // record is read back and shows what the database holds, not what was passed in.
        ImageRecord r = add(name);
        r.tags = tags;
        r.normalizedTags = tags.toLower();
        r.date = date;
        r.width = width;
        r.height = height;
        r.photographer = QStringLiteral("Ana");
        state.database()->updateImage(r);
        return *state.database()->fetchImage(r.id);
    }
    QList<int64_t> galleryIds()
    {
        // Runs the reload to its end and then sorts the ids, so results can be compared whatever
        // order the gallery uses. Only the first page is read, which is enough for the four items
        // used here.
        runTask(state.reloadFirstPage());
        QList<int64_t> ids = idsOf(state.images());
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    // Declared in the derived class, so it is destroyed before the state it points to, which lives
    // in a base class.
    AdvancedSearchViewModel vm;
};

TEST_F(AdvancedSearch, ThePreparedFilterTakesDatesAndResolutionOnlyWhenChosen)
{
    const std::vector<std::pair<int, std::optional<int64_t>>> megapixels{
        {0, std::nullopt}, {1, 2073600}, {2, 8294400}, {3, 12000000}, {4, 24000000}};
    for (const auto &[index, pixels] : megapixels) {
        vm.setMegapixelIndex(index);
        EXPECT_EQ(vm.prepareCurrentFilter().minPixelCount, pixels) << index;
    }
    // Ten years back up to now, but only with the toggle on.
    const QDate today = QDate::currentDate();
    EXPECT_EQ(vm.startDateText(), today.addYears(-10).toString(Qt::ISODate));
    EXPECT_EQ(vm.endDateText(), today.toString(Qt::ISODate));
    EXPECT_FALSE(vm.prepareCurrentFilter().startDate);
    vm.setEnableDateFilter(true);
    vm.setStartDateText("2024-02-30");  // no day: kept
    EXPECT_EQ(vm.startDateText(), today.addYears(-10).toString(Qt::ISODate));
    vm.setStartDateText("2025-03-01");
    vm.setEndDateText("2024-01-31");  // after the start: accepted as it is
    const SearchFilter dated = vm.prepareCurrentFilter();
    ASSERT_TRUE(dated.startDate && dated.endDate);
    // The filter stores a point in time, while the form takes a day. Converting to local time
    // before taking the date checks that the day did not shift with the time zone.
    EXPECT_EQ(dated.startDate->toDateTime().toLocalTime().date(), QDate(2025, 3, 1));
    EXPECT_EQ(dated.endDate->toDateTime().toLocalTime().date(), QDate(2024, 1, 31));
    // The loop above left the last resolution step selected. That choice is carried by the pixel
    // count alone and must not set a minimum width or height.
    EXPECT_FALSE(dated.minWidth || dated.minHeight);

    // The first row of a picker writes none.
    vm.setRatingIndex(3);
    vm.setColorIndex(2);
    EXPECT_EQ(vm.prepareCurrentFilter().minRating, 3);
    // False is a real choice here and differs from nullopt, which stands for no condition. The
    // first row has to give nullopt, or resetting the picker would still filter.
    EXPECT_EQ(vm.prepareCurrentFilter().onlyColored, false);
    vm.setRatingIndex(0);
    vm.setColorIndex(0);
    vm.setTagIndex(0);
    EXPECT_EQ(vm.prepareCurrentFilter().minRating, std::nullopt);
    EXPECT_EQ(vm.prepareCurrentFilter().onlyColored, std::nullopt);
    EXPECT_EQ(vm.prepareCurrentFilter().selectedTag, std::nullopt);

    // Reset hides the dates but keeps the days.
    vm.setQuery("Meer");
    vm.resetFilter();
    // Comparing with a default filter covers the rating, colour, tag, resolution and query at
    // once, and shows that the date toggle is off again.
    EXPECT_EQ(vm.prepareCurrentFilter(), SearchFilter());
    EXPECT_EQ(vm.startDateText(), "2025-03-01");
}

TEST_F(AdvancedSearch, PickersOfferTheLibrarysValues)
{
    item("a.jpg", "Strand, Meer", "2024-05-01 10:00:00", 4000, 3000);
    item("b.jpg", "Strand", "2024-05-02 10:00:00", 3000, 4000);
    runTask(vm.loadChoices());
    // Row 0 is the entry for no choice, so the library's values start at index 1. Strand is in two
    // items and Meer in one, and the more frequent tag comes first. Neither item has a place, so
    // that picker keeps just its first row.
    EXPECT_EQ(vm.tagLabels(), (QStringList{"Alle Schlagwörter", "Strand (2)", "Meer (1)"}));
    EXPECT_EQ(vm.photographerLabels(), (QStringList{"Alle Fotografen", "Ana"}));
    EXPECT_EQ(vm.locationLabels(), QStringList{"Alle Orte"});
    vm.setTagIndex(2);
    vm.setPhotographerIndex(1);
    // The label reads "Meer (1)", but the filter must get the bare tag, since the count is for
    // display only.
    EXPECT_EQ(vm.prepareCurrentFilter().selectedTag, "Meer");
    EXPECT_EQ(vm.prepareCurrentFilter().selectedPhotographer, "Ana");
    EXPECT_EQ(vm.tagIndex(), 2);
}

TEST_F(AdvancedSearch, ASavedSearchKeepsFilteringTheSameItemsAfterItsAlbumIsRenamed)
{
    const ImageRecord wanted = item("bild1.jpg", "Urlaub, Meer", "2024-05-01 10:00:00", 4000, 3000);
    item("bild2.jpg", "Urlaub", "2024-05-01 10:00:00", 4000, 3000);        // no query match
    item("bild3.jpg", "Urlaub, Meer", "2020-05-01 10:00:00", 4000, 3000);  // before the range
    item("bild4.jpg", "Urlaub, Meer", "2024-05-01 10:00:00", 3000, 4000);  // portrait
    state.database()->createCollection("Reisen", std::nullopt, "#3B82F6");
    runTask(state.reloadCollectionsAndAlbums());
    runTask(vm.loadChoices());

    vm.setQuery("Meer");
    // The row is looked up by its label and not by a fixed index, so the test doesn't depend on
    // the sort order. The 4 has to match the items above: each of them has the tag Urlaub.
    vm.setTagIndex(static_cast<int>(vm.tagLabels().indexOf("Urlaub (4)")));
    vm.setEnableDateFilter(true);
    vm.setStartDateText("2024-01-01");
    vm.setEndDateText("2024-12-31");
    vm.setOrientationIndex(1);
    // This step asks for 12000000 pixels, and 4000 × 3000 is exactly that. The wanted item passes
    // only if the lower bound is inclusive.
    vm.setMegapixelIndex(3);
    vm.applyFilter();
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
    const QList<int64_t> applied = galleryIds();
    EXPECT_EQ(applied, QList<int64_t>{wanted.id});

    state.setCurrentSection(AppSection::advancedSearch);
    vm.startSaveSmartAlbum();
    EXPECT_EQ(vm.smartAlbumName(), "Meer");
    EXPECT_TRUE(vm.canSaveSmartAlbum());
    runTask(vm.saveAsSmartAlbumTask());
    EXPECT_EQ(state.statusMessage(), "Intelligentes Album 'Meer' erstellt");
    EXPECT_EQ(state.currentSection(), AppSection::collections);
    ASSERT_EQ(state.albums().size(), 1);
    // Taken as a copy, because the album list changes when the edit below is saved and the old
    // filter text is needed for comparison.
    const AlbumRecord saved = state.albums().first();
    EXPECT_EQ(saved.description, "Dynamischer Filter");

    // Edited by name and colour in the album form, it keeps its whole filter.
    CollectionsViewModel collections;
    collections.setAppState(&state);
    collections.editAlbum(saved.id);
    EXPECT_TRUE(collections.keepsCustomFilter());
    collections.setAlbumName("Meer 2024");
    collections.setAlbumColor("#14B8A6");
    runTask(collections.saveAlbumTask());
    EXPECT_EQ(state.statusMessage(), "Album 'Meer 2024' aktualisiert");
    const AlbumRecord edited = state.albums().first();
    EXPECT_EQ(edited.name, "Meer 2024");
    EXPECT_EQ(edited.filterJSON, saved.filterJSON);

    // The filter applied earlier would still give the same ids. Clearing it first means that the
    // match below can come only from the album's stored filter.
    state.setSearchFilter(SearchFilter());
    collections.openAlbumInGallery(edited.id);
    EXPECT_EQ(galleryIds(), applied);
    // Work still pending from these calls ends here, while the local collections view model
    // exists; the fixture would come too late for that.
    drainPendingTasks();
}

TEST_F(AdvancedSearch, SavingNeedsANameAndACollection)
{
    vm.setQuery("  ");
    vm.startSaveSmartAlbum();
    // Blanks are taken over as the proposed name and don't get the default one, which is used for
    // an empty query. Such a name can't be saved.
    EXPECT_EQ(vm.smartAlbumName(), "  ");
    EXPECT_FALSE(vm.canSaveSmartAlbum());
    vm.setSmartAlbumName("Leer");
    EXPECT_FALSE(vm.canSaveSmartAlbum());  // no collection
    vm.cancelSaveSmartAlbum();
    vm.setQuery("");
    vm.startSaveSmartAlbum();
    EXPECT_EQ(vm.smartAlbumName(), "Neues Smart Album");

    // A failed insert still closes the sheet and shows the collections.
    state.database()->createCollection("Reisen", std::nullopt, "#3B82F6");
    runTask(state.reloadCollectionsAndAlbums());
    vm.startSaveSmartAlbum();
    // Closed only after the collection has been loaded and the sheet opened, so the save gets as
    // far as the insert and fails there.
    state.database()->close();
    runTask(vm.saveAsSmartAlbumTask());
    EXPECT_EQ(state.statusMessage(), "Fehler beim Erstellen des Albums: Verbindungsfehler: Datenbank nicht geöffnet.");
    EXPECT_FALSE(vm.showSaveSmartAlbumSheet());
    EXPECT_EQ(state.currentSection(), AppSection::collections);
}

TEST_F(AdvancedSearch, ScreenShowsTheSectionsAndTheCalendar)
{
    item("a.jpg", "Strand", "2024-05-01 10:00:00", 4000, 3000);
    ScreenHarness screen(state, QStringLiteral("Search/AdvancedSearchView.qml"));
    ASSERT_TRUE(screen.root);
    // The screen creates its own view model, so the test has to drive that one; changes to the
    // fixture's vm would not show here.
    auto *model = screen.root->property("viewModel").value<AdvancedSearchViewModel *>();
    ASSERT_NE(model, nullptr);
    // The choices load in the background. Two labels, the row for no choice and "Ana", mean that
    // the stored item has arrived.
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return model->photographerLabels().size() == 2; }));
    EXPECT_FALSE(screen.item("startDateField")->isVisible());
    screen.screenshot("search", "form.png");

    model->setEnableDateFilter(true);
    model->setStartDateText("2024-05-01");
    EXPECT_TRUE(screen.item("startDateField")->isVisible());
    QQuickItem *button = findItem(screen.item("startDateField"), "dateCalendarButton");
    ASSERT_NE(button, nullptr);
    // Emits the button's signal directly, so opening the calendar doesn't depend on where the
    // button lies. The day itself is chosen with a real mouse click.
    QMetaObject::invokeMethod(button, "clicked");
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.overlayItem("day_17") != nullptr; }));
    EXPECT_EQ(screen.overlayItem("calendarTitle")->property("text").toString(), "Mai 2024");
    screen.screenshot("search", "calendar.png");
    QQuickItem *day = screen.overlayItem("day_17");
    QTest::mouseClick(screen.view.get(), Qt::LeftButton, {},
                      day->mapToScene(QPointF(day->width() / 2, day->height() / 2)).toPoint());
    // The calendar opened on the month of the typed date, so day 17 changes 2024-05-01 to
    // 2024-05-17 and leaves month and year alone.
    EXPECT_EQ(model->startDateText(), "2024-05-17");

    screen.view->resize(640, 480);
    screen.screenshot("search", "small.png");

    // The column of the smallest main window: every control stays inside it.
    screen.view->resize(420, 550);
    const QStringList controls{"queryField",       "tagPicker",   "ratingPicker",         "megapixelPicker",
                               "geolocatedToggle", "resetButton", "saveSmartAlbumButton", "applyButton"};
    auto rightEdge = [&](const QString &name) {
        QQuickItem *control = screen.item(name);
        return control->mapToItem(screen.root, QPointF(control->width(), 0)).x();
    };
    // The layout follows the resize with a delay. The result of this wait is deliberately not
    // asserted: if a control stays too wide, the loop below fails with its name, which says more
    // than a timeout.
    ScreenHarness::waitFor([&] { return screen.root->width() == 420 && rightEdge("applyButton") <= 420; });
    for (const QString &name : controls)
        EXPECT_LE(rightEdge(name), screen.root->width()) << name.toStdString();
    screen.screenshot("search", "narrow.png");
}

}  // namespace
}  // namespace orvalis::test
