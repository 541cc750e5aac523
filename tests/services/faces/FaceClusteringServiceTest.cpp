// Face vectors and the grouping, over a real library with an extractor that reads a vector
// from the face's colour, and synthetic vectors for the grouping rules.

#include "services/faces/FaceClusteringService.hpp"
#include "services/faces/FaceFeatureExtractor.hpp"

#include "testing/DatabaseTestSupport.hpp"
#include "testing/ImageFixtures.hpp"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Vectors are stored and looked up under a revision, so the tests must use the one the service
// itself works with.
constexpr int kRevision = FaceClusteringService::featureRevision;

// The colour at the face's centre as a vector; nothing for a black face.
class ColourExtractor : public FaceFeatureExtractor {
public:
    // Returns the reason why the extractor can't work, or nothing when it is ready.
    std::optional<QString> prepare(const QString &) override
    {
        if (available)
            return std::nullopt;
        return QStringLiteral("Gesichtsmodell fehlt");
    }
    // The face rectangle is in the pixels of the cut-out, not of the whole picture. The vector is
    // returned at its raw length; scaling it to length 1 is left to the service.
    std::optional<std::vector<float>> extract(const QImage &cutOut, const QRect &face) const override
    {
        const QColor c = cutOut.pixelColor(face.center());
        if (c.red() + c.green() + c.blue() == 0)
            return std::nullopt;
        return std::vector<float>{float(c.red()), float(c.green()), float(c.blue())};
    }
    bool available = true;
};

// The box is given as left, top, width and height in fractions of the picture. The leading ids
// stay 0, as the real ones are known only once the face is stored.
FaceRecord faceBox(double x, double y, double w, double h, std::optional<double> quality = 0.9,
                   std::optional<QString> name = std::nullopt)
{
    return FaceRecord{0, 0, x, y, w, h, quality, std::move(name), std::nullopt};
}

class FaceLibraryTest : public DatabaseTest {
protected:
    // The test keeps its own pointer to the extractor that the service uses, so it can switch
    // availability while the service lives.
    FaceLibraryTest() : extractor(std::make_shared<ColourExtractor>()), service(extractor) {}

    QString relative(const QString &name) const { return QStringLiteral("data/imported/2024/01/01/") + name; }

    // A picture of one colour with the faces given, stored with its faces.
    int64_t addPicture(const QString &name, QColor colour, const std::vector<FaceRecord> &faces,
                       QSize size = {400, 400})
    {
        QDir().mkpath(library.file(QStringLiteral("data/imported/2024/01/01")));
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        // A video gets a database row and faces but no file on disk, so a result for it can't come
        // from decoding.
        if (!name.endsWith(QStringLiteral(".mov"))) {
            // PNG is lossless, so the extractor reads exactly the colour given here.
            EXPECT_TRUE(image.save(library.file(relative(name)), "PNG"));
        }
        const int64_t id = insert(makeImage(relative(name)));
        db.saveFaces(id, faces);
        return id;
    }
    // Two rows of five boxes that don't overlap. On 400 pixels a box is 40 wide and its cut-out
    // 60, well above the size limit. Twenty such pictures hold 200 faces, exactly one batch.
    std::vector<FaceRecord> tenFaces() const
    {
        std::vector<FaceRecord> faces;
        for (int i = 0; i < 10; ++i)
            faces.push_back(faceBox(0.05 + 0.2 * (i % 5), 0.1 + 0.5 * (i / 5), 0.1, 0.1));
        return faces;
    }
    // Counts empty vectors too. An empty one marks a face that was tried and has a lasting reason
    // for having no vector.
    int storedRows() { return value("SELECT COUNT(*) FROM face_embeddings;").toInt(); }
    int emptyRows() { return value("SELECT COUNT(*) FROM face_embeddings WHERE length(vec) = 0;").toInt(); }
    // Returns the number of real vectors stored; empty ones don't count. The progress reports are
    // collected only if the caller passes a list.
    int run(std::vector<std::pair<int64_t, int64_t>> *reports = nullptr)
    {
        return service.computeMissingEmbeddings(db, library.path(), [&](int64_t done, int64_t total) {
            if (reports)
                reports->emplace_back(done, total);
        });
    }

