// The toolbar, selection bar and key handling in a real offscreen window: select with clicks
// and keys, rate the selection from the bar, and keep a screenshot of the selection.

#include "testing/StateLibrary.hpp"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace orvalis;
using orvalis::test::waitUntil;

namespace {

// Puts the real toolbar, banners, selection bar and dialogs around plain rectangles as tiles. QML
// cannot track what isMultiSelected reads, so the binding of multi also reads selectedCount and is
// evaluated again when the count changes. A tile click first moves focus to the pane, since
// otherwise later keys would still go to the search field. Ctrl and Shift both toggle a single
// tile; Shift selects no range here.
const char *const kHarness = R"(
import QtQuick
import QtQuick.Controls
import Orvalis

ApplicationWindow {
    id: window
    width: 1280
    height: 640
    visible: true
    required property QtObject appState

    GalleryViewModel { id: gallery; objectName: "viewModel"; appState: window.appState }

    // The pane takes every key that its children leave, as the gallery's root does.
    FocusScope {
        id: pane
        objectName: "pane"
        anchors.fill: parent
        focus: true
        Keys.onPressed: event => event.accepted = gallery.handleKey(event.key, event.text, event.modifiers)

        Column {
            id: rows
            width: parent.width
            GalleryToolbar { id: toolbar; width: parent.width; viewModel: gallery }
            GalleryBanners { width: parent.width; viewModel: gallery }
            GallerySelectionBar { width: parent.width; viewModel: gallery }
        }

        Flow {
            anchors.top: rows.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            spacing: 8
            Repeater {
                model: window.appState.images
                delegate: Rectangle {
                    required property var model
                    readonly property bool focused: gallery.focusedId === model.imageId
                    readonly property bool multi: gallery.selectedCount >= 0
                                                  && gallery.isMultiSelected(model.imageId)
                    objectName: "tile_" + model.index
                    width: gallery.gridItemSize
                    height: gallery.gridItemSize
                    color: multi ? "#cfe3ff" : "#eeeeee"
                    border.width: focused ? 4 : (multi ? 2 : 1)
                    border.color: focused || multi ? "#2f6fd6" : "#999999"
                    Text {
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: model.displayTitle + "\n" + "★".repeat(model.rating)
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: mouse => {
                            pane.forceActiveFocus()
                            if (mouse.modifiers & (Qt.ControlModifier | Qt.ShiftModifier))
                                gallery.commands.toggleMultiSelect(model.imageId)
                            else
                                gallery.commands.select(model.imageId)
                        }
                    }
                }
            }
        }
    }

    GalleryDialogs { viewModel: gallery }
}
)";

// Loads the harness page over five library images. Tests act through mouse and key events on the
// window, then compare the application state, the database and the properties of named items.
class GalleryQuickTest : public test::StateLibrary {
protected:
    ~GalleryQuickTest() override
    {
        // The page goes first, so no QML object is left to react while the remaining tasks run.
        // Both steps happen here because the fixture's members and its base still exist in the
        // destructor body.
        window.reset();
        test::drainPendingTasks();
    }
    // The state is filled before the page is created, so the first bindings already see the five
    // images. A failed ASSERT in SetUp keeps the test body from running, so tests may use window
    // without checking it.
    void SetUp() override
    {
        for (int i = 0; i < 5; ++i)
            records.append(add(QStringLiteral("q%1.jpg").arg(i)));
        state.setImages(records);
        state.setTotalImageCount(records.size());
        state.setFilteredTotalCount(records.size());

        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData(kHarness, QUrl(QStringLiteral("qrc:/GalleryHarness.qml")));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        // appState is a required property, so it has to be passed at creation; setting it
        // afterwards would be too late. The variant is made as a plain QObject pointer to match
        // the type that the page declares.
        QObject *root = component.createWithInitialProperties({{"appState", QVariant::fromValue<QObject *>(&state)}});
        ASSERT_NE(root, nullptr) << component.errorString().toStdString();
        // The cast gives null if the root is not a window, which the next line catches. From here
        // on the unique_ptr owns the page.
        window.reset(qobject_cast<QQuickWindow *>(root));
        ASSERT_TRUE(window);
        window->requestActivate();
        // Clicks need a window on screen and keys need an active one, so the set-up waits for
        // both.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // Searches the item tree (popups included), which Repeater and Instantiator items join
    // without an object parent.
    QQuickItem *item(const char *name) const { return findItem(window->contentItem(), QString::fromUtf8(name)); }
    // Searches depth first and returns the first match, or null if no item has the name. Items
    // that appear later, such as menu entries, must be looked up again on each poll.
    static QQuickItem *findItem(QQuickItem *root, const QString &name)
    {
        if (root->objectName() == name)
            return root;
        for (QQuickItem *child : root->childItems())
            if (QQuickItem *found = findItem(child, name))
                return found;
        return nullptr;
    }
    // Clicks the centre of the item. An item without a size yet would be hit at its corner, so
    // tests wait for a width above 0 on items of a popup. The ASSERT leaves only this method: the
    // failure is recorded, but the calling test goes on.
    void click(QQuickItem *target, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        ASSERT_NE(target, nullptr);
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, mods, centre.toPoint());
    }
    void clickTile(int index, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // The temporary byte array lives until the whole expression ends, so the pointer stays
        // valid during the lookup.
        click(item(QStringLiteral("tile_%1").arg(index).toUtf8().constData()), mods);
    }
    // The export sheet is a popup object, not an item.
    bool exportSheetOpened() const
    {
        const QObject *sheet = window->findChild<QObject *>(QStringLiteral("exportSheet"));
        // A Popup sets opened once its enter transition is over, so a sheet still moving in counts
        // as closed. A missing sheet does too.
        return sheet && sheet->property("opened").toBool();
    }
    // Takes the directory from the environment, or else test-artifacts below the working
    // directory, and creates it if needed, because QImage::save does not create directories.
    static QString artifactPath(const QString &name)
    {
        QString dir = qEnvironmentVariable("ORVALIS_TEST_ARTIFACTS");
        if (dir.isEmpty())
            dir = QDir::current().filePath(QStringLiteral("test-artifacts"));
        QDir().mkpath(dir);
        return QDir(dir).filePath(name);
    }

