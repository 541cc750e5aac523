// The batch editor screen offscreen: three selected items get a typed tag and a rating through
// the screen's controls and the store holds both for all three; the strip loads small
// thumbnails by id; the chips, the mode button, the album section and the delete dialog follow
// the rules of the screen.

#include "views/Gallery/ThumbnailImageProvider.hpp"
#include "views/Inspector/BatchEditorController.hpp"

#include "testing/LayoutChecks.hpp"
#include "testing/ScreenHarness.hpp"
#include "testing/StateLibrary.hpp"
#include "testing/WaitUntil.hpp"

#include <atomic>

namespace orvalis::test {
namespace {

// These tests load the batch inspector's QML offscreen over a real library state and drive it by
// item name, either by invoking a control's clicked signal or with real mouse and key events.
// Selection goes in through the state, and results are read from the database, from item
// properties and from the state's selection. Since edits land later than the input that asks for
// them, a test waits for the stored value or the item before it checks the rest. The fixture holds
// the helpers the tests share for tagging, visibility and clicks.
class BatchEditorScreen : public StateLibrary {
protected:
    // Reads the row anew on each call, so a waiting loop sees a later write. A missing row gives a
    // default record, which makes a comparison fail instead of dereferencing an empty optional.
    ImageRecord stored(int64_t id) const { return state.database()->fetchImage(id).value_or(ImageRecord()); }
    // Writes the tags with their lower-case form straight to the database, past the screen. The
    // row is read back so that the caller's copy equals what is stored.
    ImageRecord addTagged(const QString &name, const QString &tags)
    {
        ImageRecord r = add(name);
        r.tags = tags;
        r.normalizedTags = tags.toLower();
        state.database()->updateImage(r);
        return stored(r.id);
    }
    // An item that was never created and one that is hidden both count as not shown, so a false
    // result does not tell which of the two it was.
    static bool shows(ScreenHarness &screen, const QString &name)
    {
        QQuickItem *item = screen.item(name);
        return item && item->isVisible();
    }
    // The feedback line keeps its place while hidden; it shows through its opacity.
    static bool feedbackShows(ScreenHarness &screen)
    {
        QQuickItem *line = screen.item(QStringLiteral("batchFeedbackLine"));
        // A line still fading in does not count yet, so a wait on this ends only once the message
        // is practically opaque.
        return line && line->isVisible() && line->opacity() > 0.99;
    }
    static void click(ScreenHarness &screen, const QString &name)
    {
        QQuickItem *item = screen.item(name);
        // A failed ASSERT leaves only this helper, not the test that called it, and it needs a
        // function returning void.
        ASSERT_NE(item, nullptr) << name.toStdString();
        // Invokes the signal directly, without a mouse event: the button's place in the window,
        // its visibility and its enabled state play no part. clickAt tests those.
        QMetaObject::invokeMethod(item, "clicked");
    }
    // A mouse click in the middle of the item.
    static void clickAt(ScreenHarness &screen, const QString &name)
    {
        QQuickItem *item = screen.item(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        // The centre is converted to scene coordinates because the event is sent to the window, so
        // the item has to lie inside the window for the click to reach it.
        const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(screen.view.get(), Qt::LeftButton, {}, center.toPoint());
    }
};

TEST_F(BatchEditorScreen, ATypedTagAndARatingReachEverySelectedItem)
{
    const ImageRecord a = addTagged("a.jpg", "Urlaub");
    const ImageRecord b = addTagged("b.jpg", "Urlaub, Strand");
    const ImageRecord c = addTagged("c.jpg", "Urlaub");
    const ImageRecord other = add("d.jpg");
    state.setImages({a, b, c, other});

    // Outlives the screen, whose provider writes it.
    std::atomic_int askedDimension = 0;
    ScreenHarness screen(state, QStringLiteral("Inspector/BatchImageInspectorView.qml"), {320, 1000});
    ASSERT_TRUE(screen.root);
    // The engine takes ownership of the provider. It is added before anything is selected, so the
    // tiles' first requests already find it.
    screen.view->engine()->addImageProvider(
        QStringLiteral("thumbnail"),
        new ThumbnailImageProvider([db = state.database()](int64_t id) { return db->fetchImage(id); },
                                   [root = lib.path()] { return root; },
                                   [&askedDimension](const ImageRecord &, const QString &, int maxDimension) {
                                       askedDimension = maxDimension;
                                       // A plain picture made in memory stands in for decoding, so
                                       // the added files need no readable image content.
                                       QImage image(180, 90, QImage::Format_RGB32);
                                       image.fill(QColor("#3B82F6"));
                                       return image;
                                   }));
    state.setSelectedImageIds({a.id, b.id, c.id});
    ASSERT_TRUE(waitUntil([&] { return shows(screen, "batchStripTile_" + QString::number(c.id)); }));

    EXPECT_EQ(screen.item("batchCountLine")->property("text").toString(), "3 Bilder ausgewählt");
    EXPECT_FALSE(shows(screen, "batchExtraTile"));
    EXPECT_FALSE(shows(screen, "batchStripTile_" + QString::number(other.id)));
    // Urlaub is on all three selected items and Strand only on b, so only the first chip is
    // emphasized.
    EXPECT_TRUE(screen.item("batchTagChip_Urlaub")->property("emphasized").toBool());
    EXPECT_FALSE(screen.item("batchTagChip_Strand")->property("emphasized").toBool());
    EXPECT_FALSE(shows(screen, "batchAlbumSection"));
    EXPECT_EQ(screen.item("batchFeedbackLine")->opacity(), 0);
    // Kept from before any message appears and compared again once one is shown.
    const qreal ratingY = screen.item("batchRateButton4")->mapToScene({0, 0}).y();
    EXPECT_FALSE(screen.item("batchAddTagsButton")->isEnabled());
    EXPECT_FALSE(screen.item("batchApplyDescriptionButton")->isEnabled());
    EXPECT_FALSE(shows(screen, "batchClearDescriptionButton"));
    clickAt(screen, "batchReplaceMode");
    EXPECT_TRUE(shows(screen, "batchClearDescriptionButton"));

    // Typing the tags and Return.
    QQuickItem *input = screen.item("batchTagInput");
    // Key events sent to the window go to the item with active focus, so the field needs it before
    // the typing starts.
    input->forceActiveFocus();
    // Goes byte by byte, which works because the text is plain ASCII; an umlaut would be split
    // into two bytes here.
    for (const char c : QByteArray("Meer, Sonne"))
        QTest::keyClick(screen.view.get(), c);
    EXPECT_TRUE(screen.item("batchAddTagsButton")->isEnabled());
    QTest::keyClick(screen.view.get(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return stored(c.id).tags == "Urlaub, Meer, Sonne"; }));
    EXPECT_EQ(stored(a.id).tags, "Urlaub, Meer, Sonne");
    // New tags go behind the item's own: "Urlaub, Strand" and "Meer, Sonne" give four tags in that
    // order.
    EXPECT_EQ(stored(b.id).tags, "Urlaub, Strand, Meer, Sonne");
    EXPECT_EQ(stored(other.id).tags, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return feedbackShows(screen); }));
    // Counts the tags typed, 2, not the six additions made over three items.
    EXPECT_EQ(screen.item("batchFeedbackText")->property("text").toString(), "2 Tag(s) hinzugefügt");
    EXPECT_EQ(screen.item("batchRateButton4")->mapToScene({0, 0}).y(), ratingY) << "the message moved the fields";
    EXPECT_EQ(input->property("text").toString(), "");
    ASSERT_TRUE(waitUntil([&] { return screen.item("batchTagChip_Sonne") != nullptr; }));
    // Emphasized at once, as the new tag is now on every selected item.
    EXPECT_TRUE(screen.item("batchTagChip_Sonne")->property("emphasized").toBool());

