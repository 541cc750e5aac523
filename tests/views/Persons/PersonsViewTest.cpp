// The persons screen offscreen over a library with stored faces and face vectors: the empty
// state, the three sections with their cards, naming a suggested group through its card, and
// the new person's card with its count. Screenshots go to artifacts/Persons.

#include "views/Persons/FaceThumbnailProvider.hpp"
#include "views/Persons/PersonsViewModel.hpp"

#include "services/faces/FaceClusteringService.hpp"
#include "services/faces/FaceDetectionService.hpp"
#include "services/faces/FaceFeatureExtractor.hpp"

#include "testing/HeldDetector.hpp"
#include "testing/JobsLibrary.hpp"
#include "testing/PersonsSetup.hpp"
#include "testing/ScreenHarness.hpp"

#include <QSettings>
#include <QTest>

#include <cmath>

namespace orvalis::test {
namespace {

// Its preparation waits at the gate it shares with the test, so a grouping run can be held at that
// step while the screen is inspected. Neither method yields a value, and no vector comes from
// here: the faces of the progress test carry stored ones.
class GatedExtractor : public FaceFeatureExtractor {
public:
    // The gate is kept by reference and must outlive this object. The progress test declares its
    // gates before the services for that reason, since locals are destroyed in reverse order.
    explicit GatedExtractor(HeldDetector &gate) : gate_(gate) {}
    std::optional<QString> prepare(const QString &) override
    {
        gate_.pass();
        return std::nullopt;
    }
    std::optional<std::vector<float>> extract(const QImage &, const QRect &) const override { return std::nullopt; }

private:
    HeldDetector &gate_;
};

// Tests fill the library with face(), load the screen with open() and then read the item tree
// through the static helpers. The screen's own work runs in the background, so a test polls with
// waitFor for the first sign of a result before it makes its unpolled checks.
class PersonsViewScreen : public JobsLibrary {
protected:
    PersonsViewScreen()
    {
        // QSettings outlives a test and even the process. A threshold left there by an earlier run
        // could change which vectors form a group, and with it the group sizes and counts the
        // tests expect.
        QSettings().remove(QLatin1String(PersonsViewModel::kClusterThresholdKey));
        handInPersons(state);
    }
    // The state belongs to a base class, and this body runs before the base parts are destroyed.
    // Pending tasks therefore finish while the state and its database still exist.
    ~PersonsViewScreen() override { drainPendingTasks(); }

    // A photo with one face in the middle, its face vector and, when given, its name.
    int64_t face(const QString &file, std::vector<float> vector, QColor colour,
                 std::optional<QString> name = std::nullopt)
    {
        const ImageRecord r = addPhoto(file, 200, 200, colour);
        // The box starts at 0.3 and is 0.4 wide and high, so its centre is at 0.3 + 0.2 = 0.5 of
        // the photo. In these 200 pixel photos it covers 60 to 140 both ways. A face without a
        // name is stored with nullopt, not with an empty string.
        state.database()->saveFaces(r.id, {FaceRecord{0, 0, 0.3, 0.3, 0.4, 0.4, 0.9, name, std::nullopt}});
        // The record went in with id 0, so the real id has to be read back. Taking the front one
        // is right because the photo was just added and has a single face.
        const int64_t id = state.database()->fetchFaces(r.id).front().id;
        // The vector is stored under the clustering service's own revision constant, so four
        // hand-picked numbers stand in for what an extractor would compute. That lets a test
        // decide by angle which faces belong together.
        state.database()->saveFaceEmbeddings({FaceVector{id, std::move(vector)}},
                                             FaceClusteringService::featureRevision);
        return id;
    }

    std::unique_ptr<ScreenHarness> open(QSize size = {1100, 1000})
    {
        auto screen = std::make_unique<ScreenHarness>(state, QStringLiteral("Persons/PersonsScreen.qml"), size);
        // The provider goes onto the engine that the harness created, so it can't be registered
        // before the harness exists. The caller owns the returned screen, and letting go of it
        // closes the view.
        registerFaceThumbnailProvider(*screen->view->engine(), state);
        return screen;
    }