    // Copies in tile order: records[i] belongs to tile_i. The ids stay valid, but later changes do
    // not reach these copies, so tests fetch ratings from the database.
    QList<ImageRecord> records;
    // Declared before window, so it is destroyed after it; the page must not outlive its engine.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
};

}  // namespace

TEST_F(GalleryQuickTest, SelectsWithClicksAndKeysAndRatesTheSelection)
{
    clickTile(0);
    EXPECT_EQ(state.selectedImage()->id, records[0].id);
    // A plain click both sets the current image and makes it the only member of the selection.
    EXPECT_EQ(state.selectedImageIds(), QSet<int64_t>{records[0].id});

    // The arrow moves the selection along with the focus: record 0 drops out, which is why the set
    // below starts with record 1.
    QTest::keyClick(window.get(), Qt::Key_Right);
    EXPECT_EQ(state.selectedImage()->id, records[1].id);
    clickTile(3, Qt::ControlModifier);
    clickTile(4, Qt::ShiftModifier);
    EXPECT_EQ(state.selectedImageIds(), (QSet<int64_t>{records[1].id, records[3].id, records[4].id}));
    EXPECT_EQ(state.selectedImage()->id, records[4].id);
    EXPECT_EQ(item("selectionCount")->property("text").toString(), "3 Bilder ausgewählt");
    // Comparing takes exactly two images, so the button is hidden at three and shows again once
    // one is taken out.
    EXPECT_FALSE(item("compareButton")->isVisible());

    // A Ctrl-click on a selected tile takes it out again.
    clickTile(4, Qt::ControlModifier);
    EXPECT_EQ(state.selectedImageIds(), (QSet<int64_t>{records[1].id, records[3].id}));
    EXPECT_TRUE(item("compareButton")->isVisible());

    // A rating key marks the whole selection.
    QTest::keyClick(window.get(), '4');
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == "2 Bilder mit 4 Sternen bewertet"; }));
    // Reads the database, as the status message alone would not prove that the rating was stored.
    EXPECT_EQ(state.database()->fetchImage(records[3].id)->rating, 4);

    // The bar's rating menu: "Bewerten..." then "2 Sterne".
    click(item("batchRatingButton"));
    QQuickItem *twoStars = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The entry is fetched anew on each poll, since it may not exist until the menu opens.
        twoStars = item("rating_2");
        return twoStars && twoStars->isVisible() && twoStars->width() > 0;
    }));
    // A popup's items count as visible while it is still opening, so it gets a moment to settle
    // before the click.
    QTest::qWait(50);
    click(twoStars);
    // This text differs from the message of the first rating, so the wait cannot end on the old
    // one.
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == "2 Bilder mit 2 Sternen bewertet"; }));
    EXPECT_EQ(state.database()->fetchImage(records[1].id)->rating, 2);
    // Record 0 left the selection at the arrow key, so its rating must still be 0.
    EXPECT_EQ(state.database()->fetchImage(records[0].id)->rating, 0);
    // The list in memory has to follow the database as well; index 3 is the second selected image.
    EXPECT_EQ(state.images().at(3).rating, 2);

    QTest::qWait(100);
    const QImage shot = window->grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(artifactPath(QStringLiteral("gallery_selection.png"))));
}

