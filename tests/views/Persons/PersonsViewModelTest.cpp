// The persons screen's state over a real library: loading and the derived lists, the scan and
// regrouping runs, the narrowing to a person's look-alikes, naming and renaming.

#include "views/Persons/PersonsViewModel.hpp"

#include "services/faces/FaceDetectionService.hpp"
#include "services/faces/FaceFeatureExtractor.hpp"

#include "testing/HeldDetector.hpp"
#include "testing/JobsLibrary.hpp"
#include "testing/PersonsSetup.hpp"

#include <QSettings>

#include <cmath>
#include <cstring>
#include <functional>

using namespace orvalis;
using orvalis::test::runTask;

namespace {

// The colour at the face's centre as its vector.
class ColourExtractor : public FaceFeatureExtractor {
public:
    std::optional<QString> prepare(const QString &) override { return std::nullopt; }
    // Faces in equally coloured pictures get near enough the same vector and so form a group,
    // which lets a test choose its groups by the colours it passes.
    std::optional<std::vector<float>> extract(const QImage &cutOut, const QRect &face) const override
    {
        const QColor c = cutOut.pixelColor(face.center());
        return std::vector<float>{float(c.red()), float(c.green()), float(c.blue())};
    }
};

// Both ids are zero because the store assigns them. A missing name makes an unnamed face, and a
// missing quality is allowed and matters for the sorting.
FaceRecord faceAt(double x, double y, std::optional<double> quality, std::optional<QString> name = std::nullopt)
{
    return FaceRecord{0, 0, x, y, 0.2, 0.2, quality, std::move(name), std::nullopt};
}

class PersonsScreen : public test::JobsLibrary {
protected:
    PersonsScreen() : clustering(std::make_shared<ColourExtractor>()), detection(held.detector(), 2)
    {
        // The settings outlast a single test, and the view model reads its strictness when it is
        // built, so the key has to be removed first for the default to apply.
        QSettings().remove(QLatin1String(PersonsViewModel::kClusterThresholdKey));
        model = std::make_unique<PersonsViewModel>();
        test::handInPersons(state, detection, clustering);
        model->setAppState(&state);
    }
    ~PersonsScreen() override
    {
        // Tasks can go on after a test's last check, even when the view model is gone. They end
        // here while the services still exist, and then the state lets go of its pointer to them.
        test::drainPendingTasks();
        state.setPersons(nullptr);
    }

    // A picture of one colour with the faces given; returns the stored faces' ids in order.
    std::vector<int64_t> picture(const QString &name, QColor colour, const std::vector<FaceRecord> &faces)
    {
        ImageRecord record;
        record.filename = QStringLiteral("data/imported/") + name;
        record.date = QStringLiteral("2024-05-01 10:00:00");
        // The record needs its id before the file path is asked for and the faces are saved under
        // it.
        record.id = state.database()->insertImage(record);
        QImage image(200, 200, QImage::Format_RGB32);
        image.fill(colour);
        QDir().mkpath(QFileInfo(mediaPath(record)).absolutePath());
        EXPECT_TRUE(image.save(mediaPath(record), "JPEG", 95));
        const ImageRecord r = *state.database()->fetchImage(record.id);
        // images[i] is the picture of the i-th picture() call, which the tests rely on when they
        // store vectors. Photos made with addPhoto() are not in this list.
        images.push_back(r);
        state.database()->saveFaces(r.id, faces);
        std::vector<int64_t> ids;
        for (const FaceRecord &f : state.database()->fetchFaces(r.id))
            ids.push_back(f.id);
        return ids;
    }
    std::optional<QString> nameOf(int64_t faceId) { return state.database()->fetchFace(faceId)->personName; }
    // The order is kept, so comparing the result checks the sorting as well as the members.
    static std::vector<int64_t> idsOf(const std::vector<FaceOnImage> &faces)
    {
        std::vector<int64_t> ids;
        for (const auto &f : faces)
            ids.push_back(f.face.id);
        return ids;
    }
    // A unit vector at `angle` radians in the first plane.
    void storeAngle(int64_t imageId, float angle) { storeVector(imageId, {std::cos(angle), std::sin(angle), 0, 0}); }

    // The detector comes first because detection is built from it, and the view model after both
    // services so that it is destroyed before them.
    test::HeldDetector held;
    FaceClusteringService clustering;
    FaceDetectionService detection;
    std::unique_ptr<PersonsViewModel> model;
    std::vector<ImageRecord> images;
};

}  // namespace