    click(screen, "batchRateButton4");
    ASSERT_TRUE(
        waitUntil([&] { return stored(a.id).rating == 4 && stored(b.id).rating == 4 && stored(c.id).rating == 4; }));
    EXPECT_EQ(stored(other.id).rating, 0);
    ASSERT_TRUE(waitUntil(
        [&] { return screen.item("batchFeedbackText")->property("text").toString() == "Mit 4 Sternen bewertet"; }));

    // The tiles show their thumbnails, asked for at most 120 pixels.
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem *tile = screen.item("batchStripTile_" + QString::number(a.id));
        return tile && tile->property("thumbnailShown").toBool();
    }));
    EXPECT_EQ(askedDimension.load(), 120);
    screen.screenshot("inspector", "batch-320.png");

    // The dialog's cancel leaves everything; "Aufheben" empties the selection.
    click(screen, "batchDeleteButton");
    // The dialog is looked up in the overlay, not among the screen's own items.
    ASSERT_TRUE(waitUntil([&] { return screen.overlayItem("batchEditorDeleteCancel") != nullptr; }));
    screen.screenshot("inspector", "batch-delete-dialog.png");
    QMetaObject::invokeMethod(screen.overlayItem("batchEditorDeleteCancel"), "clicked");
    EXPECT_EQ(state.selectedCount(), 3);
    EXPECT_FALSE(stored(a.id).isTrashed());
    click(screen, "batchClearSelectionButton");
    EXPECT_EQ(state.selectedCount(), 0);
    // Runs while the screen and the state still live, so no task is left to finish after them.
    drainPendingTasks();
}

