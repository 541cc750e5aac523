// View models over the one AppState: taking another state, or none, leaves nothing connected
// to the previous one, its own objects (the page's list model) included.

#include "app/AppState.hpp"
#include "views/Gallery/GalleryViewModel.hpp"
#include "views/Main/MainWindowModel.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace orvalis;

TEST(AppStateViewModel, AnotherStateDropsEveryConnectionToThePreviousOne)
{
    AppState first;
    AppState second;
    GalleryViewModel gallery;
    MainWindowModel window;
    QSignalSpy stateChanges(&gallery, &GalleryViewModel::appStateChanged);
    for (AppStateViewModel *model :
         {static_cast<AppStateViewModel *>(&gallery), static_cast<AppStateViewModel *>(&window)}) {
        model->setAppState(&first);
        model->setAppState(&second);
    }
    EXPECT_EQ(stateChanges.count(), 2);
    EXPECT_EQ(gallery.commands()->appState(), &second);

    ImageRecord one, two, three;
    one.id = 1;
    two.id = 2;
    three.id = 3;
    QSignalSpy counts(&gallery, &GalleryViewModel::imageCountChanged);
    QSignalSpy focus(&gallery, &GalleryViewModel::selectionChanged);
    QSignalSpy sections(&window, &MainWindowModel::sectionChanged);
    first.setImages({one, two});
    first.setSelectedImage(one);
    first.setCurrentSection(AppSection::map);
    EXPECT_EQ(counts.count(), 0);
    EXPECT_EQ(focus.count(), 0);
    EXPECT_EQ(sections.count(), 0);
    EXPECT_EQ(gallery.imageCount(), 0);

    second.setImages({three});
    second.setCurrentSection(AppSection::map);
    EXPECT_EQ(counts.count(), 1);
    EXPECT_EQ(sections.count(), 1);
    EXPECT_EQ(gallery.imageCount(), 1);

    // No state at all reads as empty, and a state that goes away is dropped.
    gallery.setAppState(nullptr);
    second.setImages({});
    EXPECT_EQ(counts.count(), 2);  // the one from leaving the state
    EXPECT_EQ(gallery.commands()->appState(), nullptr);
    auto passing = std::make_unique<AppState>();
    gallery.setAppState(passing.get());
    passing.reset();
    EXPECT_EQ(gallery.appState(), nullptr);
    EXPECT_EQ(gallery.imageCount(), 0);
    EXPECT_EQ(gallery.focusedId(), -1);
}
