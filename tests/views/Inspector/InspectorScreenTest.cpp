// The inspector screen offscreen: typing a title and a tag and showing the next item saves both
// into the database and the sidecar; the sections follow the record; the flow layout wraps chips.

#include "platform/BaseMapData.hpp"
#include "views/Inspector/FlowLayout.hpp"
#include "views/Inspector/InspectorController.hpp"
#include "views/Map/MapBaseLayer.hpp"

#include "testing/ScreenHarness.hpp"
#include "testing/SharedBaseMap.hpp"
#include "testing/StateLibrary.hpp"
#include "testing/WaitUntil.hpp"

namespace orvalis::test {
namespace {

// Fixture for tests that load an inspector view on top of a library with a real database.
// Expectations about saving go through the database or the sidecar file, not through the state in
// memory.
class InspectorScreen : public StateLibrary {
protected:
    InspectorScreen() { useSharedBaseMap(); }
    // Reads the row afresh, so a comparison tests what was really saved. A missing row gives a
    // default ImageRecord, which makes the expectation fail instead of stopping the test on an
    // empty optional.
    ImageRecord stored(int64_t id) const { return state.database()->fetchImage(id).value_or(ImageRecord()); }
    // Runs an edit for id -1 whose callback returns nullopt, so it changes nothing itself. The
    // test uses it to wait for the saves started before it. The processEvents call then delivers
    // what those saves posted to the event loop.
    void settle()
    {
        runTask(state.editImageMetadata(-1, [](const ImageRecord &) { return std::nullopt; }));
        QCoreApplication::processEvents();
    }
    // Sends real key clicks to the window, so the field must hold the active focus first. The
    // characters pass through toLatin1, which limits the text to Latin-1. A failed ASSERT leaves
    // this helper but not the calling test.
    static void type(ScreenHarness &screen, const QString &field, const QString &text)
    {
        QQuickItem *item = screen.item(field);
        ASSERT_NE(item, nullptr) << field.toStdString();
        item->forceActiveFocus();
        for (const QChar c : text)
            QTest::keyClick(screen.view.get(), c.toLatin1());
    }
    // A missing item counts as not shown, so the same check serves for parts that are hidden and
    // parts that were not created. isVisible also takes hidden parents into account.
    static bool shows(ScreenHarness &screen, const QString &name)
    {
        QQuickItem *item = screen.item(name);
        return item && item->isVisible();
    }
};

TEST_F(InspectorScreen, TypedTitleAndTagAreSavedWhenTheNextItemIsShown)
{
    // Portrait, black and white, with recognised text but no title, tags or coordinates: the rows
    // and buttons checked below follow from these values.
    ImageRecord a;
    a.filename = "data/imported/Strandtag.jpg";
    a.width = 800;
    a.height = 1200;
    a.colored = false;
    a.ocrText = "EINGANG";
    a.id = state.database()->insertImage(a);
    writeFile(mediaPath(a), "media");
    // Replaces the local copy with the row as the database returns it, so the state starts from
    // the same record that later edits are applied to.
    a = stored(a.id);
    ImageRecord b = add("b.jpg");
    b.latitude = 50.7753;
    b.longitude = 6.0839;
    b.locationName = "Aachen";
    b.tags = "Dom, Aachen, Karlsschrein, Weltkulturerbe, Architektur, Gotik";
    state.database()->updateImage(b);
    b = stored(b.id);
    state.setImages({a, b});
    state.setSelectedImage(a);

    ScreenHarness screen(state, QStringLiteral("Inspector/ImageInspectorView.qml"), {330, 1000});
    ASSERT_TRUE(screen.root);
    EXPECT_EQ(screen.item("dimensionsRow")->property("value").toString(), "800 × 1200 px");
    EXPECT_EQ(screen.item("formatRow")->property("value").toString(), "Hochformat");
    EXPECT_EQ(screen.item("colorRow")->property("value").toString(), "Schwarz-Weiß");
    EXPECT_EQ(screen.item("ocrText")->property("text").toString(), "EINGANG");
    EXPECT_TRUE(shows(screen, "assignGPSButton"));
    EXPECT_FALSE(shows(screen, "gpsEditor"));
    EXPECT_FALSE(shows(screen, "removeGPSButton"));
    EXPECT_FALSE(shows(screen, "tagChips"));
    EXPECT_FALSE(screen.item("addTagButton")->isEnabled());

    // The title is typed but not confirmed. Moving on to the tag field and pressing Return there
    // saves the tag alone, so the title stays pending until the selection changes.
    type(screen, "titleField", "Am Meer");
    type(screen, "newTagField", "Strand");
    EXPECT_TRUE(screen.item("addTagButton")->isEnabled());
    QTest::keyClick(screen.view.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return shows(screen, "tagChip_Strand"); }));
    EXPECT_EQ(stored(a.id).title, std::nullopt) << "a tag save carries no other edit";
    screen.screenshot("inspector", "single-330.png");