TEST_F(PersonsScreen, ReloadLoadsPersonsFacesAndCountAndTheDerivedLists)
{
    EXPECT_TRUE(model->namedPersons().empty());
    EXPECT_EQ(model->totalFacesCount(), 0);
    EXPECT_EQ(model->clusterThreshold(), 0.85);
    // This is the strictness for narrowing to a person, a value of its own beside the 0.85 for
    // grouping.
    EXPECT_EQ(model->filterThreshold(), 0.8f);

    // Two red faces and two blue faces group by colour; the green one stays alone.
    const auto red = picture("red.jpg", Qt::red, {faceAt(0.1, 0.1, 0.9), faceAt(0.6, 0.6, 0.5)});
    const auto blue = picture("blue.jpg", Qt::blue, {faceAt(0.1, 0.1, 0.8), faceAt(0.6, 0.6, std::nullopt)});
    const auto green = picture("green.jpg", Qt::green, {faceAt(0.1, 0.1, 0.7)});
    picture("anna.jpg", Qt::gray, {faceAt(0.1, 0.1, 0.9, "Anna"), faceAt(0.6, 0.6, 0.9, "Anna")});
    runTask(model->reloadData());
    ASSERT_EQ(model->namedPersons().size(), 1u);
    EXPECT_EQ(model->namedPersons()[0].name, "Anna");
    EXPECT_EQ(model->namedPersons()[0].faceCount, 2);
    // The total includes named faces: two red, two blue, one green and two of Anna's.
    EXPECT_EQ(model->totalFacesCount(), 7);
    // The best quality comes first and a face without one last: 0.9, 0.8, 0.7, 0.5, then blue[1].
    // Anna's faces are left out, as they have names.
    EXPECT_EQ(idsOf(model->unnamedFaces()), (std::vector<int64_t>{red[0], blue[0], green[0], red[1], blue[1]}));
    EXPECT_EQ(idsOf(model->displayedUnnamedFaces()), idsOf(model->unnamedFaces())) << "no groups yet";

    runTask(model->refreshClusters(true));
    // All seven faces are analysed, Anna's as well, although only the unnamed ones are grouped.
    EXPECT_EQ(state.statusMessage(), "7 Gesichter für die automatische Gruppierung analysiert");
    EXPECT_EQ(model->clusterStatusText(), "Gruppiere…");
    EXPECT_FALSE(model->isClustering());
    ASSERT_EQ(model->faceClusters().size(), 2u);
    // Only the red and the blue picture hold grouped faces, so there are two images for five
    // unnamed faces in three pictures.
    EXPECT_EQ(model->clusterImages().size(), 2);
    EXPECT_EQ(idsOf(model->displayedUnnamedFaces()), std::vector<int64_t>{green[0]});

    // A dismissed group's faces come back; an excluded face of a visible group stays out.
    const QString redGroup = model->faceClusters()[0].faces[0].imageId == images[0].id ? model->faceClusters()[0].id
                                                                                       : model->faceClusters()[1].id;
    // The order of the groups is not fixed by the test, so each is found by the picture its first
    // face comes from.
    const QString blueGroup =
        model->faceClusters()[0].id == redGroup ? model->faceClusters()[1].id : model->faceClusters()[0].id;
    model->setDismissedClusterIds({redGroup});
    // The second entry names a group that does not exist but lists red[0]. That must not keep the
    // face out of the grid, since exclusions count only for a visible group.
    model->setExcludedClusterFaces({{blueGroup, {blue[1]}}, {QStringLiteral("98-99"), {red[0]}}});
    ASSERT_EQ(model->visibleClusters().size(), 1u);
    EXPECT_EQ(model->visibleClusters()[0].id, blueGroup);
    // Both red faces are back and sorted in by quality. blue[0] and the excluded blue[1] still
    // belong to a visible group and stay out.
    EXPECT_EQ(idsOf(model->displayedUnnamedFaces()), (std::vector<int64_t>{red[0], green[0], red[1]}));

    // A regrouping with the same members keeps the group's exclusions, drops the others and
    // reads no image twice; a closed library gives empty lists.
    runTask(model->refreshClusters(false));
    // The entry for the group that does not exist is gone, while the blue group's survives because
    // its id is the same after the regrouping.
    EXPECT_EQ(model->excludedClusterFaces().keys(), QList<QString>{blueGroup});
    EXPECT_EQ(model->visibleClusters().size(), 1u) << "still dismissed";
    // Closing the database makes the next reload find nothing, and the lists must then be emptied,
    // not left with the faces of the earlier load.
    state.database()->close();
    runTask(model->reloadData());
    EXPECT_TRUE(model->namedPersons().empty());
    EXPECT_TRUE(model->unnamedFaces().empty());
    EXPECT_EQ(model->totalFacesCount(), 0);
}

