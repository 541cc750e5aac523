// The persons operations over a real library: the kept grouping and what makes it group again,
// the batched member records, naming and renaming that report a failed write, and the one
// scan for every screen.

#include "app/persons/PersonsOperations.hpp"

#include "services/faces/FaceFeatureExtractor.hpp"

#include "testing/HeldDetector.hpp"
#include "testing/JobsLibrary.hpp"
#include "testing/PersonsSetup.hpp"

#include <cmath>

using namespace orvalis;
using orvalis::test::runTask;

namespace {

// Never asked: the tests store the face vectors themselves.
class NoExtractor : public FaceFeatureExtractor {
public:
    std::optional<QString> prepare(const QString &) override { return std::nullopt; }
    std::optional<std::vector<float>> extract(const QImage &, const QRect &) const override { return std::nullopt; }
};

// Runs the operations on a real library with a detector the test can hold back, and face vectors
// chosen by the test.
class PersonsOperationsTest : public test::JobsLibrary {
protected:
    PersonsOperationsTest() : clustering(std::make_shared<NoExtractor>()), detection(held.detector(), 2)
    {
        test::handInPersons(state, detection, clustering);
        persons = state.persons();
    }
    // Pending tasks may still use the services below, so they are finished first. The operations
    // are then taken out of the state, which belongs to the base class and outlives these members.
    ~PersonsOperationsTest() override
    {
        test::drainPendingTasks();
        state.setPersons(nullptr);
    }

    // An item with one face whose vector lies at `angle` radians in the first plane.
    int64_t face(const QString &file, float angle, std::optional<QString> name = std::nullopt, double quality = 0.9)
    {
        const ImageRecord r = addPhoto(file, 100, 100);
        state.database()->saveFaces(r.id, {FaceRecord{0, 0, 0.3, 0.3, 0.4, 0.4, quality, name, std::nullopt}});
        // The face is saved with id 0 and read back, because the database assigns the real id.
        const int64_t id = state.database()->fetchFaces(r.id).front().id;
        setVector(id, angle);
        return id;
    }
    // The vectors have length 1, so the cosine between two faces is the cosine of the difference
    // of their angles: 0 and 0.01 give about 0.99995, 0.01 and 1.5 about 0.08.
    void setVector(int64_t faceId, float angle)
    {
        state.database()->saveFaceEmbeddings({FaceVector{faceId, {std::cos(angle), std::sin(angle), 0}}},
                                             FaceClusteringService::featureRevision);
    }
    // known holds the ids of images whose records the caller already has; the grouping leaves
    // those out of its images.
    PersonsOperations::Grouping regroup(float threshold = 0.85f, QSet<int64_t> known = {})
    {
        return runTask(persons->regroup(
            false, known, [](const QString &) {}, [threshold] { return threshold; }, {}));
    }
    // Keeps the clusters' order, so comparing two results also compares the order of their groups.
    static std::vector<QString> ids(const PersonsOperations::Grouping &grouping)
    {
        std::vector<QString> out;
        for (const auto &cluster : grouping.clusters)
            out.push_back(cluster.id);
        return out;
    }
    // Makes every later write of a face's name fail, as a full or locked store would.
    void refuseNameWrites()
    {
        // The trigger fires only on updates of person_name, so faces can still be read and other
        // columns written. ABORT undoes the statement that set it off, and being temporary the
        // trigger ends with the connection.
        state.database()->execute("CREATE TEMP TRIGGER refuse_names BEFORE UPDATE OF person_name ON faces "
                                  "BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");
    }

    // The declaration order matters: detection is built from held's detector, so held must be made
    // before it and destroyed after it.
    test::HeldDetector held;
    FaceClusteringService clustering;
    FaceDetectionService detection;
    PersonsOperations *persons = nullptr;
};

}  // namespace

