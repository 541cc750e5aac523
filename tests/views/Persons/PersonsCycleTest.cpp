// A whole round of the persons screen with real face photos, the face detector and the face
// network: scan, vectors, groups, naming a group, renaming the person, a second scan and the
// narrowing of the new face to the person's look-alikes, each result read back from the library.

#include "views/Persons/PersonsViewModel.hpp"

#include "services/faces/FaceFeatureExtractor.hpp"
#include "services/faces/FaceRecognitionNetwork.hpp"
#include "app/persons/FacePicture.hpp"

#include "testing/JobsLibrary.hpp"
#include "testing/PersonsSetup.hpp"

#include <cmath>
#include <set>
#include <tuple>

using namespace orvalis;
using orvalis::test::runTask;

namespace {

// Runs the persons screen's model against a temporary library and real face files, as one long
// test whose steps build on each other. Pictures go in with made-up image vectors, the vectors are
// loaded into the state, and the scan then finds the faces and groups them. Naming, renaming and
// narrowing work on what the step before left behind, so the steps cannot be reordered. One
// default folder with the model files is enough; without any the test is skipped.
bool faceModelInstalled()
{
    for (const QString &folder : FaceNetworkExtractor::defaultFolders())
        if (FaceRecognitionNetwork::hasModelFiles(folder))
            return true;
    return false;
}

class PersonsCycle : public test::JobsLibrary {
protected:
    PersonsCycle() { test::handInPersons(state); }
    // Runs before the base class is torn down, so tasks still pending finish while the state and
    // the library exist.
    ~PersonsCycle() override { test::drainPendingTasks(); }

    // Stores the picture as a library item (a JPEG of that quality); its image vector lies at
    // `angle` in the first plane.
    ImageRecord addPicture(const QString &name, const QImage &picture, float angle, int quality = 95)
    {
        ImageRecord r;
        r.filename = QStringLiteral("data/imported/") + name;
        r.date = QStringLiteral("2024-05-01 10:00:00");
        r.id = state.database()->insertImage(r);
        // QImage::save creates no folders, so the picture's folder has to be there first.
        QDir().mkpath(QFileInfo(mediaPath(r)).absolutePath());
        EXPECT_TRUE(picture.save(mediaPath(r), "JPEG", quality));
        // A vector of length 1, so the similarity of two pictures is the cosine of the angle
        // between them: 0 and 0.02 give 0.9998, 0 and 1.3 only about 0.27.
        storeVector(r.id, {std::cos(angle), std::sin(angle), 0, 0});
        return *state.database()->fetchImage(r.id);
    }
    int count(const std::vector<int64_t> &ids) const { return int(ids.size()); }
    std::vector<int64_t> imagesOf(const QString &name) { return state.database()->fetchImageIdsForPerson(name); }
};

}  // namespace