TEST_F(BatchEditorScreen, ManyRecordsShowTwentyTilesAndACountTile)
{
    QList<ImageRecord> records;
    QSet<int64_t> ids;
    for (int i = 0; i < 23; ++i) {
        records.append(add(QStringLiteral("m%1.jpg").arg(i)));
        ids.insert(records.last().id);
    }
    const int64_t collection = state.database()->createCollection("Reisen", std::nullopt, "#3B82F6");
    state.database()->createAlbum(collection, std::nullopt, "Italien", std::nullopt, "#3B82F6", false, std::nullopt);
    runTask(state.reloadCollectionsAndAlbums());
    state.setImages(records);
    // Two selected ids without a record on the page. The count line counts ids, 23 + 2 = 25, while
    // the strip counts records: 20 tiles and 23 - 20 = 3 behind the plus.
    ids.insert(9001);
    ids.insert(9002);
    state.setSelectedImageIds(ids);

    ScreenHarness screen(state, QStringLiteral("Inspector/BatchImageInspectorView.qml"), {320, 1000});
    ASSERT_TRUE(screen.root);
    EXPECT_EQ(screen.item("batchCountLine")->property("text").toString(), "25 Bilder ausgewählt");
    EXPECT_TRUE(shows(screen, "batchExtraTile"));
    EXPECT_EQ(screen.item("batchExtraTileText")->property("text").toString(), "+3");
    const QList<ImageRecord> selected = state.selectedImages();
    ASSERT_EQ(selected.size(), 23);
    // The tiles follow the order of selectedImages: index 19 is the twentieth and last tile, index
    // 20 the first without one.
    EXPECT_NE(screen.item("batchStripTile_" + QString::number(selected[19].id)), nullptr);
    EXPECT_EQ(screen.item("batchStripTile_" + QString::number(selected[20].id)), nullptr);
    EXPECT_FALSE(shows(screen, "batchExistingTags"));
    // Shown because an album exists; the first test creates none and expects the section hidden.
    EXPECT_TRUE(shows(screen, "batchAlbumSection"));
    EXPECT_EQ(screen.item("batchAlbumPicker")->property("currentText").toString(), "Italien");
    screen.screenshot("inspector", "batch-many.png");
}

// The inspector column is 270 pixels wide in the smallest window (900 by 550) and 280 in the
// default and larger ones; dragged by hand it keeps to at most 330.
TEST_F(BatchEditorScreen, EveryControlFitsTheInspectorColumn)
{
    const ImageRecord a = addTagged("a.jpg", "Urlaub, Strand");
    const ImageRecord b = addTagged("b.jpg", "Urlaub");
    const ImageRecord c = add("c.jpg");
    const int64_t collection = state.database()->createCollection("Reisen", std::nullopt, "#3B82F6");
    // A long name, so the picker is measured with a text that could push it past a 270 pixel
    // column.
    state.database()->createAlbum(collection, std::nullopt, "Italien und die Toskana im Herbst", std::nullopt,
                                  "#3B82F6", false, std::nullopt);
    runTask(state.reloadCollectionsAndAlbums());
    state.setImages({a, b, c});
    state.setSelectedImageIds({a.id, b.id, c.id});

    const QStringList controls = {
        "batchClearSelectionButton",
        "batchFavoriteButton",
        "batchUnfavoriteButton",
        "batchRateButton1",
        "batchRateButton5",
        "batchTagInput",
        "batchAddTagsButton",
        "batchRemoveTag_Strand",
        "batchDescriptionEditor",
        "batchReplaceMode",
        "batchApplyDescriptionButton",
        "batchClearDescriptionButton",
        "batchAlbumPicker",
        "batchAddToAlbumButton",
        "batchDeleteButton",
    };
    // Each size gets a new screen over the same state and selection, and the trace names the size
    // in a failure.
    for (const QSize size : {QSize(270, 500), QSize(280, 800), QSize(280, 950), QSize(330, 950)}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        ScreenHarness screen(state, QStringLiteral("Inspector/BatchImageInspectorView.qml"), size);
        ASSERT_TRUE(screen.root);
        // The pane as wide as the column, as the main window sizes it.
        screen.root->setSize(QSizeF(size));
        ASSERT_TRUE(waitUntil([&] { return shows(screen, "batchTagChip_Strand"); }));
        // Replace mode shows "Leeren" too; the radio button may lie below the window's bottom.
        screen.root->property("controller").value<QObject *>()->setProperty("appendDescription", false);
        ASSERT_TRUE(waitUntil([&] { return shows(screen, "batchClearDescriptionButton"); }));
        for (const QString &name : controls)
            EXPECT_TRUE(liesInside(screen.item(name), screen.root, true)) << name.toStdString();
        // Wider content would let the pane scroll sideways.
        EXPECT_LE(screen.root->property("contentWidth").toReal(), size.width());

        // The rating buttons carry their number and a star, and the last one takes a real click.
        for (int stars = 1; stars <= 5; ++stars)
            EXPECT_EQ(screen.item(QStringLiteral("batchRateButton%1").arg(stars))->property("text").toString(),
                      QString::number(stars) + QStringLiteral("★"));
        clickAt(screen, "batchRateButton5");
        ASSERT_TRUE(waitUntil([&] { return stored(c.id).rating == 5; }));
        // Puts c back to 0, or the wait above would pass at the next size on the rating left by
        // this one, even if the click had missed.
        state.database()->setImageRating(c.id, 0);
        screen.screenshot("inspector", QStringLiteral("batch-fit-%1x%2.png").arg(size.width()).arg(size.height()));
    }
    drainPendingTasks();
}

}  // namespace
}  // namespace orvalis::test