    // Must stay declared before the service: members are initialised in this order, and the
    // service is built from this pointer.
    std::shared_ptr<ColourExtractor> extractor;
    FaceClusteringService service;
};

}  // namespace

TEST(FaceVectors, CutOutRectangles)
{
    struct Case {
        FaceRecord face;
        QSize picture;
        std::optional<QRect> expected;
    };
    const double nan = std::nan("");
    // The cut-out is a square around the face's centre with 1.5 times the longer side, clipped to
    // the picture. In the first case the face is 100 x 80 pixels around (500, 400), so the side is
    // 150 and the corner (425, 325). In the second the side is 300 around (100, 100), and clipping
    // leaves 250 x 250.
    const Case cases[] = {
        {faceBox(0.45, 0.45, 0.1, 0.1), {1000, 800}, QRect(425, 325, 150, 150)},
        {faceBox(0, 0, 0.2, 0.2), {1000, 1000}, QRect(0, 0, 250, 250)},
        {faceBox(0.493, 0.493, 0.014, 0.014), {1000, 1000}, std::nullopt},  // 14 px: 21, at most 22
        {faceBox(0.492, 0.492, 0.016, 0.016), {1000, 1000}, QRect(488, 488, 24, 24)},
        {faceBox(1.2, 0.5, 0.1, 0.1), {1000, 1000}, std::nullopt},    // wholly right of the picture
        {faceBox(-0.5, -0.5, 0.1, 0.1), {1000, 1000}, std::nullopt},  // wholly above and left
        {faceBox(nan, 0.5, 0.1, 0.1), {1000, 1000}, std::nullopt},
        {faceBox(0.5, 0.5, 0.1, 0.1), {0, 0}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(FaceClusteringService::cutOutRect(c.face, c.picture), c.expected)
            << c.face.boxX << "," << c.face.boxY << " " << c.face.boxW;
}

TEST(FaceVectors, Normalized)
{
    // Without a usable length there is no direction to compare, so empty, zero and NaN vectors
    // give nothing instead of a division by zero or a NaN that would spread into the similarities.
    EXPECT_FALSE(FaceClusteringService::normalized(std::vector<float>{}));
    EXPECT_FALSE(FaceClusteringService::normalized(std::vector<float>{0, 0, 0}));
    EXPECT_FALSE(FaceClusteringService::normalized(std::vector<float>{NAN, 1}));
    // The length is 5, so 3 and 4 become 0.6 and 0.8.
    const auto v = FaceClusteringService::normalized(std::vector<float>{3, 4});
    ASSERT_TRUE(v);
    EXPECT_FLOAT_EQ((*v)[0], 0.6f);
    EXPECT_FLOAT_EQ((*v)[1], 0.8f);
}

TEST_F(FaceLibraryTest, NothingMissingOrClosedReportsNothing)
{
    std::vector<std::pair<int64_t, int64_t>> reports;
    // With nothing to do there isn't even a starting report of 0 of 0.
    EXPECT_EQ(run(&reports), 0);
    addPicture(QStringLiteral("a.png"), Qt::red, {faceBox(0.4, 0.4, 0.2, 0.2)});
    // One face is waiting now, so the 0 below comes from the closed database and not from an empty
    // list.
    db.close();
    EXPECT_EQ(run(&reports), 0);
    EXPECT_TRUE(reports.empty());
}

TEST_F(FaceLibraryTest, ComputesInBatchesOfTwoHundred)
{
    for (int i = 0; i < 45; ++i)
        addPicture(QStringLiteral("p%1.png").arg(i), QColor(10 + i, 100, 200), tenFaces());
    std::vector<std::pair<int64_t, int64_t>> reports;
    EXPECT_EQ(run(&reports), 450);
    // The first report comes before any work and carries the total. Then one follows per batch:
    // 200, 200 and the remaining 50.
    EXPECT_EQ(reports, (std::vector<std::pair<int64_t, int64_t>>{{0, 450}, {200, 450}, {400, 450}, {450, 450}}));
    EXPECT_EQ(storedRows(), 450);
    EXPECT_EQ(emptyRows(), 0);
    const auto stored = db.fetchFaceEmbeddings(kRevision);
    ASSERT_EQ(stored.size(), 450u);
    float length = 0;
    for (float v : stored[0].vector)
        length += v * v;
    // The extractor delivers colours such as (10, 100, 200), so a length of 1 shows that the
    // service normalizes before it stores.
    EXPECT_NEAR(length, 1.0f, 1e-5f);
    // A second run finds nothing missing, as the vectors were stored under the current revision.
    EXPECT_EQ(run(), 0);
}

TEST_F(FaceLibraryTest, StoresEmptyVectorsOnlyForLastingOutcomes)
{
    // A face too small for a cut-out, a black face (the extractor finds nothing), a video.
    addPicture(QStringLiteral("small.png"), Qt::red, {faceBox(0.493, 0.493, 0.014, 0.014)}, {1000, 1000});
    addPicture(QStringLiteral("black.png"), Qt::black, {faceBox(0.4, 0.4, 0.2, 0.2)});
    addPicture(QStringLiteral("clip.mov"), Qt::red, {faceBox(0.4, 0.4, 0.2, 0.2)});
    // Passing failures: an unreadable picture and a missing one.
    addPicture(QStringLiteral("broken.png"), Qt::red, {faceBox(0.4, 0.4, 0.2, 0.2), faceBox(0.05, 0.05, 0.2, 0.2)});
    writeAll(library.file(relative(QStringLiteral("broken.png"))), "not a picture");
    addPicture(QStringLiteral("gone.png"), Qt::green, {faceBox(0.4, 0.4, 0.2, 0.2)});
    QFile::remove(library.file(relative(QStringLiteral("gone.png"))));
    addPicture(QStringLiteral("good.png"), Qt::blue, {faceBox(0.4, 0.4, 0.2, 0.2)});

    std::vector<std::pair<int64_t, int64_t>> reports;
    // Seven faces in all: good.png yields the one real vector, the small face, the black face and
    // the video get empty ones, and the three in broken.png and gone.png get no row, so they are
    // still counted as missing.
    EXPECT_EQ(run(&reports), 1);
    EXPECT_EQ(storedRows(), 4);
    EXPECT_EQ(emptyRows(), 3);
    EXPECT_EQ(db.countFacesWithoutEmbedding(kRevision), 3);
    EXPECT_EQ(reports.front(), (std::pair<int64_t, int64_t>{0, 7}));
    // Progress counts faces dealt with, not vectors gained, so it reaches the total despite the
    // failures.
    EXPECT_EQ(reports.back(), (std::pair<int64_t, int64_t>{7, 7}));

    // Once the file is back, the next run picks its face up again. An empty vector stored for it
    // earlier would have shut it out for good. The two faces of broken.png stay missing.
    QImage back(400, 400, QImage::Format_RGB32);
    back.fill(Qt::green);
    ASSERT_TRUE(back.save(library.file(relative(QStringLiteral("gone.png"))), "PNG"));
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(db.countFacesWithoutEmbedding(kRevision), 2);
}

TEST_F(FaceLibraryTest, PassingFailuresBeyondOneBatchStillEnd)
{
    for (int i = 0; i < 25; ++i)
        addPicture(QStringLiteral("gone%1.png").arg(i), Qt::red, tenFaces());
    for (int i = 0; i < 25; ++i)
        QFile::remove(library.file(relative(QStringLiteral("gone%1.png").arg(i))));
    // Added last, behind 250 faces that stay without a vector. A run that fetched the first 200
    // missing faces again and again would neither end nor reach this one.
    addPicture(QStringLiteral("zz.png"), Qt::blue, {faceBox(0.4, 0.4, 0.2, 0.2)});
    EXPECT_EQ(run(), 1);
    EXPECT_EQ(storedRows(), 1);
}

TEST_F(FaceLibraryTest, FailedStoreLeavesTheBatchUncounted)
{
    for (int i = 0; i < 25; ++i)
        addPicture(QStringLiteral("p%1.png").arg(i), QColor(10 + i, 100, 200), tenFaces());
    // Position 230 in the list of missing faces falls into the second batch, positions 200 to 399.
    const int64_t refused = db.fetchFacesWithoutEmbedding(kRevision, 1000).at(230).id;
    // A temporary trigger exists only on the connection that created it, so it has to be set
    // through the same database object that the service is given.
    db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON face_embeddings WHEN NEW.face_id = " +
               std::to_string(refused) + " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // One refused row takes its whole batch with it. The run also ends there: the first 200
    // vectors stay, and the last 50 faces are not stored either.
    EXPECT_EQ(run(), 200);
    EXPECT_EQ(storedRows(), 200);
}

TEST_F(FaceLibraryTest, WithoutTheModelNothingIsStored)
{
    addPicture(QStringLiteral("a.png"), Qt::red, {faceBox(0.4, 0.4, 0.2, 0.2)});
    extractor->available = false;
    // A missing model is no finding about the face. If empty vectors were stored here, the last
    // run of this test would have nothing left to compute.
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(storedRows(), 0);
    EXPECT_EQ(service.modelUnavailableReason(library.path()), QStringLiteral("Gesichtsmodell fehlt"));
    // Availability is asked for anew on later calls; an earlier refusal must not be remembered.
    extractor->available = true;
    EXPECT_FALSE(service.modelUnavailableReason(library.path()));
    EXPECT_EQ(run(), 1);
}

TEST_F(FaceLibraryTest, CancelledRunStopsAfterTheFirstReportOrBatch)
{
    for (int i = 0; i < 25; ++i)
        addPicture(QStringLiteral("p%1.png").arg(i), QColor(10 + i, 100, 200), tenFaces());
    // Counts how often the service asks whether to stop. The first question comes before any batch
    // is stored, the second after the first batch, so stopping there keeps its 200 vectors. The
    // empty progress callback must be accepted.
    int asked = 0;
    EXPECT_EQ(service.computeMissingEmbeddings(db, library.path(), {}, [&] { return ++asked >= 1; }), 0);
    EXPECT_EQ(storedRows(), 0);
    asked = 0;
    EXPECT_EQ(service.computeMissingEmbeddings(db, library.path(), {}, [&] { return ++asked >= 2; }), 200);
    EXPECT_EQ(storedRows(), 200);
}

// Grouping over stored synthetic vectors.

namespace {

// Needs a vector with a length above zero, as the result is dereferenced unchecked.
std::vector<float> unit(std::vector<float> v) { return *FaceClusteringService::normalized(v); }

// A unit vector at `cosine` to the axis `axis` of four, bent towards axis+1.
std::vector<float> near(int axis, float cosine)
{
    std::vector<float> v(4, 0.0f);
    v[size_t(axis)] = cosine;
    // Fills up the length to 1. The lower limit of 0 keeps a rounding error at cosine 1 from
    // giving the root of a negative number. The axis after the last one is the first.
    v[size_t((axis + 1) % 4)] = std::sqrt(std::max(0.0f, 1 - cosine * cosine));
    return v;
}

class GroupingTest : public FaceLibraryTest {
protected:
    // Each face on its own item; returns its id.
    int64_t addFace(const std::vector<float> &vector, std::optional<double> quality = 0.5,
                    std::optional<QString> name = std::nullopt)
    {
        // The counter gives every face a file name of its own, so no two faces share a picture.
        const int64_t image = insert(makeImage(relative(QStringLiteral("f%1.png").arg(++count))));
        db.saveFaces(image, {faceBox(0.4, 0.4, 0.2, 0.2, quality, std::move(name))});
        const int64_t id = db.fetchFaces(image).at(0).id;
        // With an empty argument the face is stored without any vector, so a test can add one
        // later.
        if (!vector.empty())
            db.saveFaceEmbeddings({{id, vector}}, kRevision);
        return id;
    }
    // The defaults join pairs from a cosine of 0.85 on and leave the cap on faces far above what
    // these tests add.
    std::vector<FaceClusteringService::Cluster> group(float threshold = 0.85f, int minSize = 2, int maxFaces = 6000)
    {
        return service.clusters(db, threshold, minSize, maxFaces);
    }
    int count = 0;
};

std::vector<int64_t> ids(const FaceClusteringService::Cluster &cluster)
{
    std::vector<int64_t> out;
    for (const FaceRecord &face : cluster.faces)
        out.push_back(face.id);
    return out;
}

}  // namespace

TEST_F(GroupingTest, IdsSortAsTextAndThresholdDecides)
{
    std::vector<int64_t> faces;
    // Twelve faces are added only to obtain the ids 9 and 12, whose order differs between numbers
    // and text. Just those two get vectors.
    for (int i = 0; i < 12; ++i)
        faces.push_back(addFace({}));
    ASSERT_EQ(faces[8], 9);
    ASSERT_EQ(faces[11], 12);
    db.saveFaceEmbeddings({{9, near(0, 1.0f)}, {12, near(0, 0.9f)}}, kRevision);
    // The cosine of the pair is exactly the threshold, which still joins them; at 0.91 they stay
    // apart.
    auto groups = group(0.9f);
    ASSERT_EQ(groups.size(), 1u);
    // As text, 12 comes before 9; sorted as numbers the id would begin with 9.
    EXPECT_EQ(groups[0].id, QStringLiteral("12-9"));
    // Cohesion is the mean cosine of the members to their common direction. That direction halves
    // the angle between the two, and the cosine of half the angle is the root of (1 + 0.9) / 2,
    // about 0.975.
    EXPECT_NEAR(groups[0].cohesion, std::sqrt((1 + 0.9f) / 2), 1e-5);
    EXPECT_TRUE(group(0.91f).empty());
    EXPECT_TRUE(group(0.5f, 3).empty());
}

TEST_F(GroupingTest, ChainsJoinThroughMutualNeighbours)
{
    // A–B and B–C at cos 0.9, A–C at about 0.62: one group of three.
    const float a = 0.0f, b = std::acos(0.9f), c = 2 * std::acos(0.9f);
    addFace({std::cos(a), std::sin(a), 0, 0});
    addFace({std::cos(b), std::sin(b), 0, 0});
    addFace({std::cos(c), std::sin(c), 0, 0});
    addFace({0, 0, 1, 0});  // alone
    // At the default threshold of 0.85 A and C are no neighbours; they meet only through B. The
    // lone face is at a right angle to the others and stays below the minimum size of two.
    const auto groups = group();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].faces.size(), 3u);
}