TEST_F(PersonsOperationsTest, TheLastGroupingIsKeptWhileNothingItIsMadeOfChanges)
{
    // Two close pairs far from each other: a and b near 0, c and d near 1.5. At a threshold of
    // 0.85 they form two groups.
    const int64_t a = face("a.jpg", 0.0f);
    const int64_t b = face("b.jpg", 0.01f);
    face("c.jpg", 1.5f);
    face("d.jpg", 1.51f);
    const auto first = regroup();
    EXPECT_FALSE(first.reused);
    ASSERT_EQ(first.clusters.size(), 2u);
    EXPECT_EQ(first.images.size(), 4u) << "every member's record, read at once";

    // Three of the four images are passed as known, so one record is left to deliver.
    const auto again = regroup(0.85f, {first.images[0].id, first.images[1].id, first.images[2].id});
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(ids(again), ids(first));
    EXPECT_EQ(again.images.size(), 1u) << "only the records the screen lacks";

    // Unrelated writes leave the groups as they were.
    state.database()->execute("UPDATE images SET caption = 'Urlaub';");
    EXPECT_TRUE(regroup().reused);

    // A change to what the groups are made of groups again.
    EXPECT_FALSE(regroup(0.9f).reused) << "another strictness";
    // Only the last grouping is kept, so returning to the earlier threshold groups again; the call
    // after it is the first that can reuse.
    EXPECT_FALSE(regroup(0.85f).reused) << "and back";
    EXPECT_TRUE(regroup(0.85f).reused);
    // With a named, b is left without a partner, and a single face forms no group. Only c and d
    // remain.
    state.database()->setPersonName(a, QStringLiteral("Anna"));
    const auto named = regroup();
    EXPECT_FALSE(named.reused) << "a name";
    EXPECT_EQ(named.clusters.size(), 1u) << "the named face leaves its group";
    state.database()->setPersonName(a, QString());
    EXPECT_EQ(regroup().clusters.size(), 2u) << "unnamed again";
    // At 3.0, b is far from a as well as from c and d, so the first pair falls apart.
    setVector(b, 3.0f);
    const auto moved = regroup();
    EXPECT_FALSE(moved.reused) << "a vector";
    EXPECT_EQ(moved.clusters.size(), 1u);
    // The new face at 3.01 pairs up with b, which brings the count back to two.
    face("e.jpg", 3.01f);
    const auto added = regroup();
    EXPECT_FALSE(added.reused) << "a new face";
    EXPECT_EQ(added.clusters.size(), 2u);
    // Takes b out through its image, which leaves e alone and c and d as the only group.
    state.database()->trashImage(state.database()->fetchFace(b)->imageId);
    const auto trashed = regroup();
    EXPECT_FALSE(trashed.reused) << "an item in the trash";
    EXPECT_EQ(trashed.clusters.size(), 1u);
    state.database()->execute("UPDATE faces SET quality = 0.1 WHERE id = " + std::to_string(a) + ";");
    EXPECT_FALSE(regroup().reused) << "a quality";
}

TEST_F(PersonsOperationsTest, ARejectionGroupsAgainAndChangesTheSuggestion)
{
    // The named face only lends its name: x and y form the group, and Anna lies close enough to be
    // suggested for it.
    face("anna.jpg", 0.0f, QStringLiteral("Anna"));
    const int64_t x = face("x.jpg", 0.01f);
    face("y.jpg", 0.02f);
    const auto first = regroup();
    ASSERT_EQ(first.clusters.size(), 1u);
    EXPECT_EQ(first.clusters[0].suggestedName, QStringLiteral("Anna"));
    EXPECT_TRUE(regroup().reused);

    // Named Anna and taken away from her again: the faces are as they were, with "not Anna".
    state.database()->setPersonName(x, QStringLiteral("Anna"));
    // Afterwards no name differs from the first grouping, so only the recorded rejection can make
    // it group again. The group keeps its id but loses the suggestion, although just x was
    // rejected and not y.
    EXPECT_EQ(state.database()->removePerson(QStringLiteral("Anna"), {state.database()->fetchFace(x)->imageId}), 1);
    const auto rejected = regroup();
    EXPECT_FALSE(rejected.reused);
    ASSERT_EQ(rejected.clusters.size(), 1u);
    EXPECT_EQ(rejected.clusters[0].id, first.clusters[0].id);
    EXPECT_FALSE(rejected.clusters[0].suggestedName.has_value());
}

TEST_F(PersonsOperationsTest, GroupingInputsDifferForEveryInputAndAgreeOtherwise)
{
    const int64_t a = face("a.jpg", 0.0f);
    const QByteArray before = PersonsOperations::groupingInputs(*state.database());
    // Two reads without a write between them must agree, otherwise no grouping would ever be
    // reused.
    EXPECT_EQ(PersonsOperations::groupingInputs(*state.database()), before);
    // A name and a box of the same bytes elsewhere still differ.
    state.database()->setPersonName(a, QStringLiteral("A"));
    const QByteArray named = PersonsOperations::groupingInputs(*state.database());
    EXPECT_NE(named, before);
    // Taking the name away gives back the same bytes, so the inputs depend on what is stored and
    // not on how often it was written.
    state.database()->setPersonName(a, QString());
    EXPECT_EQ(PersonsOperations::groupingInputs(*state.database()), before) << "the same inputs again";
    state.database()->rotateFaces(state.database()->fetchFace(a)->imageId, 1);
    EXPECT_NE(PersonsOperations::groupingInputs(*state.database()), before) << "turned: no vector";
}