// A screen opened again lays out the program's last groups at once, those whose faces are all
// still unnamed and only at the same strictness; its regrouping then gives the groups.
TEST_F(PersonsScreen, AScreenOpenedAgainStartsFromTheLastGroupsStillValid)
{
    const auto red = picture("red.jpg", Qt::red, {faceAt(0.1, 0.1, 0.9), faceAt(0.6, 0.6, 0.5)});
    const auto blue = picture("blue.jpg", Qt::blue, {faceAt(0.1, 0.1, 0.8), faceAt(0.6, 0.6, 0.7)});
    // start() groups as well as loads, and this grouping is the one the later screens begin with.
    runTask(model->start());
    ASSERT_EQ(model->faceClusters().size(), 2u);
    // Looks a face up by its id, so the order of groups does not matter. An empty text means that
    // the face is in no group.
    const auto groupOf = [](const PersonsViewModel &screen, int64_t faceId) -> QString {
        for (const auto &group : screen.faceClusters())
            for (const FaceRecord &face : group.faces)
                if (face.id == faceId)
                    return group.id;
        return {};
    };
    const QString redGroup = groupOf(*model, red[0]);
    // The first screen is destroyed, so whatever the next one shows at once must have been kept
    // outside it.
    model.reset();

    PersonsViewModel again;
    again.setAppState(&state);
    // Only a reload is run and no regrouping, so the two groups can come only from the earlier
    // run.
    runTask(again.reloadData());
    EXPECT_EQ(again.faceClusters().size(), 2u);
    EXPECT_EQ(again.clusterImages().size(), 2);
    EXPECT_TRUE(again.displayedUnnamedFaces().empty());

    // A face named since: its group waits for the regrouping; the other one stays.
    ASSERT_TRUE(runTask(state.persons()->nameFaces({blue[0]}, QStringLiteral("Berta"))));
    // The naming went through the service and not through a screen. This new screen must find out
    // by itself that one group no longer holds only unnamed faces.
    PersonsViewModel named;
    named.setAppState(&state);
    runTask(named.reloadData());
    ASSERT_EQ(named.faceClusters().size(), 1u);
    EXPECT_EQ(named.faceClusters()[0].id, redGroup);
    // blue[0] has its name and blue[1] is left over. It shows as a loose face at once, since its
    // old group is not laid out.
    EXPECT_EQ(idsOf(named.displayedUnnamedFaces()), std::vector<int64_t>{blue[1]});
    runTask(named.refreshClusters(false));
    // The regrouping does not change this: blue[1] has no partner left, and one face makes no
    // group.
    ASSERT_EQ(named.faceClusters().size(), 1u);
    EXPECT_EQ(named.faceClusters()[0].id, redGroup);

    // Another strictness: no groups until its own grouping.
    QSettings().setValue(QLatin1String(PersonsViewModel::kClusterThresholdKey), 0.9);
    // Built after the setting was changed, so it starts with 0.9, while the kept groups were made
    // at 0.85.
    PersonsViewModel stricter;
    stricter.setAppState(&state);
    runTask(stricter.reloadData());
    EXPECT_TRUE(stricter.faceClusters().empty());
    runTask(stricter.refreshClusters(false));
    EXPECT_EQ(groupOf(stricter, red[1]), groupOf(stricter, red[0]));
    // Needed beside the comparison above, because two loose faces would both give an empty text
    // and pass as equal.
    EXPECT_FALSE(groupOf(stricter, red[0]).isEmpty());
}

TEST_F(PersonsScreen, TheGroupingStrictnessIsAUserDefault)
{
    model->setClusterThreshold(0.9);
    // The key is written out here instead of using the constant, so renaming the constant's value,
    // which would lose the users' stored setting, makes the test fail.
    EXPECT_EQ(QSettings().value(QLatin1String("faceClusterThreshold")).toDouble(), 0.9);
    PersonsViewModel next;
    // A second view model without any state already has the value, so it is read on construction.
    EXPECT_EQ(next.clusterThreshold(), 0.9);
}