    QMetaObject::invokeMethod(screen.item("assignGPSButton"), "clicked");
    EXPECT_TRUE(shows(screen, "gpsEditor"));
    EXPECT_FALSE(shows(screen, "assignGPSButton"));
    EXPECT_FALSE(screen.item("searchPlaceButton")->isEnabled());
    screen.screenshot("inspector", "gps-editor.png");

    // Selecting another record is what writes the pending title, and it must go to the record that
    // was shown before, not to the new one.
    state.setSelectedImage(b);
    settle();
    EXPECT_EQ(stored(a.id).title, "Am Meer");
    EXPECT_EQ(stored(a.id).tags, "Strand");
    const QString sidecar = QString::fromUtf8(readFile(sidecarPath(a)));
    EXPECT_TRUE(sidecar.contains("Am Meer"));
    EXPECT_TRUE(sidecar.contains("Strand"));

    // The next item: its place with the map, its chips wrapped onto lines.
    EXPECT_EQ(screen.item("titleField")->property("text").toString(), "");
    EXPECT_TRUE(shows(screen, "placeWithMap"));
    EXPECT_TRUE(shows(screen, "removeGPSButton"));
    EXPECT_FALSE(shows(screen, "assignGPSButton"));
    EXPECT_NE(screen.item("inspectorMap"), nullptr);
    EXPECT_EQ(screen.item("placeNameField")->property("text").toString(), "Aachen");
    // Coordinates are shown with six decimals, so 50.7753 reads 50.775300.
    EXPECT_EQ(screen.item("latitudeField")->property("text").toString(), "50.775300");
    EXPECT_FALSE(shows(screen, "ocrText"));
    ASSERT_TRUE(waitUntil([&] { return shows(screen, "tagChip_Gotik"); }));
    // A visible chip may not have its final position yet. The short wait gives the layout time to
    // run before positions and sizes are read.
    QTest::qWait(50);
    auto *chips = qobject_cast<FlowLayout *>(screen.item("tagChips"));
    ASSERT_NE(chips, nullptr);
    QQuickItem *first = screen.item("tagChip_Dom");
    QQuickItem *last = screen.item("tagChip_Gotik");
    EXPECT_EQ(first->y(), 0);
    EXPECT_GT(last->y(), 0) << "six chips in 298 points wrap";
    for (QQuickItem *chip : chips->childItems())
        EXPECT_LE(chip->x() + chip->width(), chips->width() + 0.5);
    // The layout's height ends at the bottom edge of the last line, with no spacing added below
    // it.
    EXPECT_DOUBLE_EQ(chips->height(), last->y() + last->height());
    screen.screenshot("inspector", "place-330.png");

    // Star 3 of rating 0 rates 3; the remove button of a chip removes that tag.
    QMetaObject::invokeMethod(screen.item("removeTag_Gotik"), "clicked");
    // Waits for the chip to leave the item tree, not just to be hidden. The remaining tags keep
    // their order and the separator before the removed last one goes too.
    ASSERT_TRUE(waitUntil([&] { return !screen.item("tagChip_Gotik"); }));
    EXPECT_EQ(stored(b.id).tags, "Dom, Aachen, Karlsschrein, Weltkulturerbe, Architektur");
    QMetaObject::invokeMethod(screen.item("removeGPSButton"), "clicked");
    ASSERT_TRUE(waitUntil([&] { return shows(screen, "assignGPSButton"); }));
    EXPECT_EQ(stored(b.id).latitude, std::nullopt);
    // Work still queued must finish while the screen and the records are alive; the screen is
    // destroyed at the end of this scope.
    drainPendingTasks();
}

}  // namespace
}  // namespace orvalis::test