TEST(FaceGrouping, KeepsTenNeighboursAndPartitionsEveryIndex)
{
    // Index 0 has eleven candidates at cosines 0.941 … 0.901; they lie below 0.9 to each other
    // (0.941 · 0.937 < 0.9). Index 0 keeps its ten closest, so 11 is left alone although its
    // own only candidate is 0.
    std::vector<std::vector<float>> star{std::vector<float>(12, 0.0f)};
    star[0][0] = 1.0f;
    for (int i = 1; i <= 11; ++i) {
        std::vector<float> v(12, 0.0f);
        v[0] = 0.945f - 0.004f * float(i);
        // Completes the vector to length 1 on an axis of its own, so two points of the star have
        // only the product of their first components as cosine.
        v[size_t(i)] = std::sqrt(1 - v[0] * v[0]);
        star.push_back(v);
    }
    auto components = FaceClusteringService::mutualNeighborComponents(star, 12, 0.9f, 10);
    // The order of the sets is not part of the contract, so they are sorted. The indices inside a
    // set are compared as returned and must be ascending.
    std::sort(components.begin(), components.end());
    std::vector<int> first(11);
    std::iota(first.begin(), first.end(), 0);
    EXPECT_EQ(components, (std::vector<std::vector<int>>{first, {11}}));
    // With room for eleven neighbours everything joins.
    EXPECT_EQ(FaceClusteringService::mutualNeighborComponents(star, 12, 0.9f, 11).size(), 1u);
    // Below the threshold every index is its own set; fewer than two vectors give none.
    EXPECT_EQ(FaceClusteringService::mutualNeighborComponents(star, 12, 0.95f, 10).size(), 12u);
    EXPECT_TRUE(FaceClusteringService::mutualNeighborComponents({unit({1, 0})}, 2, 0.5f, 10).empty());
    // The similarity map applies before the threshold.
    EXPECT_EQ(
        FaceClusteringService::mutualNeighborComponents(star, 12, 0.9f, 11, [](float s) { return s - 0.5f; }).size(),
        12u);
}

