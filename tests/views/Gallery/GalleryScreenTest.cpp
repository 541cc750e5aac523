// The whole gallery screen over a small real library: its view model is the one owner of what
// the toolbar and the grid show, and a tile's menu reaches the commands and the dialogs.

#include "views/Gallery/GalleryViewModel.hpp"

#include "testing/QuickItems.hpp"
#include "testing/StateLibrary.hpp"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTest>
#include <QtQuickTest/quicktest.h>

using namespace orvalis;
using orvalis::test::waitUntil;

namespace {

const char *const kScreenHarness = R"(
import QtQuick
import QtQuick.Controls
import Orvalis

ApplicationWindow {
    id: window
    width: 1100
    height: 700
    visible: true
    required property QtObject appState
    readonly property alias screen: screen

    GalleryScreen {
        id: screen
        anchors.fill: parent
        appState: window.appState
    }
}
)";

class GalleryScreenTest : public test::StateLibrary {
protected:
    ~GalleryScreenTest() override
    {
        window.reset();
        test::drainPendingTasks();
    }
    void SetUp() override
    {
        QSettings().setValue(QLatin1String(GalleryViewModel::kViewModeKey), QStringLiteral("Raster"));
        for (int i = 0; i < 3; ++i)
            records.append(add(QStringLiteral("s%1.jpg").arg(i)));
        state.setImages(records);
        state.setTotalImageCount(records.size());
        state.setFilteredTotalCount(records.size());

        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData(kScreenHarness, QUrl(QStringLiteral("qrc:/GalleryScreenHarness.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        QObject *root = component.createWithInitialProperties({{"appState", QVariant::fromValue<QObject *>(&state)}});
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        window.reset(qobject_cast<QQuickWindow *>(root));
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        vm = root->property("screen").value<QObject *>()->property("viewModel").value<GalleryViewModel *>();
        ASSERT_NE(vm, nullptr);
        ASSERT_TRUE(waitUntil([&] { return item("tile_2") && item("tile_2")->width() > 0; }));
    }

    QQuickItem *item(const QString &name) const { return test::findItem(window->contentItem(), name); }
    // Waits until the named item shows, then clicks its centre.
    void click(const QString &name, Qt::MouseButton button = Qt::LeftButton)
    {
        QQuickItem *target = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            target = item(name);
            return target && target->isVisible() && target->width() > 0;
        })) << name.toStdString();
        QTest::qWait(50);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), button, Qt::NoModifier, centre.toPoint());
    }
    // The dialog is a popup object, not an item.
    QObject *tagDialog() const { return window->findChild<QObject *>(QStringLiteral("tagDialog")); }
    bool tagDialogOpened() const { return tagDialog() && tagDialog()->property("opened").toBool(); }
    void type(const char *text)
    {
        for (const char *c = text; *c; ++c)
            QTest::keyClick(window.get(), *c);
    }
    bool checked(const QString &name) const { return item(name) && item(name)->property("checked").toBool(); }

    QList<ImageRecord> records;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    GalleryViewModel *vm = nullptr;
};

}  // namespace

TEST_F(GalleryScreenTest, ViewModeAndTileSizeHaveOneOwner)
{
    ASSERT_EQ(vm->viewMode(), "Raster");
    EXPECT_TRUE(checked("viewMode_Raster"));
    EXPECT_FALSE(item("timelineIndexPanel")->isVisible());

    // Changed through the view model: the toolbar, the list and the settings follow.
    vm->setViewMode("Zeitstrahl");
    EXPECT_TRUE(checked("viewMode_Zeitstrahl"));
    EXPECT_FALSE(checked("viewMode_Raster"));
    EXPECT_TRUE(item("timelineIndexPanel")->isVisible());
    EXPECT_EQ(QSettings().value(QLatin1String(GalleryViewModel::kViewModeKey)).toString(), "Zeitstrahl");

    // Changed through the toolbar: the view model holds it, and it is saved.
    click("viewMode_Raster");
    EXPECT_EQ(vm->viewMode(), "Raster");
    EXPECT_FALSE(item("timelineIndexPanel")->isVisible());
    EXPECT_EQ(QSettings().value(QLatin1String(GalleryViewModel::kViewModeKey)).toString(), "Raster");

    vm->setGridItemSize(300);
    EXPECT_EQ(item("sizeSlider")->property("value").toDouble(), 300);
    EXPECT_DOUBLE_EQ(item("tile_0")->width(), vm->cellWidth());
}