TEST_F(GalleryQuickTest, KeysTypedIntoTheSearchFieldStayThere)
{
    // Gives the keys something to act on. With focus on the pane, p would set a flag, 5 would
    // rate, Escape would clear the selection and Left would move to record 1, so each leak would
    // show in the checks below.
    clickTile(2);
    click(item("searchField"));
    QTest::keyClick(window.get(), 'p');
    QTest::keyClick(window.get(), '5');
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QTest::keyClick(window.get(), Qt::Key_Left);
    EXPECT_EQ(item("searchField")->property("text").toString(), "p5");
    EXPECT_EQ(state.selectedImage()->id, records[2].id);
    EXPECT_EQ(state.statusMessage(), "Bereit");
    // Typing changes only the field; the query is applied with Return.
    EXPECT_EQ(state.searchFilter().query, "");

    QTest::keyClick(window.get(), Qt::Key_Return);
    EXPECT_EQ(state.searchFilter().query, "p5");
    // Applying the new query also drops the selection made before it.
    EXPECT_TRUE(state.selectedImageIds().isEmpty());

    // Ctrl+0 is "Alle anzeigen": the field empties and the filter resets.
    QTest::keyClick(window.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(item("searchField")->property("text").toString(), "");
    // The field is empty at once, while the filter may follow later, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return state.searchFilter().query.isEmpty(); }));
}

TEST_F(GalleryQuickTest, DeleteKeyAsksAndTheConfirmationTrashes)
{
    clickTile(1);
    QTest::keyClick(window.get(), Qt::Key_Delete);
    QQuickItem *confirm = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        confirm = item("singleDeleteConfirmButton");
        return confirm && confirm->isVisible() && confirm->width() > 0;
    }));
    QTest::qWait(50);
    click(confirm);
    // The message contains the id, so it also shows that the clicked image was the one trashed.
    const QString trashed = QStringLiteral("Bild #%1 in den Papierkorb verschoben").arg(records[1].id);
    ASSERT_TRUE(waitUntil([&] { return state.statusMessage() == trashed; }));
    // The row can still be fetched and is only marked as trashed, while the list on screen shrinks
    // from five to four.
    EXPECT_TRUE(state.database()->fetchImage(records[1].id)->isTrashed());
    EXPECT_EQ(state.images().size(), 4);
}

TEST_F(GalleryQuickTest, CtrlDComparesTwoSelectedImages)
{
    for (int i : {0, 1}) {
        ImageRecord r = records[i];
        // The first picture is 80 + 40 * 1 = 120 pixels wide and the second 80, both 60 high.
        QImage picture(80 + 40 * (1 - i), 60, QImage::Format_RGB32);
        picture.fill(i == 0 ? Qt::darkGreen : Qt::darkBlue);
        // The format is named explicitly, so the file's suffix does not decide it.
        ASSERT_TRUE(picture.save(mediaPath(r), "PNG"));
        // The stored size is 50 times the file's: 6000 × 3000 for the first image and 4000 × 3000
        // for the second. The first therefore wins on resolution while the files stay small.
        r.width = picture.width() * 50;
        r.height = picture.height() * 50;
        state.database()->updateImage(r);
        // Reads the record back, so the list set below holds what the database stored.
        records[i] = *state.database()->fetchImage(r.id);
    }
    state.setImages(records);
    // Let the page lay out its new tiles before clicking them.
    ASSERT_TRUE(waitUntil([&] { return item("tile_1") && item("tile_1")->x() > 0; }));
    clickTile(0);
    clickTile(1, Qt::ControlModifier);
    QTest::keyClick(window.get(), Qt::Key_D, Qt::ControlModifier);
    QQuickItem *badge = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        badge = item("betterBadge_Bild 1");
        QQuickItem *picture = item("comparisonImage_Bild 2");
        return badge && badge->isVisible() && picture && picture->isVisible();
    }));
    EXPECT_FALSE(item("betterBadge_Bild 2")->isVisible());
    // The button names the image it would keep, here the one with more pixels.
    EXPECT_EQ(item("keepBestButton")->property("text").toString(),
              QStringLiteral("Bestes behalten (#%1)").arg(records[0].id));
    EXPECT_EQ(item("resolution_0")->property("text").toString(), "6000 × 3000 px (18.0 MP)");

    click(item("zoomIn"));
    EXPECT_EQ(item("zoomText")->property("text").toString(), "125%");
    QTest::qWait(100);
    EXPECT_TRUE(window->grabWindow().save(artifactPath(QStringLiteral("comparison_sheet.png"))));

    QTest::keyClick(window.get(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] {
        QQuickItem *sheet = item("comparisonViewerSheet");
        // Accepts both a sheet that was destroyed and one that is merely hidden.
        return !sheet || !sheet->isVisible();
    }));
    // The sheet closed; the selection it compared stays.
    EXPECT_EQ(state.selectedImageIds().size(), 2);
}

TEST_F(GalleryQuickTest, ExportOpensTheExportSheetAndEscapeClosesIt)
{
    // Nothing is selected yet: the button opens the sheet anyway, whereas Ctrl+E needs a selected
    // or focused image.
    click(item("exportButton"));
    ASSERT_TRUE(waitUntil([&] { return exportSheetOpened(); }));
    EXPECT_TRUE(state.showExportSheet());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    // Waits on the state's flag, so Escape must close the sheet in a way that reaches the state
    // too.
    ASSERT_TRUE(waitUntil([&] { return !state.showExportSheet(); }));
    // Ctrl+E with a selection opens a fresh one.
    clickTile(0);
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    ASSERT_TRUE(waitUntil([&] { return exportSheetOpened(); }));
}