TEST_F(GroupingTest, SuggestsTheClosestPersonAboveTheFloor)
{
    struct Case {
        float threshold;
        float personCosine;
        bool suggested;
    };
    // Floor: threshold − 0.04, at least 0.5.
    const Case cases[] = {{0.85f, 0.80f, false}, {0.85f, 0.83f, true},  {0.70f, 0.65f, false},
                          {0.70f, 0.67f, true},  {0.54f, 0.49f, false}, {0.54f, 0.51f, true}};
    for (const Case &c : cases) {
        // Starts each case without the faces of the one before, which would otherwise join the
        // group or offer another person.
        db.execute("DELETE FROM faces;");
        addFace(near(0, 1.0f));
        addFace(near(0, 1.0f));
        // The named face serves only as a reference for suggestions. The blanks around its name
        // must be gone in the result.
        addFace(near(0, c.personCosine), 0.9, QStringLiteral("  Anna\t"));
        const auto groups = group(c.threshold);
        // The two unnamed vectors are identical, so they form a group at every threshold used
        // here.
        ASSERT_EQ(groups.size(), 1u) << c.threshold;
        EXPECT_EQ(groups[0].faces.size(), 2u) << "named faces never join a group";
        // With 0.85 the floor is 0.81, so 0.80 fails and 0.83 passes. With 0.70 it is 0.66, and
        // with 0.54 it is 0.50. A suggestion can thus be weaker than the similarity needed to join
        // a group.
        EXPECT_EQ(groups[0].suggestedName.has_value(), c.suggested) << c.threshold << " " << c.personCosine;
        EXPECT_EQ(groups[0].suggestionScore.has_value(), c.suggested);
        if (c.suggested) {
            EXPECT_EQ(*groups[0].suggestedName, QStringLiteral("Anna"));
            // Both members lie on the axis, so the group's direction is the axis and the score
            // equals the person's cosine.
            EXPECT_NEAR(*groups[0].suggestionScore, c.personCosine, 1e-5);
        }
    }
}