TEST_F(PersonsScreen, NarrowingStrictnessAndItsText)
{
    struct Case {
        std::optional<float> best;
        float strictness;
        const char *text;
    };
    // The strictness follows the best hit in steps, not in proportion: 0.95 and 0.89 both give
    // 0.84, and 0.70 and 0.65 both give 0.74. With no hit at all it is 0.75, the same as for 0.80.
    const Case cases[] = {
        {0.95f, 0.84f, "0.84"}, {0.89f, 0.84f, "0.84"}, {0.80f, 0.75f, "0.75"},
        {0.70f, 0.74f, "0.74"}, {0.65f, 0.74f, "0.74"}, {std::nullopt, 0.75f, "0.75"},
    };
    // A German locale writes decimals with a comma, so the expected point shows that the text does
    // not depend on the default locale.
    QLocale::setDefault(QLocale(QLocale::German));
    for (const Case &c : cases) {
        const float t = PersonsViewModel::narrowingStrictness(c.best);
        EXPECT_FLOAT_EQ(t, c.strictness) << c.best.value_or(-1);
        EXPECT_EQ(PersonsViewModel::strictnessText(t), c.text);
    }
    // The default locale holds for the whole process and would otherwise carry over into later
    // tests.
    QLocale::setDefault(QLocale::c());
}

TEST_F(PersonsScreen, NarrowingToAPersonsLookAlikes)
{
    const auto anna = picture("anna.jpg", Qt::gray, {faceAt(0.1, 0.1, 0.9, "Anna")});
    const auto close = picture("close.jpg", Qt::red, {faceAt(0.1, 0.1, 0.5), faceAt(0.6, 0.6, 0.4)});
    const auto closer = picture("closer.jpg", Qt::blue, {faceAt(0.1, 0.1, 0.3)});
    const auto far = picture("far.jpg", Qt::green, {faceAt(0.1, 0.1, 0.95)});
    const auto noVector = picture("ohne.jpg", Qt::yellow, {faceAt(0.1, 0.1, 0.2, "Berta")});
    // Vectors belong to pictures, not faces. Anna's stands at angle 0, so each other picture's
    // similarity to her is the cosine of its own angle.
    storeAngle(images[0].id, 0);
    storeAngle(images[1].id, 0.5f);  // cos 0.878
    storeAngle(images[2].id, 0.3f);  // cos 0.955
    storeAngle(images[3].id, 1.2f);  // cos 0.362
    runTask(state.loadVectorEmbeddings());
    runTask(model->reloadData());
    // far[0] is too unlike Anna to be found, so it is a selection that must be gone after the
    // narrowing.
    model->setSelectedFaceIds({far[0]});

    // The best probe hit is Anna's own picture (1.0): strictness 0.84.
    runTask(model->narrow(QStringLiteral("Anna"), images[0]));
    EXPECT_FALSE(model->isNarrowing());
    // The narrowing reports through the same text as the scan, and the text stays after the run
    // has ended.
    EXPECT_EQ(model->scanStatusText(), "Ermittle Bildmerkmale für 'Anna'...");
    EXPECT_EQ(model->filteredPersonName(), QStringLiteral("Anna"));
    EXPECT_FLOAT_EQ(model->filterThreshold(), 0.84f);
    // Similarity decides first: 0.955 comes before 0.878. The two faces of one picture share its
    // vector, so their quality, 0.5 before 0.4, settles their order. far has the best quality, but
    // its 0.362 is below 0.84.
    EXPECT_EQ(idsOf(model->displayedUnnamedFaces()), (std::vector<int64_t>{closer[0], close[0], close[1]}));
    EXPECT_EQ(model->selectedFaceIds(), (QSet<int64_t>{closer[0], close[0], close[1]})) << "replaces the selection";
    EXPECT_EQ(state.statusMessage(), "3 ähnliche Gesichter zu 'Anna' eingegrenzt (Strenge: 0.84).");

    // A stricter recalculation finds nothing: the narrowing stays, with an empty list.
    model->setFilterThreshold(0.99);
    runTask(model->recalculate());
    // An empty set and no set differ: the first means a narrowing without matches, the second no
    // narrowing at all. At 0.99 even the closest picture, with 0.955, falls out.
    ASSERT_TRUE(model->filteredFaceIds());
    EXPECT_TRUE(model->filteredFaceIds()->isEmpty());
    EXPECT_TRUE(model->displayedUnnamedFaces().empty());
    EXPECT_TRUE(model->selectedFaceIds().isEmpty());
    EXPECT_EQ(state.statusMessage(), "Keine unbenannten Gesichter mit Ähnlichkeit >= 0.99 zu 'Anna'.");

    // A person without vectors leaves the narrowing as it was.
    runTask(model->narrow(QStringLiteral("Berta"), images[4]));
    // No vector was stored for images[4], so there is nothing to compare with. The attempt ends
    // with a message, and Anna's narrowing stays in place.
    EXPECT_EQ(state.statusMessage(), "Keine Bildvektoren für 'Berta' gefunden.");
    EXPECT_EQ(model->filteredPersonName(), QStringLiteral("Anna"));
    EXPECT_FALSE(model->isNarrowing());

    model->clearFaceFilter();
    EXPECT_FALSE(model->filteredPersonName());
    EXPECT_FALSE(model->filteredFaceIds());
    EXPECT_TRUE(model->selectedFaceIds().isEmpty());
    // Ending the narrowing keeps the strictness last set; only the person, the matches and the
    // selection are cleared.
    EXPECT_FLOAT_EQ(model->filterThreshold(), 0.99f);
    EXPECT_EQ(model->displayedUnnamedFaces().size(), 4u);

    // A calculation that finishes after the narrowing ended publishes nothing.
    runTask(model->narrow(QStringLiteral("Anna"), images[0]));
    model->setFilterThreshold(0.7);
    // The task starts running when it is called, so the calculation is already under way when the
    // next line ends the narrowing. It is then run to its end to see that its result is dropped.
    auto late = model->recalculate();
    model->clearFaceFilter();
    runTask(std::move(late));
    EXPECT_FALSE(model->filteredFaceIds());
    EXPECT_TRUE(model->selectedFaceIds().isEmpty());
    EXPECT_EQ(model->displayedUnnamedFaces().size(), 4u);
    (void)anna;
    (void)noVector;
}