TEST_F(PersonsCycle, ScanGroupNameRenameAndNarrowWithRealFaces)
{
    if (!faceModelInstalled())
        GTEST_SKIP() << "face model not installed (scripts/install-deps)";
    const QImage astronaut(QStringLiteral(ORVALIS_FIXTURES_DIR "/faces/astronaut.jpg"));
    const QImage hopper(QStringLiteral(ORVALIS_FIXTURES_DIR "/faces/grace_hopper.jpg"));
    ASSERT_FALSE(astronaut.isNull());
    ASSERT_FALSE(hopper.isNull());
    std::set<int64_t> astronautImages;
    for (const auto &[prefix, picture, angle] :
         {std::tuple{"astronaut", astronaut, 0.0f}, std::tuple{"hopper", hopper, 1.3f}}) {
        // The picture, its mirror image and a copy at 60 % of the width: three files per person
        // that differ but show the same face, six in all.
        const QImage copies[] = {picture, picture.mirrored(true, false),
                                 picture.scaledToWidth(picture.width() * 6 / 10, Qt::SmoothTransformation)};
        for (int i = 0; i < 3; ++i) {
            const ImageRecord r =
                addPicture(QStringLiteral("%1-%2.jpg").arg(prefix).arg(i), copies[i], angle + 0.02f * i);
            if (angle == 0.0f)
                astronautImages.insert(r.id);
        }
    }
    // Comes after the pictures are stored and before the scan; the picture added later needs a
    // second load for its own vector.
    runTask(state.loadVectorEmbeddings());

    PersonsViewModel model;
    model.setAppState(&state);
    runTask(model.reloadData());
    EXPECT_EQ(model.totalFacesCount(), 0);

    // Scan, vectors and groups.
    runTask(model.scan());
    EXPECT_EQ(state.database()->countTotalFaces(), 6);
    EXPECT_EQ(state.database()->fetchFaceScannedImageIds().size(), 6u);
    EXPECT_EQ(state.database()->countFacesWithoutEmbedding(FaceClusteringService::featureRevision), 0);
    EXPECT_EQ(state.statusMessage(), "6 Gesichter für die automatische Gruppierung analysiert");
    EXPECT_EQ(model.unnamedFaces().size(), 6u);
    ASSERT_EQ(model.faceClusters().size(), 2u);
    EXPECT_TRUE(model.displayedUnnamedFaces().empty()) << "every face is in a group";
    const auto groupOf = [&](bool ofAstronaut) {
        for (const auto &group : model.faceClusters())
            if (astronautImages.count(group.faces.front().imageId) == (ofAstronaut ? 1u : 0u))
                return group;
        return PersonsViewModel::Cluster{};
    };
    // groupOf returns a copy, so the group stays usable after naming has changed the model's
    // clusters. If no group matches, it is empty and the next check stops the test.
    const PersonsViewModel::Cluster group = groupOf(true);
    ASSERT_EQ(group.faces.size(), 3u);
    for (const FaceRecord &face : group.faces)
        EXPECT_EQ(astronautImages.count(face.imageId), 1u);

    // Naming the group, then renaming the person.
    QList<int64_t> ids;
    for (const FaceRecord &face : group.faces)
        ids.append(face.id);
    runTask(model.nameFaces(ids, QStringLiteral("Astronautin")));
    EXPECT_EQ(state.statusMessage(), "3 Gesichter als 'Astronautin' benannt");
    EXPECT_EQ(count(imagesOf(QStringLiteral("Astronautin"))), 3);
    ASSERT_EQ(model.namedPersons().size(), 1u);
    EXPECT_EQ(model.faceClusters().size(), 1u) << "only the other person's group is left";

    // The spaces around the new name are there on purpose: the person must come out as "Eileen"
    // without them.
    runTask(model.renamePerson(QStringLiteral("Astronautin"), QStringLiteral(" Eileen ")));
    EXPECT_TRUE(imagesOf(QStringLiteral("Astronautin")).empty());
    EXPECT_EQ(count(imagesOf(QStringLiteral("Eileen"))), 3);
    ASSERT_EQ(model.namedPersons().size(), 1u);
    EXPECT_EQ(model.namedPersons()[0].name, "Eileen");

    // A new picture of her: the next scan handles only it, and the narrowing finds it.
    const ImageRecord fresh = addPicture(QStringLiteral("astronaut-new.jpg"), astronaut, 0.07f, 20);
    // The same photo as before, but saved at quality 20 and with its vector at 0.07, close to the
    // earlier 0, 0.02 and 0.04. The scan must report 1 face, not 7, since the other six pictures
    // are already done.
    runTask(state.loadVectorEmbeddings());
    runTask(model.scan());
    const std::vector<FaceRecord> freshFaces = state.database()->fetchFaces(fresh.id);
    ASSERT_EQ(freshFaces.size(), 1u);
    EXPECT_EQ(state.statusMessage(), "1 Gesichter für die automatische Gruppierung analysiert");
    runTask(model.narrow(QStringLiteral("Eileen"), model.namedPersons()[0].sampleImage));
    EXPECT_EQ(state.statusMessage(), "1 ähnliche Gesichter zu 'Eileen' eingegrenzt (Strenge: 0.84).");
    // Four faces are unnamed at this point, three of the other person and the new one; only the
    // new one may be selected.
    EXPECT_EQ(model.selectedFaceIds(), QSet<int64_t>{freshFaces[0].id});
    model.confirmNarrowing();
    // confirmNarrowing gives no task to run, so the test waits for the status message. Draining
    // afterwards lets the remaining work end before the persons are read.
    ASSERT_TRUE(test::waitUntil([&] { return state.statusMessage() == "1 Gesichter als 'Eileen' benannt"; }));
    test::drainPendingTasks();
    EXPECT_EQ(state.database()->fetchFace(freshFaces[0].id)->personName, QStringLiteral("Eileen"));
    // The three faces named as a group plus the one just confirmed.
    EXPECT_EQ(count(imagesOf(QStringLiteral("Eileen"))), 4);
    ASSERT_EQ(model.namedPersons().size(), 1u);
    EXPECT_EQ(model.namedPersons()[0].faceCount, 4);

    // Her face as the cards show it.
    const QImage face = FacePicture::load(freshFaces[0], fresh, lib.path());
    EXPECT_FALSE(face.isNull());
    EXPECT_GT(face.width(), 50);
}