TEST_F(GroupingTest, RejectedPersonsAreNeverSuggested)
{
    const int64_t first = addFace(near(0, 1.0f));
    addFace(near(0, 1.0f));
    addFace(near(0, 0.99f), 0.9, QStringLiteral("Anna"));
    addFace(near(0, 0.95f), 0.9, QStringLiteral("Bert"));
    addFace(near(0, 0.95f), 0.9, QStringLiteral("bert"));  // another person: case counts
    // Only one of the two members rejects the person, and in lower case. That is enough to bar
    // Anna for the whole group, although she is closest with 0.99.
    runRaw(path(),
           "INSERT INTO face_person_rejections (face_id, person_name) VALUES (" + std::to_string(first) + ", 'anna');");
    auto groups = group();
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_TRUE(groups[0].suggestedName);
    // Both remaining persons have the same cosine of 0.95, so either may win.
    EXPECT_TRUE(*groups[0].suggestedName == QStringLiteral("Bert") ||
                *groups[0].suggestedName == QStringLiteral("bert"));
    // Rejections ignore case although persons don't: one entry bars both Bert and bert. Nobody is
    // left, so the group remains but has no suggestion.
    runRaw(path(),
           "INSERT INTO face_person_rejections (face_id, person_name) VALUES (" + std::to_string(first) + ", 'bert');");
    groups = group();
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_FALSE(groups[0].suggestedName);
}