TEST_F(PersonsScreen, ANarrowingLeavesTheScansBusyFlagAlone)
{
    picture("anna.jpg", Qt::gray, {faceAt(0.1, 0.1, 0.9, "Anna")});
    storeAngle(images[0].id, 0);
    const ImageRecord unscanned = addPhoto("neu.jpg", 100, 100);
    runTask(state.loadVectorEmbeddings());
    runTask(model->reloadData());

    // With hold set the detector stops inside its first call, and waitEntered() returns once it is
    // there. The scan is then certain to be running while the narrowing goes through.
    held.hold = true;
    model->startFaceScan();
    held.waitEntered();
    ASSERT_TRUE(model->isScanning());
    runTask(model->narrow(QStringLiteral("Anna"), images[0]));
    EXPECT_TRUE(model->isScanning()) << "the scan still runs";
    model->startFaceScan();  // ignored
    held.release();
    // The scan is followed by a regrouping, so both flags have to fall before the stored results
    // are checked.
    ASSERT_TRUE(test::waitUntil([&] { return !model->isScanning() && !model->isClustering(); }));
    EXPECT_EQ(state.database()->fetchFaces(unscanned.id).size(), 1u);
    // The picture is also marked as scanned, which keeps a later scan from taking it up again.
    EXPECT_EQ(state.database()->fetchFaceScannedImageIds().count(unscanned.id), 1u);
}

TEST_F(PersonsScreen, AScanThatOutlivesTheScreenStillReportsItsSummary)
{
    addPhoto("a.jpg", 100, 100);
    addPhoto("b.jpg", 100, 100);
    held.hold = true;
    model->startFaceScan();
    // The flag and the first text are set during the call itself, before the detector has been
    // entered.
    EXPECT_TRUE(model->isScanning());
    EXPECT_EQ(model->scanStatusText(), "Starte Gesichtserkennung...");
    held.waitEntered();
    model.reset();  // the user switched to another section
    held.release();
    // The message goes to the state, which outlives the screen, so the summary arrives although
    // the view model that began the scan no longer exists.
    ASSERT_TRUE(test::waitUntil([&] { return state.statusMessage() == "2 neue Gesichter in 2 Bildern erfasst"; }));
    test::drainPendingTasks();
    EXPECT_EQ(state.database()->countTotalFaces(), 2);
}