TEST_F(GalleryScreenTest, TileMenuEditsTheTagsOfItsRecord)
{
    // Another record selected: the tag dialog still tags the tile's record alone.
    state.setSelectedImageIds({records[0].id});
    click("tile_1", Qt::RightButton);
    click("editTagsItem");
    ASSERT_TRUE(waitUntil([&] { return tagDialogOpened(); }));
    EXPECT_TRUE(vm->showTagDialog());
    EXPECT_EQ(tagDialog()->property("message").toString(), "1 Bild(er) werden getaggt.");
    EXPECT_FALSE(item("tagDialogSave")->isEnabled()) << "nothing typed yet";

    type(" Strand ,, Meer");
    EXPECT_TRUE(item("tagDialogSave")->isEnabled());
    click("tagDialogSave");
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == "1 Bilder getaggt mit: Strand, Meer"; }));
    EXPECT_EQ(state.database()->fetchImage(records[1].id)->tags, QString("Strand, Meer"));
    EXPECT_FALSE(state.database()->fetchImage(records[0].id)->tags.has_value());
    EXPECT_EQ(state.images().at(1).tags, QString("Strand, Meer"));
    EXPECT_FALSE(vm->showTagDialog());
    ASSERT_TRUE(waitUntil([&] { return !tagDialogOpened(); }));

    // Opened again, the field starts empty, and Return saves.
    click("tile_1", Qt::RightButton);
    click("editTagsItem");
    ASSERT_TRUE(waitUntil([&] { return tagDialogOpened(); }));
    EXPECT_EQ(tagDialog()->property("fieldText").toString(), "");
    type("Sommer");
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == "1 Bilder getaggt mit: Sommer"; }));
    EXPECT_EQ(state.database()->fetchImage(records[1].id)->tags, QString("Strand, Meer, Sommer"));
}

// A smart album whose filter cannot be read says so above the list; the banner takes its room
// only while it shows.
TEST_F(GalleryScreenTest, ADamagedSmartAlbumIsNamedAboveTheList)
{
    const int64_t collection = state.database()->createCollection(QStringLiteral("Reisen"), std::nullopt, "blue");
    const int64_t album = state.database()->createAlbum(collection, std::nullopt, QStringLiteral("Meer"), std::nullopt,
                                                        "blue", true, QStringLiteral("{kaputt"));
    test::runTask(state.reloadCollectionsAndAlbums());
    const qreal listTop = item("galleryList")->mapToScene({0, 0}).y();
    SearchFilter filter;
    filter.albumId = album;
    state.setSearchFilter(filter);
    ASSERT_TRUE(waitUntil([&] { return item("damagedAlbumBanner")->isVisible(); }));
    EXPECT_TRUE(
        item("damagedAlbumText")->property("text").toString().startsWith("Das Smart-Album „Meer“ ist beschädigt"));
    ASSERT_TRUE(waitUntil([&] { return item("galleryList")->mapToScene({0, 0}).y() > listTop; }));

    state.setSearchFilter(SearchFilter());
    ASSERT_TRUE(waitUntil([&] { return !item("damagedAlbumBanner")->isVisible(); }));
    EXPECT_TRUE(waitUntil([&] {
        return item("galleryList")->mapToScene({0, 0}).y() == listTop;
    })) << "the banner's room is given back";
}

// Return in the selection's tag alert adds the typed tags, as its button does.
TEST_F(GalleryScreenTest, ReturnAddsTagsToTheSelection)
{
    state.setSelectedImageIds({records[0].id, records[2].id});
    vm->setShowBatchTagAlert(true);
    auto *alert = window->findChild<QObject *>(QStringLiteral("tagAlert"));
    ASSERT_TRUE(waitUntil([&] { return alert->property("opened").toBool(); }));
    type("Urlaub");
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return state.database()->fetchImage(records[2].id)->tags == QString("Urlaub"); }));
    EXPECT_EQ(state.database()->fetchImage(records[0].id)->tags, QString("Urlaub"));
    EXPECT_FALSE(state.database()->fetchImage(records[1].id)->tags.has_value());
    ASSERT_TRUE(waitUntil([&] { return !alert->property("opened").toBool(); }));
    EXPECT_FALSE(vm->showBatchTagAlert());
}