TEST_F(GroupingTest, OrdersGroupsAndFaces)
{
    // Five on axis 0; three tight on axis 1; three looser on axis 2; one face with no quality.
    for (int i = 0; i < 5; ++i)
        addFace(near(0, 1.0f - 0.01f * float(i)), 0.1 * (i + 1));
    // This face lies right on the axis but has no quality value, so its place at the end can't
    // come from a poor similarity.
    const int64_t noQuality = addFace(near(1, 1.0f), std::nullopt);
    addFace(near(1, 0.99f), 0.2);
    addFace(near(1, 0.995f), 0.3);
    // The loosest pair here has a cosine of 0.9, above the threshold of 0.85, so the three still
    // form one group.
    for (float c : {1.0f, 0.95f, 0.9f})
        addFace(near(2, c));
    const auto groups = group(0.85f);
    ASSERT_EQ(groups.size(), 3u);
    // The larger group comes first; the two groups of three are then ordered by cohesion, the
    // tighter one ahead.
    EXPECT_EQ(groups[0].faces.size(), 5u);
    // Inside a group the best quality leads. The fifth face has 0.1 · 5 = 0.5, although it was
    // added last and lies farthest from the axis.
    EXPECT_DOUBLE_EQ(*groups[0].faces.front().quality, 0.5);
    EXPECT_GT(groups[1].cohesion, groups[2].cohesion);
    // A missing quality ranks below any given one, here below 0.2.
    EXPECT_EQ(ids(groups[1]).back(), noQuality);
}