TEST_F(PersonsScreen, AScanReportsProgressThenReloadsAndRegroups)
{
    // Six red and six blue pictures with one face each, so that the twelve new faces fall into two
    // groups. Twelve is also enough for a progress text at ten and one at the end.
    for (int i = 0; i < 12; ++i)
        addPhoto(QStringLiteral("p%1.jpg").arg(i), 100, 100, i < 6 ? QColor(Qt::red) : QColor(Qt::blue));
    QStringList texts;
    // Each text is collected as it changes, because a text in between is replaced too soon to be
    // read afterwards.
    QObject::connect(model.get(), &PersonsViewModel::scanProgressChanged,
                     [&] { texts.append(model->scanStatusText()); });
    runTask(model->scan());
    EXPECT_EQ(texts.first(), "Starte Gesichtserkennung...");
    EXPECT_TRUE(texts.contains("10 von 12 Bildern geprüft (10 Gesichter)...")) << texts.join('|').toStdString();
    EXPECT_EQ(texts.last(), "12 von 12 Bildern geprüft (12 Gesichter)...");
    EXPECT_FLOAT_EQ(model->scanProgress(), 1.0f);
    EXPECT_EQ(model->unnamedFaces().size(), 12u);
    EXPECT_EQ(model->totalFacesCount(), 12);
    EXPECT_EQ(model->faceClusters().size(), 2u) << "regrouped with the new vectors";
    // The scan's own summary was shown before this one, but the analysis of the new faces comes
    // after it and replaces it.
    EXPECT_EQ(state.statusMessage(), "12 Gesichter für die automatische Gruppierung analysiert");

    // The summary counts the pictures this run scanned, not the library's items; the new
    // face's analysis then takes the status line.
    addPhoto(QStringLiteral("new.jpg"), 100, 100);
    QStringList messages;
    // All messages are recorded, since the summary is overwritten within the same run and could
    // not be seen at the end.
    QObject::connect(&state, &AppState::statusMessageChanged, [&] { messages.append(state.statusMessage()); });
    runTask(model->scan());
    EXPECT_EQ(messages, (QStringList{"1 neue Gesichter in 1 Bildern erfasst",
                                     "1 Gesichter für die automatische Gruppierung analysiert"}));
    runTask(model->scan());
    // Nothing is left to scan, so no new face has to be analysed and the summary stays as the last
    // message.
    EXPECT_EQ(state.statusMessage(), "0 neue Gesichter in 0 Bildern erfasst");
}

TEST_F(PersonsScreen, BulkNamingNamesOnlyTheFacesStillShown)
{
    const auto faces = picture("a.jpg", Qt::red, {faceAt(0.1, 0.1, 0.9), faceAt(0.6, 0.6, 0.8), faceAt(0.1, 0.6, 0.7)});
    runTask(model->reloadData());
    model->setSelectedFaceIds({faces[0], faces[1], faces[2]});
    EXPECT_EQ(model->selectedCount(), 3);

    // Named meanwhile on its own: it leaves the list and the selection.
    runTask(model->nameFace(faces[0], QStringLiteral("  Berta ")));
    EXPECT_EQ(nameOf(faces[0]), QStringLiteral("Berta"));
    EXPECT_EQ(model->selectedFaceIds(), (QSet<int64_t>{faces[1], faces[2]}));
    EXPECT_EQ(model->selectedCount(), 2);

    model->openBulkNameDialog();
    EXPECT_EQ(model->bulkNameInput(), "") << "no narrowing";
    EXPECT_TRUE(model->showBulkNameDialog());
    model->setBulkNameInput(QStringLiteral(" Anna "));
    // The dialog closes during the call, but the write runs on its own, so its result has to be
    // waited for.
    model->assignBulkName();
    EXPECT_FALSE(model->showBulkNameDialog());
    ASSERT_TRUE(test::waitUntil([&] { return state.statusMessage() == "2 Gesichter als 'Anna' benannt"; }));
    test::drainPendingTasks();
    // Berta's face was in the first selection of three, yet it keeps its name, and the message
    // above counts two.
    EXPECT_EQ(nameOf(faces[0]), QStringLiteral("Berta"));
    EXPECT_EQ(nameOf(faces[1]), QStringLiteral("Anna"));
    EXPECT_EQ(nameOf(faces[2]), QStringLiteral("Anna"));
    EXPECT_TRUE(model->selectedFaceIds().isEmpty());

    // An empty list still reports, reloads and regroups; a blank input names nothing.
    runTask(model->nameFaces({}, QStringLiteral("Anna")));
    EXPECT_EQ(state.statusMessage(), "0 Gesichter als 'Anna' benannt");
    model->setBulkNameInput(QStringLiteral("   "));
    model->assignBulkName();
    // A write begun by mistake would run later, so pending tasks are finished before checking that
    // nothing happened.
    test::drainPendingTasks();
    EXPECT_EQ(state.statusMessage(), "0 Gesichter als 'Anna' benannt");
}

