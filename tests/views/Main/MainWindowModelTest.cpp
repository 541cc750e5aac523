/*
 * Checks how the main window's model derives its values from AppState: the inspector kind, the
 * open command, the import texts and the reset command. The tests change the state through its
 * setters and then read the model, which holds no selection of its own to set here. Signal spies
 * catch what leaves the model or the state, such as the request for a viewer window. The last test
 * leaves the model out and lets a SectionChangeHandler adjust the search filter as the section
 * changes in code.
 */
#include "app/AppState.hpp"
#include "app/SectionRules.hpp"
#include "services/import/ImportService.hpp"
#include "views/Main/MainWindowModel.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace orvalis {
namespace {

// The id is also part of the file name, so record(2) is "data/2.jpg" and no two ids share a file.
ImageRecord record(int64_t id)
{
    ImageRecord r;
    r.id = id;
    r.filename = QStringLiteral("data/%1.jpg").arg(id);
    return r;
}

class MainWindowModelTest : public ::testing::Test {
protected:
    MainWindowModelTest() { model.setAppState(&state); }

    // Declared before the model, so it is destroyed after it; the model is given a pointer to this
    // object.
    AppState state;
    MainWindowModel model;
};

TEST_F(MainWindowModelTest, InspectorAndOpenCommandFollowTheSelection)
{
    EXPECT_EQ(model.inspectorKind(), "none");
    EXPECT_FALSE(model.canOpenImage());

    state.setImages({record(1), record(2), record(3)});
    QSignalSpy changes(&model, &MainWindowModel::selectionChanged);
    state.setSelectedImageIds({2});
    // At least one signal is asked for, not exactly one, so the state may announce a selection in
    // several steps.
    EXPECT_GE(changes.count(), 1);
    EXPECT_EQ(model.inspectorKind(), "single");
    EXPECT_EQ(model.inspectorImageId(), 2);
    EXPECT_TRUE(model.canOpenImage());

    state.setSelectedImageIds({2, 3});
    EXPECT_EQ(model.inspectorKind(), "batch");
    // With several records selected no single one is meant, and the id reads 0.
    EXPECT_EQ(model.inspectorImageId(), 0);

    // A focused record outside an empty id set still gets the single inspector.
    state.setSelectedImageIds({});
    state.setSelectedImage(record(9));
    EXPECT_EQ(model.inspectorKind(), "single");
    EXPECT_EQ(model.inspectorImageId(), 9);
}

TEST_F(MainWindowModelTest, OpenImageFocusesTheFirstSelectedRecordWhenNoneIsFocused)
{
    QSignalSpy requests(&state, &AppState::viewerWindowRequested);
    // With nothing selected and nothing focused the command does nothing: no request is sent.
    model.openImage();
    EXPECT_EQ(requests.count(), 0);

    state.setImages({record(1), record(2)});
    state.setSelectedImageIds({2});
    model.openImage();
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].value<ImageRecord>().id, 2);
    EXPECT_FALSE(requests[0][2].toBool());
    // Opening also moves the focus: record 2 was merely in the id set before and is the focused
    // record afterwards.
    ASSERT_TRUE(state.selectedImage().has_value());
    EXPECT_EQ(state.selectedImage()->id, 2);

    state.setSelectedImage(record(1));
    model.openImage();
    EXPECT_EQ(requests[1][0].value<ImageRecord>().id, 1);
}

TEST_F(MainWindowModelTest, ImportStatusTexts)
{
    EXPECT_EQ(model.importStatusText(), "");
    state.setIsImporting(true);
    EXPECT_EQ(model.importStatusText(), "Import läuft...");
    // The running flag alone gives a text but no progress bar, as there are no counts to show yet.
    EXPECT_FALSE(model.showsImportProgress());

    state.setImportProgress(ImportService::ImportProgress{3, 10, "a.jpg"});
    EXPECT_EQ(model.importStatusText(), "Import: 3/10");
    EXPECT_EQ(model.importProgressValue(), 3);
    EXPECT_EQ(model.importProgressTotal(), 10);

    // Preparation counts come first; a total of 0 gives a bar of 1 but the text keeps the 0.
    state.setImportPreparationProgress(ImportPreparationProgress{0, 0, {}});
    EXPECT_EQ(model.importStatusText(), "Vorbereitung: 0/0");
    EXPECT_EQ(model.importProgressTotal(), 1);
    EXPECT_TRUE(model.showsImportProgress());
}

TEST_F(MainWindowModelTest, ResetCommandIsOffWhileTheGalleryScreenShows)
{
    // Goes through all sections, so a new one is checked against showsGalleryScreen without a
    // change here.
    for (AppSection section : AppSections::allCases) {
        state.setCurrentSection(section);
        EXPECT_EQ(model.canResetView(), !showsGalleryScreen(section)) << AppSections::title(section).toStdString();
    }
}

TEST(SectionChangeHandler, RunsForChangesByCode)
{
    AppState state;
    // Must exist before the section changes. It needs no further call: setting the section on the
    // state is enough to make it run.
    SectionChangeHandler handler(state);

    SearchFilter personFilter;
    personFilter.personName = QStringLiteral("Anna");
    state.setSearchFilter(personFilter);
    state.setCurrentSection(AppSection::persons);
    state.setCurrentSection(AppSection::gallery);
    // Going from persons to the gallery keeps the filter, so a person chosen there still limits
    // the gallery.
    EXPECT_EQ(state.searchFilter(), personFilter);

    state.setCurrentSection(AppSection::favorites);
    EXPECT_TRUE(state.searchFilter().onlyFavorites);
    // Favorites starts from a fresh filter instead of adding to the old one, so the person is
    // gone. Trash drops the favorites flag in the same way.
    EXPECT_FALSE(state.searchFilter().personName.has_value());
    state.setCurrentSection(AppSection::trash);
    EXPECT_TRUE(state.searchFilter().isTrashView);
    EXPECT_FALSE(state.searchFilter().onlyFavorites);
    state.setCurrentSection(AppSection::settings);
    EXPECT_EQ(state.searchFilter(), SearchFilter());
}

}  // namespace
}  // namespace orvalis