TEST_F(GroupingTest, OnlyTheBestFacesTakePartUpToTheCap)
{
    addFace(near(0, 1.0f), 0.9);
    addFace(near(0, 1.0f), 0.8);
    // All three vectors are identical, so only the cap can keep this face out.
    const int64_t weak = addFace(near(0, 1.0f), 0.1);
    auto groups = group(0.85f, 2, 2);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].faces.size(), 2u);
    const std::vector<int64_t> members = ids(groups[0]);
    EXPECT_EQ(std::count(members.begin(), members.end(), weak), 0);
    // A cap of one leaves a single face, which can't reach the minimum size of two.
    EXPECT_TRUE(group(0.85f, 2, 1).empty());
    EXPECT_EQ(group(0.85f, 2, 3).at(0).faces.size(), 3u);
}

TEST_F(GroupingTest, NoVectorsOrClosedGiveNoGroups)
{
    EXPECT_TRUE(group().empty());
    addFace(near(0, 1.0f));
    // Vectors of different lengths can't be compared. After this one is dropped a single face
    // remains, too few for a group.
    addFace({1, 0});  // another length: dropped
    EXPECT_TRUE(group().empty());
    // Now two usable vectors exist and form a group, so the dropped one doesn't hinder the rest.
    addFace(near(0, 1.0f));
    EXPECT_EQ(group().size(), 1u);
    // The vectors are still stored, but a closed database gives an empty result and no exception.
    db.close();
    EXPECT_TRUE(group().empty());
}