TEST_F(PersonsScreen, RenameMergesPersonsMovesRejectionsAndTheNarrowingFollows)
{
    const auto anna = picture("anna.jpg", Qt::gray, {faceAt(0.1, 0.1, 0.9, "Anna"), faceAt(0.6, 0.6, 0.9, "Anna")});
    const auto papa = picture("papa.jpg", Qt::gray, {faceAt(0.1, 0.1, 0.9, "Papa")});
    const auto other = picture("other.jpg", Qt::red, {faceAt(0.1, 0.1, 0.9, "Anna"), faceAt(0.6, 0.6, 0.5)});
    // "This face is not Anna."
    ASSERT_EQ(state.database()->removePerson(QStringLiteral("Anna"), {images[2].id}), 1);
    // The angles are 0, 0.05 and 0.1, so the similarity between the pictures is at least 0.995 and
    // every picture is close enough for the narrowing.
    for (size_t i = 0; i < images.size(); ++i)
        storeAngle(images[i].id, 0.05f * float(i));
    runTask(state.loadVectorEmbeddings());
    runTask(model->reloadData());
    runTask(model->narrow(QStringLiteral("Anna"), images[0]));
    ASSERT_EQ(model->filteredPersonName(), QStringLiteral("Anna"));
    model->openBulkNameDialog();
    // During a narrowing the dialog starts with that person's name; without one it starts empty.
    EXPECT_EQ(model->bulkNameInput(), "Anna");
    model->setShowBulkNameDialog(false);

    model->openRenameDialog(QStringLiteral("Anna"));
    EXPECT_EQ(model->renameInput(), "Anna");
    model->setRenameInput(QStringLiteral(" Papa "));
    model->confirmRenameDialog();
    // Anna and Papa are two persons until the rename has been written and the lists reloaded, so a
    // single one marks the end of the merge.
    ASSERT_TRUE(test::waitUntil([&] { return model->namedPersons().size() == 1; }));
    test::drainPendingTasks();
    EXPECT_EQ(model->namedPersons()[0].name, "Papa");
    // Two faces of Anna's and one of Papa's. The face taken from her beforehand is not among them.
    EXPECT_EQ(model->namedPersons()[0].faceCount, 3);
    const auto rejections = state.database()->fetchPersonRejections();
    // The rejection moved with the name, so the face is now refused for Papa as it was for Anna.
    // Names are kept in lower case in this list.
    EXPECT_EQ(rejections.at(other[0]), QSet<QString>{QStringLiteral("papa")});
    EXPECT_EQ(model->filteredPersonName(), QStringLiteral("Papa"));

    // Confirming the banner names the look-alikes after the renamed person, not the old name.
    ASSERT_FALSE(model->selectedFaceIds().isEmpty());
    model->confirmNarrowing();
    EXPECT_FALSE(model->filteredPersonName());
    // The number of faces is left open here; what matters is that the message carries the new
    // name.
    ASSERT_TRUE(test::waitUntil([&] { return state.statusMessage().endsWith("Gesichter als 'Papa' benannt"); }));
    test::drainPendingTasks();
    EXPECT_TRUE(state.database()->fetchImageIdsForPerson(QStringLiteral("Anna")).empty());
    EXPECT_EQ(nameOf(other[1]), QStringLiteral("Papa"));
    (void)anna;
    (void)papa;
}

TEST_F(PersonsScreen, DialogsNameOnlyWithANonBlankText)
{
    const auto faces = picture("a.jpg", Qt::red, {faceAt(0.1, 0.1, 0.9)});
    runTask(model->reloadData());
    model->openNameDialog(faces[0]);
    ASSERT_TRUE(model->faceToName());
    EXPECT_TRUE(model->showNameDialog());
    model->setNameInput(QStringLiteral("  "));
    // The dialog closes even when the text is blank and no name is written.
    model->saveNameDialog();
    EXPECT_FALSE(model->showNameDialog());
    test::drainPendingTasks();
    EXPECT_FALSE(nameOf(faces[0]));

    model->openNameDialog(faces[0]);
    model->setNameInput(QStringLiteral(" Anna "));
    const QString before = state.statusMessage();
    model->saveNameDialog();
    // A single naming gives no message, so the emptied list is the sign that the write and the
    // reload are done.
    ASSERT_TRUE(test::waitUntil([&] { return model->unnamedFaces().empty(); }));
    EXPECT_EQ(nameOf(faces[0]), QStringLiteral("Anna"));
    EXPECT_EQ(state.statusMessage(), before) << "no status text for a single naming";

    model->openRenameDialog(QStringLiteral("Anna"));
    // Cancelling clears the person, so that no later confirmation can act on the name.
    model->cancelRenameDialog();
    EXPECT_FALSE(model->personToRename());
    model->openRenameDialog(QStringLiteral("Anna"));
    model->setRenameInput(QStringLiteral(" "));
    model->confirmRenameDialog();
    test::drainPendingTasks();
    EXPECT_EQ(nameOf(faces[0]), QStringLiteral("Anna"));

    model->openPersonPhotos(QStringLiteral("Anna"));
    ASSERT_TRUE(test::waitUntil([&] { return state.statusMessage() == "1 Fotos von 'Anna'"; }));
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
}