// The gallery keeps the keyboard: after a toolbar or selection-bar button, Space opens the
// preview (never the button again), the preview takes no keys, and the arrows move on.
TEST_F(GalleryScreenTest, ButtonsLeaveTheKeysToTheGallery)
{
    click("tile_0");
    ASSERT_TRUE(waitUntil([&] { return state.selectedImage() && state.selectedImage()->id == records[0].id; }));
    for (const QString &button : {QStringLiteral("viewMode_Zeitstrahl"), QStringLiteral("deselectButton")}) {
        state.setSelectedImage(records[0]);
        state.setSelectedImageIds({records[0].id});
        click(button);
        EXPECT_FALSE(item(button)->hasActiveFocus()) << button.toStdString();
        state.setSelectedImage(records[0]);  // the deselect button cleared it
        QTest::keyClick(window.get(), Qt::Key_Space);
        EXPECT_EQ(vm->viewMode(), "Zeitstrahl") << "the button is not pressed again";
        ASSERT_FALSE(vm->quickLookUrl().isEmpty()) << button.toStdString();

        // The preview is open; the keys still reach the gallery.
        QTest::keyClick(window.get(), Qt::Key_Right);
        ASSERT_TRUE(waitUntil([&] { return state.selectedImage()->id == records[1].id; })) << button.toStdString();
        EXPECT_TRUE(vm->quickLookUrl().toString().endsWith(records[1].filename.section('/', -1)));
        QTest::keyClick(window.get(), Qt::Key_Space);
        EXPECT_TRUE(vm->quickLookUrl().isEmpty()) << button.toStdString();
    }
    auto *preview = window->findChild<QWindow *>();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
}

// The selection bar appearing moves no tile, in a gallery too short to scroll as in a long one:
// the next click lands where the user aims. The first row can still be scrolled out from under
// the bar, and with nothing selected again the list starts right below the toolbar.
TEST_F(GalleryScreenTest, SelectionBarMovesNoTile)
{
    for (const int count : {3, 120}) {
        SCOPED_TRACE(count);
        state.setSelectedImageIds({});
        QList<ImageRecord> shown = records;
        for (int i = shown.size(); i < count; ++i)
            shown.append(add(QStringLiteral("s%1.jpg").arg(i)));
        state.setImages(shown);
        state.setTotalImageCount(shown.size());
        state.setFilteredTotalCount(shown.size());
        ASSERT_TRUE(waitUntil([&] { return item("tile_1") && item("tile_1")->width() > 0; }));
        // The count of the new page may set the toolbar's search hint on two lines.
        ASSERT_TRUE(QQuickTest::qWaitForPolish(window.get()));
        QQuickItem *list = item("galleryList");
        auto tileTop = [&](const char *name) { return item(name)->mapToScene(QPointF(0, 0)).y(); };
        const double listTop = list->mapToScene(QPointF(0, 0)).y();
        const double before = tileTop("tile_1");
        EXPECT_NEAR(before - listTop, list->property("topMargin").toDouble(), 1);
        EXPECT_FALSE(item("selectionCount")->isEnabled());
        click("tile_0");
        ASSERT_TRUE(waitUntil([&] { return state.selectedCount() == 1; }));
        ASSERT_TRUE(waitUntil([&] { return item("selectionCount")->isEnabled(); }));
        ASSERT_TRUE(waitUntil([&] { return item("selectionBar")->height() > 20; }));
        EXPECT_DOUBLE_EQ(tileTop("tile_1"), before);

        // Scrolled to its top, the first row lies below the bar.
        list->setProperty("contentY", list->property("originY").toDouble() - list->property("topMargin").toDouble());
        const QQuickItem *bar = item("selectionBar");
        ASSERT_TRUE(waitUntil([&] { return tileTop("tile_0") >= bar->mapToScene(QPointF(0, bar->height())).y(); }))
            << tileTop("tile_0");
        const double scrolledTop = tileTop("tile_0");
        state.setSelectedImageIds({});
        ASSERT_TRUE(waitUntil([&] { return item("selectionBar")->height() == 0; }));
        EXPECT_NEAR(tileTop("tile_0"), listTop + list->property("topMargin").toDouble(), 1);
        EXPECT_LE(tileTop("tile_0"), scrolledTop);
    }
}