    // Walks the visual children depth first and collects the visible matches; a null root gives an
    // empty list. Hidden branches are walked too, but isVisible() reports the effective state, so
    // an item under a hidden parent is left out even when its own flag is set.
    static QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
    {
        QList<QQuickItem *> found;
        if (!root)
            return found;
        if (root->objectName() == name && root->isVisible())
            found.append(root);
        for (QQuickItem *child : root->childItems())
            found.append(itemsNamed(child, name));
        return found;
    }
    static bool shown(ScreenHarness &screen, const char *name)
    {
        return !itemsNamed(screen.root, QString::fromLatin1(name)).isEmpty();
    }
    // Cards share one object name and are told apart by their name property. The null result for a
    // missing person doubles as a polling condition while a new card is awaited.
    static QQuickItem *personCard(QQuickItem *root, const QString &name)
    {
        for (QQuickItem *card : itemsNamed(root, QStringLiteral("personCard")))
            if (card->property("name").toString() == name)
                return card;
        return nullptr;
    }
    // A running indicator whose spinner fills its box: the style's padding leaves a dot in a
    // small one.
    static ::testing::AssertionResult spinsAtFullSize(QQuickItem *indicator)
    {
        if (!indicator || !indicator->isVisible() || !indicator->property("running").toBool())
            return ::testing::AssertionFailure() << "no running indicator";
        auto *spinner = indicator->property("contentItem").value<QQuickItem *>();
        // One pixel is allowed for rounding: in a box 20 wide a spinner of 19 passes and one of 18
        // fails. A missing spinner is reported as width 0.
        if (!spinner || spinner->width() < indicator->width() - 1 || spinner->height() < indicator->height() - 1)
            return ::testing::AssertionFailure()
                   << "spinner " << (spinner ? spinner->width() : 0) << " in a box of " << indicator->width();
        return ::testing::AssertionSuccess();
    }
    // A missing item gives an empty string, so a comparison with an expected text fails with a
    // readable message instead of crashing on a null pointer.
    static QString textOf(QQuickItem *root, const QString &name)
    {
        QQuickItem *item = findItem(root, name);
        return item ? item->property("text").toString() : QString();
    }
    // The click goes to the window, so the item's centre is mapped to scene coordinates first and
    // must lie inside the visible window. On a null item the assertion leaves this helper but not
    // the calling test, so callers check the pointer themselves where later lines depend on it.
    void click(ScreenHarness &screen, QQuickItem *item)
    {
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(screen.view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
};

TEST_F(PersonsViewScreen, AnEmptyLibraryShowsTheEmptyStateWithZeroCounts)
{
    auto screen = open({1100, 760});
    QQuickItem *empty = screen->item(QStringLiteral("personsEmptyState"));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(empty->property("description").toString(), PersonsViewModel::emptyStateDescription());
    EXPECT_FALSE(screen->item(QStringLiteral("personsContent"))->isVisible());
    EXPECT_EQ(textOf(screen->root, QStringLiteral("countLine")),
              "0 benannte Personen • 0 erkannte Gesichter in der Mediathek");
    EXPECT_EQ(textOf(screen->root, QStringLiteral("scanButtonText")), "Gesichter jetzt scannen");
    screen->screenshot(QStringLiteral("Persons"), QStringLiteral("empty.png"));
}

TEST_F(PersonsViewScreen, NamingASuggestedGroupThroughItsCardMakesAPersonCard)
{
    face(QStringLiteral("berta.jpg"), {0, 1, 0, 0}, Qt::darkRed, QStringLiteral("Berta"));
    // The three vectors differ by a few degrees: the first and last have a cosine of 1 /
    // sqrt(1.01), about 0.995. Berta and the two strangers are perpendicular to them and to one
    // another, with a cosine of 0, so they stay out of the group.
    for (int i = 0; i < 3; ++i)
        face(QStringLiteral("anna%1.jpg").arg(i), {1, 0.05f * float(i), 0, 0}, Qt::darkCyan);
    face(QStringLiteral("fremd1.jpg"), {0, 0, 1, 0}, Qt::darkGreen);
    face(QStringLiteral("fremd2.jpg"), {0, 0, 0, 1}, Qt::darkBlue);

    auto screen = open();
    // The start regroups after the shared face network has been prepared, slow on a busy machine.
    ASSERT_TRUE(
        screen->waitFor([&] { return findItem(screen->root, QStringLiteral("clusterCard")) != nullptr; }, 90000));
    ASSERT_TRUE(
        screen->waitFor([&] { return itemsNamed(screen->root, QStringLiteral("unnamedFaceCard")).size() == 2; }));
    // Six faces are one named, three grouped and two left over. Unnamed faces count as recognised
    // but add nothing to the persons.
    EXPECT_EQ(textOf(screen->root, QStringLiteral("countLine")),
              "1 benannte Personen • 6 erkannte Gesichter in der Mediathek");
    EXPECT_EQ(textOf(screen->root, QStringLiteral("clustersHeadCount")), "(1)");
    // The title says "Weitere" while a group is shown above it. Once the group has been named, the
    // same item is expected to read "Unbenannte Gesichter".
    EXPECT_EQ(textOf(screen->root, QStringLiteral("facesTitle")), "Weitere unbenannte Gesichter");
    EXPECT_EQ(textOf(screen->root, QStringLiteral("facesHeadCount")), "(2)");
    EXPECT_EQ(textOf(screen->root, QStringLiteral("clusterFaceCount")), "3 Gesichter");
    QQuickItem *berta = personCard(screen->root, QStringLiteral("Berta"));
    ASSERT_NE(berta, nullptr);
    EXPECT_EQ(textOf(berta, QStringLiteral("personCount")), "1 Foto");
    // The three sections top to bottom.
    const auto top = [&](const QString &name) { return findItem(screen->root, name)->mapToScene({0, 0}).y(); };
    EXPECT_LT(top(QStringLiteral("personsHead")), top(QStringLiteral("clustersHead")));
    EXPECT_LT(top(QStringLiteral("clustersHead")), top(QStringLiteral("facesHead")));
    // Thumbnails arrive after the cards, and the screenshot should contain them. The check for an
    // empty list is needed because all_of is true for no elements, which would end the wait before
    // a single image was there.
    ASSERT_TRUE(screen->waitFor([&] {
        const auto images = itemsNamed(screen->root, QStringLiteral("faceImage"));
        return !images.isEmpty() && std::all_of(images.cbegin(), images.cend(), [](QQuickItem *image) {
            return image->property("status").toInt() == 1;  // Image.Ready
        });
    }));
    screen->screenshot(QStringLiteral("Persons"), QStringLiteral("sections.png"));

    // A typed name: the card's button names the group's faces and hides the card.
    QQuickItem *field = findItem(screen->root, QStringLiteral("clusterNameField"));
    ASSERT_NE(field, nullptr);
    click(*screen, field);
    // Key events go to the item with the focus, which the click above has set. The typed blanks on
    // both sides must not reach the stored name: the checks below look for exactly "Anna".
    for (const char key : std::string(" Anna "))
        QTest::keyClick(screen->view.get(), key);
    QQuickItem *assign = findItem(screen->root, QStringLiteral("assignTypedName"));
    ASSERT_NE(assign, nullptr);
    EXPECT_EQ(assign->property("text").toString(), "Zuweisen (3)");
    ASSERT_TRUE(assign->isEnabled());
    click(*screen, assign);

    // The naming is finished some time after the click, so the new card is polled for. Its
    // appearance is the signal that the count, database and status checks below may run without
    // waiting.
    ASSERT_TRUE(screen->waitFor([&] { return personCard(screen->root, QStringLiteral("Anna")) != nullptr; }));
    EXPECT_EQ(textOf(personCard(screen->root, QStringLiteral("Anna")), QStringLiteral("personCount")), "3 Fotos");
    // The group's faces lie in three separate photos, so naming three faces gives three image ids.
    // This checks the stored result and not just the text on the card.
    EXPECT_EQ(state.database()->fetchImageIdsForPerson(QStringLiteral("Anna")).size(), 3u);
    EXPECT_EQ(state.statusMessage(), "3 Gesichter als 'Anna' benannt");
    EXPECT_EQ(findItem(screen->root, QStringLiteral("clusterCard")), nullptr);
    EXPECT_EQ(textOf(screen->root, QStringLiteral("facesTitle")), "Unbenannte Gesichter");
    EXPECT_EQ(textOf(screen->root, QStringLiteral("countLine")),
              "2 benannte Personen • 6 erkannte Gesichter in der Mediathek");
    screen->screenshot(QStringLiteral("Persons"), QStringLiteral("named.png"));

    // The person's card opens the person's photos in the gallery.
    click(*screen, personCard(screen->root, QStringLiteral("Anna")));
    ASSERT_TRUE(screen->waitFor([&] { return state.currentSection() == AppSection::gallery; }));
    EXPECT_EQ(state.searchFilter().personName, QStringLiteral("Anna"));
}

// The parts of a group card made only when there is something for them: the suggestion, the
// known persons' menu and a face's excluded mark.
TEST_F(PersonsViewScreen, AGroupCardShowsItsSuggestionKnownNamesAndExclusions)
{
    // Anna's vector points almost the same way as the group's, while Berta's is nearly
    // perpendicular to it. Anna is therefore the clear suggestion, and Berta remains a known name
    // that has to be picked by hand.
    face(QStringLiteral("anna.jpg"), {1, 0.01f, 0, 0}, Qt::darkCyan, QStringLiteral("Anna"));
    face(QStringLiteral("berta.jpg"), {0, 1, 0, 0}, Qt::darkRed, QStringLiteral("Berta"));
    std::vector<int64_t> group;
    for (int i = 0; i < 3; ++i)
        group.push_back(face(QStringLiteral("gruppe%1.jpg").arg(i), {1, 0.05f * float(i), 0, 0}, Qt::darkCyan));

    auto screen = open();
    ASSERT_TRUE(
        screen->waitFor([&] { return findItem(screen->root, QStringLiteral("clusterCard")) != nullptr; }, 90000));
    auto *viewModel = screen->root->property("viewModel").value<PersonsViewModel *>();
    // A card can be there before the run has ended. The checks that follow read the card without
    // polling, so the grouping has to be over first.
    ASSERT_TRUE(screen->waitFor([&] { return !viewModel->isClustering(); }));
    ASSERT_TRUE(shown(*screen, "suggestionBox"));
    EXPECT_EQ(findItem(screen->root, QStringLiteral("clusterNameField"))->property("placeholderText").toString(),
              "Anderer Name…");
    EXPECT_FALSE(shown(*screen, "excludedMark"));

    // The known persons' menu opens below its button, towards the card, and puts a name into
    // the field.
    QQuickItem *namesButton = findItem(screen->root, QStringLiteral("knownNamesButton"));
    click(*screen, namesButton);
    QQuickItem *berta = nullptr;
    ASSERT_TRUE(screen->waitFor([&] {
        // The search starts at the window's content item because a Qt Quick popup is shown in the
        // window's overlay, outside the tree of the screen's root.
        for (QQuickItem *item : itemsNamed(screen->view->contentItem(), QStringLiteral("knownName")))
            if (item->property("text").toString() == "Berta")
                berta = item;
        return berta != nullptr;
    }));
    // Button and menu entries have different parents, so both rectangles are taken in scene
    // coordinates. The comparisons with the button allow one pixel for rounding.
    const QRectF buttonRect = namesButton->mapRectToScene(QRectF(0, 0, namesButton->width(), namesButton->height()));
    for (QQuickItem *item : itemsNamed(screen->view->contentItem(), QStringLiteral("knownName"))) {
        const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        EXPECT_GE(rect.top(), buttonRect.bottom() - 1) << "a name above the button's bottom";
        EXPECT_LE(rect.right(), buttonRect.right() + 1) << "a name right of the button";
        EXPECT_GE(rect.left(), 0);
    }
    click(*screen, berta);
    // Waiting for the text alone is not enough: a menu that is still closing could take the next
    // click, which is meant for a face on the card.
    ASSERT_TRUE(screen->waitFor([&] {
        return textOf(screen->root, QStringLiteral("clusterNameField")) == "Berta" &&
               itemsNamed(screen->view->contentItem(), QStringLiteral("knownName")).isEmpty();
    }));

    // A click on a face excludes it: its mark, the counts, and the suggestion names only the rest.
    QQuickItem *first = nullptr;
    // The order of child items says nothing about their place on the screen, so the leftmost tile
    // is found by its x. The choice is then the same in each run.
    for (QQuickItem *tile : itemsNamed(screen->root, QStringLiteral("clusterFace")))
        if (!first || tile->x() < first->x())
            first = tile;
    ASSERT_NE(first, nullptr);
    click(*screen, first);
    ASSERT_TRUE(screen->waitFor([&] { return shown(*screen, "excludedMark"); }));
    EXPECT_EQ(itemsNamed(screen->root, QStringLiteral("excludedMark")).size(), 1);
    EXPECT_EQ(textOf(screen->root, QStringLiteral("clusterExcludedCount")), "(1 ausgeschlossen)");
    // Three faces less the excluded one leave two to assign. The field still holds "Berta" from
    // the menu at this point.
    EXPECT_EQ(textOf(screen->root, QStringLiteral("assignTypedName")), "Zuweisen (2)");
    screen->screenshot(QStringLiteral("Persons"), QStringLiteral("group-card.png"));

    // Accepting the suggestion must use the suggested person and not the name in the field. Anna
    // then has her own photo and two from the group, three in all, and Berta gains none.
    click(*screen, findItem(screen->root, QStringLiteral("acceptSuggestion")));
    ASSERT_TRUE(screen->waitFor([&] { return findItem(screen->root, QStringLiteral("clusterCard")) == nullptr; }));
    EXPECT_EQ(state.database()->fetchImageIdsForPerson(QStringLiteral("Anna")).size(), 3u);
    int unnamed = 0;
    // Each negated has_value() adds 1 for a face without a name. A total of 1 shows that the
    // excluded face was left alone while the other two were named.
    for (const int64_t id : group)
        unnamed += !state.database()->fetchFace(id)->personName.has_value();
    EXPECT_EQ(unnamed, 1);
}

// The selection buttons offer one way to empty a selection, and the bulk-name sheet wraps
// many known names inside its width.
TEST_F(PersonsViewScreen, SelectionButtonsAndTheNameChipsOfTheBulkSheet)
{
    // The vectors are identical, but the faces already have different names, so they remain twelve
    // persons. The long names make sure that the chips of the sheet can't fit on one line.
    for (int i = 0; i < 12; ++i)
        face(QStringLiteral("person%1.jpg").arg(i), {0, 1, 0, 0}, Qt::darkRed,
             QStringLiteral("Maximiliane von Musterhausen %1").arg(i + 1));
    face(QStringLiteral("fremd1.jpg"), {0, 0, 1, 0}, Qt::darkGreen);
    face(QStringLiteral("fremd2.jpg"), {0, 0, 0, 1}, Qt::darkBlue);

    // Narrow, and tall enough that the unnamed faces show below the twelve persons.
    auto screen = open({900, 1600});
    ASSERT_TRUE(screen->waitFor([&] { return itemsNamed(screen->root, QStringLiteral("unnamedFaceCard")).size() == 2; },
                                90000));
    auto *viewModel = screen->root->property("viewModel").value<PersonsViewModel *>();
    ASSERT_NE(viewModel, nullptr);
    EXPECT_EQ(textOf(screen->root, QStringLiteral("selectAllOrNone")), "Alle auswählen");
    EXPECT_FALSE(shown(*screen, "clearSelection"));

    const auto unnamed = viewModel->unnamedFaces();
    ASSERT_EQ(unnamed.size(), 2u);
    // One of two selected is the state in which both buttons have a use: one selects the rest, the
    // other empties the selection. The selection is set through the view model, so the test needs
    // no click on a card.
    viewModel->setSelectedFaceIds({unnamed[0].face.id});
    ASSERT_TRUE(screen->waitFor([&] { return shown(*screen, "clearSelection"); }));
    EXPECT_TRUE(shown(*screen, "selectAllOrNone"));
    EXPECT_EQ(textOf(screen->root, QStringLiteral("selectAllOrNone")), "Alle auswählen");
    // All selected: "Auswahl aufheben" alone, not beside a "Keine auswählen" that does the same.
    click(*screen, findItem(screen->root, QStringLiteral("selectAllOrNone")));
    ASSERT_TRUE(screen->waitFor([&] { return viewModel->selectedCount() == 2; }));
    ASSERT_TRUE(screen->waitFor([&] { return !shown(*screen, "selectAllOrNone"); }));
    EXPECT_TRUE(shown(*screen, "clearSelection"));

    click(*screen, findItem(screen->root, QStringLiteral("assignSelection")));
    EXPECT_TRUE(viewModel->showBulkNameDialog());
    QQuickItem *chips = nullptr;
    ASSERT_TRUE(screen->waitFor([&] {
        const auto found = itemsNamed(screen->view->contentItem(), QStringLiteral("nameChips"));
        // The pointer is set anew in each poll, to null if the sheet has no chips yet, so the
        // checks after the wait never use one from an earlier pass.
        chips = found.isEmpty() ? nullptr : found.first();
        return chips && itemsNamed(chips, QStringLiteral("nameChip")).size() == 12;
    }));
    const QRectF area = chips->mapRectToScene(QRectF(0, 0, chips->width(), chips->height()));
    for (QQuickItem *chip : itemsNamed(chips, QStringLiteral("nameChip"))) {
        const QRectF rect = chip->mapRectToScene(QRectF(0, 0, chip->width(), chip->height()));
        EXPECT_GE(rect.left(), area.left() - 1);
        EXPECT_LE(rect.right(), area.right() + 1) << "a chip cut off at the right edge";
    }
    screen->screenshot(QStringLiteral("Persons"), QStringLiteral("bulk-sheet.png"));
}

TEST_F(PersonsViewScreen, AnOpenStripOfManyFacesBuildsOnlyTheTilesInSightAndScrolls)
{
    constexpr int kFaces = 100;
    // Faces along a short arc: each one's nearest neighbours chain them into one group.
    for (int i = 0; i < kFaces; ++i) {
        // Neighbours are 0.004 rad apart, a cosine of about 0.99999, while the ends are 99 × 0.004
        // = 0.396 rad apart, about 0.92. Sine and cosine keep each vector at length 1, so only the
        // direction differs.
        const float angle = 0.004f * float(i);
        face(QStringLiteral("gruppe%1.jpg").arg(i), {std::cos(angle), std::sin(angle), 0, 0}, Qt::darkCyan);
    }

    auto screen = open();
    ASSERT_TRUE(
        screen->waitFor([&] { return findItem(screen->root, QStringLiteral("clusterCard")) != nullptr; }, 90000));
    EXPECT_EQ(itemsNamed(screen->root, QStringLiteral("clusterFace")).size(), 12);
    QQuickItem *toggle = findItem(screen->root, QStringLiteral("showAllToggle"));
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->property("text").toString(), "Alle 100 anzeigen");
    click(*screen, toggle);
    ASSERT_TRUE(screen->waitFor([&] { return toggle->property("text").toString() == "Weniger anzeigen"; }));

    QQuickItem *strip = findItem(screen->root, QStringLiteral("clusterFaces"));
    ASSERT_NE(strip, nullptr);
    // The strip's count is the number of faces in its model, not of tiles that exist. It can reach
    // 100 while far fewer tiles are built, which is what the later checks rely on.
    ASSERT_TRUE(screen->waitFor([&] { return strip->property("count").toInt() == kFaces; }));
    const int perLine = strip->property("perLine").toInt();
    const int maxLines = findItem(screen->root, QStringLiteral("clusterCard"))->property("maxExpandedLines").toInt();
    // A precondition for the rest: if all 100 faces fitted within the line limit, there would be
    // nothing to scroll and no tile to leave out.
    ASSERT_LT(perLine * maxLines, kFaces);
    // The strip stops at its line limit and scrolls inside the card; the tiles below are not built.
    EXPECT_TRUE(strip->property("interactive").toBool());
    EXPECT_NEAR(strip->height(), maxLines * strip->property("cellHeight").toDouble() - 4, 4);
    const auto built = [&] { return itemsNamed(strip, QStringLiteral("clusterFace")).size(); };
    EXPECT_LT(built(), kFaces);
    EXPECT_GT(built(), 12);
    // Content height less visible height is the lowest scroll position, so this jumps to the end
    // without simulating a drag.
    strip->setProperty("contentY", strip->property("contentHeight").toDouble() - strip->height());
    ASSERT_TRUE(screen->waitFor([&] {
        const auto tiles = itemsNamed(strip, QStringLiteral("clusterFace"));
        // Tiles are placed in content coordinates, which scrolling doesn't change. With 8 tiles a
        // line, for example, 100 faces take 13 lines and the last starts at 12 cell heights; a
        // tile there proves that the end was built on demand.
        const double lastLine = (strip->property("lines").toInt() - 1) * strip->property("cellHeight").toDouble();
        return std::any_of(tiles.cbegin(), tiles.cend(), [&](QQuickItem *tile) { return tile->y() >= lastLine; });
    }));
    screen->screenshot(QStringLiteral("Persons"), QStringLiteral("open-strip.png"));
}

TEST_F(PersonsViewScreen, ProgressShowsOnlyWhileARunGoesOnAlsoForAnEarlierScreensScan)
{
    HeldDetector preparing;
    HeldDetector detecting;
    // Both gates are closed before a service can reach them. Closed later, a run might already
    // have passed, and its progress would be gone before the screen was checked.
    preparing.hold = detecting.hold = true;
    FaceClusteringService clustering(std::make_shared<GatedExtractor>(preparing));
    FaceDetectionService detection(detecting.detector({}), 1);
    // Replaces the services that the fixture's constructor handed in. These are locals, while the
    // state outlives the test body, so they have to be detached again at the end.
    handInPersons(state, detection, clustering);
    // Every face named: no group to suggest.
    face(QStringLiteral("anna1.jpg"), {1, 0, 0, 0}, Qt::darkCyan, QStringLiteral("Anna"));
    face(QStringLiteral("anna2.jpg"), {1, 0.01f, 0, 0}, Qt::darkCyan, QStringLiteral("Anna"));
    addPhoto(QStringLiteral("neu.jpg"), 100, 100);

    {
        auto screen = open({1100, 760});
        // The grouping's vector step: the head row with its progress, though no group is shown.
        ASSERT_TRUE(screen->waitFor([&] { return shown(*screen, "clusterStatus"); }));
        EXPECT_EQ(textOf(screen->root, QStringLiteral("clusterStatus")), "Analysiere Gesichter…");
        EXPECT_EQ(textOf(screen->root, QStringLiteral("clustersHeadCount")), "(0)");
        EXPECT_TRUE(spinsAtFullSize(findItem(screen->root, QStringLiteral("clusterBusy"))));
        screen->screenshot(QStringLiteral("Persons"), QStringLiteral("grouping.png"));
        preparing.release();
        // Done: no group, so neither the head row nor its progress stays.
        ASSERT_TRUE(screen->waitFor([&] { return !shown(*screen, "clustersHead"); }));
        EXPECT_FALSE(shown(*screen, "clusterStatus"));

        // A scan started here runs on when the screen goes.
        click(*screen, findItem(screen->root, QStringLiteral("scanButtonText")));
        // The screen may close only after the scan has reached the detector. Otherwise the next
        // screen might open with no scan under way and nothing to show.
        ASSERT_TRUE(screen->waitFor([&] { return detecting.wasEntered(); }));
    }
    // The next screen shows that scan's progress, and a scan asked for meanwhile says why none starts.
    auto screen = open({1100, 760});
    ASSERT_TRUE(screen->waitFor([&] { return shown(*screen, "scanStrip"); }));
    EXPECT_EQ(textOf(screen->root, QStringLiteral("scanButtonText")), "Erkenne Gesichter (0%)...");
    EXPECT_EQ(textOf(screen->root, QStringLiteral("scanStatus")), "Starte Gesichtserkennung...");
    EXPECT_TRUE(spinsAtFullSize(findItem(screen->root, QStringLiteral("scanBusy"))));
    auto *viewModel = screen->root->property("viewModel").value<PersonsViewModel *>();
    ASSERT_NE(viewModel, nullptr);
    EXPECT_TRUE(viewModel->isScanning());
    // The detector is still held, so the first scan can't have ended and this second request is
    // sure to meet it.
    viewModel->startFaceScan();
    EXPECT_EQ(state.statusMessage(), "Die Gesichtserkennung läuft bereits.");
    screen->screenshot(QStringLiteral("Persons"), QStringLiteral("earlier-scan.png"));

    detecting.release();
    ASSERT_TRUE(screen->waitFor([&] { return !viewModel->isScanning(); }));
    // The held detector was given no faces to return, hence the 0. Only the start of the message
    // is compared; its remainder is shown if the check fails.
    EXPECT_TRUE(state.statusMessage().startsWith("0 neue Gesichter in ")) << state.statusMessage().toStdString();
    ASSERT_TRUE(screen->waitFor([&] { return !shown(*screen, "scanStrip"); }));
    EXPECT_EQ(textOf(screen->root, QStringLiteral("scanButtonText")), "Gesichter jetzt scannen");
    // The screen that did not start the scan reloads and regroups after it.
    ASSERT_TRUE(screen->waitFor([&] { return !viewModel->isClustering() && viewModel->namedPersonCount() == 1; }));
    // The order matters: first the screen goes, then its tasks finish, then the state lets go of
    // the services. The fixture's destructor would drain too late, as the local services and gates
    // are gone by then.
    screen.reset();
    drainPendingTasks();
    state.setPersons(nullptr);
}

}  // namespace
}  // namespace orvalis::test