TEST_F(PersonsScreen, NamingSaysSoWhenTheWriteFails)
{
    const auto anna = picture("anna.jpg", Qt::gray, {faceAt(0.1, 0.1, 0.9, "Anna")});
    const auto faces = picture("a.jpg", Qt::red, {faceAt(0.1, 0.1, 0.9), faceAt(0.6, 0.6, 0.8)});
    runTask(model->reloadData());
    // The trigger makes updates of the name fail while reading still works, so the reload after
    // the failure can run. As a temporary trigger it belongs to this connection and goes away with
    // it.
    state.database()->execute("CREATE TEMP TRIGGER refuse_names BEFORE UPDATE OF person_name ON faces "
                              "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    struct Case {
        // Each write is kept as a function because a task begins when it is called; otherwise all
        // three would start before the loop has emptied the status.
        std::function<QCoro::Task<>()> write;
        const char *text;
    };
    const Case cases[] = {
        {[&] {
             return model->nameFaces({faces[0], faces[1]}, QStringLiteral("Berta"));
         },
         "Gesichter konnten nicht benannt werden: "},
        {[&] { return model->nameFace(faces[0], QStringLiteral("Berta")); }, "Gesicht konnte nicht benannt werden: "},
        {[&] { return model->renamePerson(QStringLiteral("Anna"), QStringLiteral("Dora")); },
         "Person konnte nicht umbenannt werden: "},
    };
    for (const Case &c : cases) {
        state.setStatusMessage(QString());
        runTask(c.write());
        EXPECT_TRUE(state.statusMessage().startsWith(QString::fromUtf8(c.text))) << state.statusMessage().toStdString();
        // The prefixes are plain ASCII, so their byte count can be compared with the text's
        // length. A longer message means that a reason follows the prefix.
        EXPECT_GT(state.statusMessage().size(), qsizetype(std::strlen(c.text))) << "with the store's reason";
    }
    EXPECT_EQ(nameOf(anna[0]), QStringLiteral("Anna"));
    EXPECT_EQ(nameOf(faces[0]), std::nullopt);
    // The failed rename must not show as done: the lists still give one person and both unnamed
    // faces.
    EXPECT_EQ(model->namedPersons().size(), 1u) << "the screen shows what is stored";
    EXPECT_EQ(model->unnamedFaces().size(), 2u);
}

TEST_F(PersonsScreen, AScreenOpenedDuringAnotherScreensScanShowsItAndReloadsAfterIt)
{
    addPhoto("a.jpg", 100, 100);
    addPhoto("b.jpg", 100, 100);
    held.hold = true;
    model->startFaceScan();
    held.waitEntered();
    model.reset();  // the user switched to another section and came back

    PersonsViewModel late;
    // Taking the state is enough to pick up the running scan with its text and progress, although
    // another screen started it.
    late.setAppState(&state);
    EXPECT_TRUE(late.isScanning());
    EXPECT_EQ(late.scanStatusText(), "Starte Gesichtserkennung...");
    EXPECT_FLOAT_EQ(late.scanProgress(), 0.0f);
    // The scan belongs to the program and not to a screen, so a second one is refused, with a
    // message for the user.
    late.startFaceScan();
    EXPECT_EQ(state.statusMessage(), "Die Gesichtserkennung läuft bereits.");

    held.release();
    ASSERT_TRUE(test::waitUntil([&] { return !late.isScanning(); }));
    // The summary is still there, so the scan reported its end before this screen's own reload and
    // regrouping.
    EXPECT_EQ(state.statusMessage(), "2 neue Gesichter in 2 Bildern erfasst");
    EXPECT_EQ(late.scanStatusText(), "2 von 2 Bildern geprüft (2 Gesichter)...");
    // The reload starts only after the scan flag has fallen, so the lists may still be empty at
    // that moment and need a wait of their own.
    ASSERT_TRUE(test::waitUntil(
        [&] { return late.unnamedFaces().size() == 2u && late.totalFacesCount() == 2 && !late.isClustering(); }));
}