TEST_F(PersonsOperationsTest, NamingAndRenamingReportAFailedWrite)
{
    const int64_t a = face("a.jpg", 0.0f, QStringLiteral("Anna"));
    const int64_t b = face("b.jpg", 1.0f);
    // The spaces around the name are trimmed before it is stored.
    EXPECT_TRUE(runTask(persons->nameFaces({b}, QStringLiteral(" Berta "))).ok);
    EXPECT_EQ(state.database()->fetchFace(b)->personName, QStringLiteral("Berta"));
    EXPECT_TRUE(runTask(persons->nameFaces({}, QStringLiteral("Berta"))).ok) << "nothing to name";

    // Set only now, because the naming of b above has to succeed.
    refuseNameWrites();
    const OperationResult naming = runTask(persons->nameFaces({a, b}, QStringLiteral("Carla")));
    EXPECT_FALSE(naming.ok);
    EXPECT_FALSE(naming.error.isEmpty());
    const OperationResult renaming = runTask(persons->renamePerson(QStringLiteral("Anna"), QStringLiteral("Dora")));
    EXPECT_FALSE(renaming.ok);
    // Both faces keep their old names, so the failed calls left nothing half done.
    EXPECT_EQ(state.database()->fetchFace(a)->personName, QStringLiteral("Anna"));
    EXPECT_EQ(state.database()->fetchFace(b)->personName, QStringLiteral("Berta"));
}

// A closed library counts as having nothing to do: the calls report success and return empty
// results, unlike a write that was tried and refused.
TEST_F(PersonsOperationsTest, AClosedLibraryNamesNothingWithoutAFailure)
{
    const int64_t a = face("a.jpg", 0.0f);
    state.database()->close();
    EXPECT_TRUE(runTask(persons->nameFaces({a}, QStringLiteral("Anna"))).ok);
    EXPECT_TRUE(runTask(persons->renamePerson(QStringLiteral("Anna"), QStringLiteral("Berta"))).ok);
    EXPECT_TRUE(runTask(persons->namedPersons()).value.empty());
    EXPECT_TRUE(runTask(persons->namedPersons()).result.ok);
    EXPECT_EQ(runTask(persons->totalFaceCount()).value, 0);
    EXPECT_TRUE(regroup().clusters.empty());
}

TEST_F(PersonsOperationsTest, OneScanForTheWholeProgramAndASecondIsRefusedWithAText)
{
    addPhoto("a.jpg", 100, 100);
    addPhoto("b.jpg", 100, 100);
    int finished = 0;
    QObject::connect(persons, &PersonsOperations::scanFinished, [&] { ++finished; });
    // Set before the scan starts, so the detector blocks inside it and the scan is sure to be
    // running when the second one is asked for.
    held.hold = true;
    std::optional<PersonsOperations::ScanResult> first;
    bool firstDone = false;
    // The lambda is kept in a variable because the coroutine goes on using its captures after the
    // first suspension; a temporary would be gone by then.
    const auto body = [&]() -> QCoro::Task<> {
        auto scanning = persons->scan();
        first = co_await std::move(scanning);
        firstDone = true;
    };
    // The task starts running at once, up to its first suspension, so the scan already shows as
    // running on the next line.
    auto running = body();
    EXPECT_TRUE(persons->isScanning());
    EXPECT_EQ(persons->scanStatusText(), "Starte Gesichtserkennung...");
    // Waits until the detector has really been entered, so the refusal is tested in the middle of
    // a scan.
    held.waitEntered();

    EXPECT_FALSE(runTask(persons->scan()).has_value());
    EXPECT_EQ(state.statusMessage(), "Die Gesichtserkennung läuft bereits.");
    EXPECT_TRUE(persons->isScanning()) << "the refusal leaves the running scan alone";

    // Lets the held detector go on; the flag is set only after the awaited result has been stored
    // in first.
    held.release();
    ASSERT_TRUE(test::waitUntil([&] { return firstDone; }));
    EXPECT_FALSE(persons->isScanning());
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->facesFound, 2);
    // The signal comes once, for the scan that ran; the refused one sends none.
    EXPECT_EQ(finished, 1);
    EXPECT_FLOAT_EQ(persons->scanProgress(), 1.0f);
    EXPECT_EQ(state.statusMessage(), "2 neue Gesichter in 2 Bildern erfasst");
}
