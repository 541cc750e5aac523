/*
 * Checks how images get tags by comparing their embedding with one text embedding per concept.
 * AutoTaggingService fills its concept vectors from the text encoder and keeps them, classify
 * ranks them against one image vector, and batchAutoTagLibrary goes through the library's images,
 * adds missing tags to those with a stored embedding and reports progress. Where the concept
 * vectors are set by hand, the scores can be read off the numbers; one test runs the encoder
 * itself on a tiny model folder.
 */
#include "testing/TinySiglipFolder.hpp"

#include "testing/DatabaseTestSupport.hpp"
#include "services/embedding/AutoTaggingService.hpp"
#include "services/embedding/SigLIPService.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace orvalis;

namespace {

using Concepts = std::vector<std::pair<QString, std::vector<float>>>;

// A unit vector along axis `axis` of a `width`-dimensional space, tilted towards axis 0.
std::vector<float> unit(size_t width, size_t axis, float tilt = 0)
{
    std::vector<float> v(width, 0.0f);
    v[axis] = 1.0f;
    v[0] += tilt;
    // Axis 0 holds both the 1 and the tilt and must enter the length only once: the first term
    // covers it, and the second is added for the other axes. unit(4, 1) is {0, 1, 0, 0}.
    const float n = std::sqrt(v[axis] * v[axis] + (axis ? v[0] * v[0] : 0));
    for (float &x : v)
        x /= n;
    return v;
}

}  // namespace

TEST(AutoTagging, TheConceptTable)
{
    const auto &table = AutoTaggingService::defaultTaxonomy;
    // The row order matters beyond this test: equal scores are ranked by it, and the encoder test
    // below finds Hund at index 11.
    ASSERT_EQ(table.size(), 36u);
    EXPECT_STREQ(table[0].tag, "Landschaft");
    EXPECT_STREQ(table[0].prompt, "a scenic landscape photo");
    EXPECT_STREQ(table[13].tag, "Vögel");
    EXPECT_STREQ(table[15].prompt, "a portrait photo of a person close-up");
    EXPECT_STREQ(table[22].tag, "Brücke");
    EXPECT_STREQ(table[33].tag, "Schwarz-Weiß");
    EXPECT_STREQ(table[35].tag, "Luftaufnahme");
    EXPECT_STREQ(table[35].prompt, "aerial drone photography viewed from above");
}

TEST(AutoTagging, ClassifyRanksAboveTheThresholdWithTiesInTableOrder)
{
    SigLIPService encoder;
    AutoTaggingService service(encoder);
    const std::vector<float> image{1, 0, 0, 0};
    EXPECT_TRUE(service.classify(image, -2, 3).isEmpty());

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The image lies along the first axis, so a score is the concept's first component: B 0.9, E
    // 0.7, A and C 0.5, D -1. It is a plain dot product; a cosine would put E, which points
    // exactly along the axis, before B. A vector of another length and a score that is not a
    // number drop out.
    service.setConceptVectorsForTesting(Concepts{
        {"A", {0.5f, 0.5f, 0, 0}},
        {"B", {0.9f, 0.1f, 0, 0}},
        {"Short", {1, 0, 0}},
        {"C", {0.5f, 0, 0.5f, 0}},
        {"D", {-1, 0, 0, 0}},
        {"NaN", {nan, 0, 0, 0}},
        {"E", {0.7f, 0, 0, 0}},
    });
    EXPECT_EQ(service.classify(image, 2, 3), QStringList());
    EXPECT_EQ(service.classify(image, -2, 3), (QStringList{"B", "E", "A"}));
    EXPECT_EQ(service.classify(image, -2, 10), (QStringList{"B", "E", "A", "C", "D"}));
    // A score equal to the threshold still counts: A with exactly 0.5 stays here and goes at 0.6.
    EXPECT_EQ(service.classify(image, 0.5f, 3), (QStringList{"B", "E", "A"}));
    EXPECT_EQ(service.classify(image, 0.6f, 3), (QStringList{"B", "E"}));
    // A limit of zero or less gives no tags, as does an image vector of the wrong length, here an
    // empty one.
    EXPECT_EQ(service.classify(image, -2, 0), QStringList());
    EXPECT_EQ(service.classify(image, -2, -1), QStringList());
    EXPECT_EQ(service.classify({}, -2, 3), QStringList());
}

TEST(AutoTagging, ConceptVectorsComeFromTheTextEncoder)
{
    SigLIPService encoder;
    AutoTaggingService service(encoder);

    // Without a model nothing is cached, and the next call tries again.
    test::TempLibrary empty;
    service.ensureConceptVectors(empty.path());
    EXPECT_TRUE(service.cachedConceptVectors().empty());

    test::TinySiglipFolder models;
    service.ensureConceptVectors(models.modelsDir());
    const auto cached = service.cachedConceptVectors();
    ASSERT_EQ(cached.size(), 36u);
    for (size_t i = 0; i < cached.size(); ++i)
        EXPECT_EQ(cached[i].first, QString::fromUtf8(AutoTaggingService::defaultTaxonomy[i].tag));
    // Waits for the encoder. The prompt has to be the one in table row 11, or the two vectors
    // would differ.
    const auto dog = encoder.encodeText(QStringLiteral("a dog or puppy pet"), models.modelsDir()).result();
    ASSERT_TRUE(dog.has_value());
    EXPECT_EQ(cached[11].second, dog->vector);

    // An image vector equal to a concept's vector ranks that concept first.
    EXPECT_EQ(service.classify(dog->vector, -2, 3).value(0), QStringLiteral("Hund"));

    // The cache stays once filled.
    service.ensureConceptVectors(empty.path());
    EXPECT_EQ(service.cachedConceptVectors().size(), 36u);
}

// A library with four concepts, each along its own axis: component 1 of an image vector is its
// score for Landschaft, 2 for Berge, 3 for Meer and 0 for Hund.
class LibraryTagging : public test::DatabaseTest {
protected:
    LibraryTagging() : service(encoder)
    {
        service.setConceptVectorsForTesting(Concepts{
            {"Landschaft", unit(4, 1)},
            {"Berge", unit(4, 2)},
            {"Meer", unit(4, 3)},
            {"Hund", unit(4, 0)},
        });
    }
    int64_t addImage(const QString &tags = QString())
    {
        ImageRecord record = test::makeImage(QStringLiteral("bild_%1.jpg").arg(++counter));
        if (!tags.isNull()) {
            record.tags = tags;
            record.normalizedTags = tags.toLower();
        }
        return insert(record);
    }
    void addVector(int64_t id, std::vector<float> vector)
    {
        db.saveEmbedding(EmbeddingRecord{id, std::move(vector), EmbeddingRecord::standardKind(), std::nullopt});
    }
    AutoTaggingService::BatchResult run(std::vector<std::pair<float, QString>> *progress = nullptr)
    {
        return service.batchAutoTagLibrary(db, library.path(), 0.23f, [progress](float fraction, const QString &text) {
            if (progress)
                progress->emplace_back(fraction, text);
        });
    }
    QString tagsOf(int64_t id) { return db.fetchImage(id)->tags.value_or(QString()); }

    SigLIPService encoder;
    AutoTaggingService service;
    int counter = 0;
};

TEST_F(LibraryTagging, AddsOnlyNewTagsAndCountsOnlyWrittenOnes)
{
    // Scores 0.6 for "Landschaft", "Berge" and "Meer"; "Hund" (0.0) stays under the threshold.
    const std::vector<float> mixed{0.0f, 0.6f, 0.6f, 0.529150262f};
    // The vector has unit length, as 0.36 + 0.36 + 0.28 = 1. Its last component gives Meer about
    // 0.53, ranked third and well above 0.23.
    const int64_t known = addImage(QStringLiteral("lAndschaft"));
    addVector(known, mixed);
    const int64_t fresh = addImage();
    addVector(fresh, mixed);
    const int64_t refused = addImage();
    addVector(refused, mixed);
    const int64_t noVector = addImage();
    // The trigger refuses the tag update of this one image, so its write fails while the others go
    // through.
    db.execute("CREATE TRIGGER refuse_tags BEFORE UPDATE OF tags ON images WHEN NEW.id = " + std::to_string(refused) +
               " BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    std::vector<std::pair<float, QString>> progress;
    const auto result = run(&progress);
    // Two images and five tags: known gains Berge and Meer, since its own spelling of Landschaft
    // matches regardless of case and is kept, and fresh gains all three. The refused write counts
    // for nothing.
    EXPECT_EQ(result, (AutoTaggingService::BatchResult{2, 5}));
    EXPECT_EQ(tagsOf(known), QStringLiteral("lAndschaft, Berge, Meer"));
    EXPECT_EQ(tagsOf(fresh), QStringLiteral("Landschaft, Berge, Meer"));
    EXPECT_EQ(tagsOf(refused), QString());
    EXPECT_EQ(tagsOf(noVector), QString());
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress.back(),
              (std::pair<float, QString>{1.0f, QStringLiteral("4 von 4 Bildern klassifiziert (5 Tags)...")}));
}

TEST_F(LibraryTagging, ProgressAfterEveryTwentiethImageAndTheLast)
{
    for (int i = 0; i < 45; ++i)
        addImage();
    std::vector<std::pair<float, QString>> progress;
    EXPECT_EQ(run(&progress), AutoTaggingService::BatchResult{});
    // Reports come after images 1, 21, 41 and the last, 45. Images without a vector move the count
    // on as well, while the tags stay at 0.
    const std::vector<std::pair<float, QString>> expected{
        {1.0f / 45, QStringLiteral("1 von 45 Bildern klassifiziert (0 Tags)...")},
        {21.0f / 45, QStringLiteral("21 von 45 Bildern klassifiziert (0 Tags)...")},
        {41.0f / 45, QStringLiteral("41 von 45 Bildern klassifiziert (0 Tags)...")},
        {1.0f, QStringLiteral("45 von 45 Bildern klassifiziert (0 Tags)...")},
    };
    EXPECT_EQ(progress, expected);
}

TEST_F(LibraryTagging, NothingToDoCallsNoProgress)
{
    std::vector<std::pair<float, QString>> progress;
    EXPECT_EQ(run(&progress), AutoTaggingService::BatchResult{});
    EXPECT_TRUE(progress.empty());

    // No concept vector could be made (no model in the library): nothing is read.
    addVector(addImage(), unit(4, 1));
    // This service has no vectors set by hand, and the library holds no model to make them from.
    AutoTaggingService withoutModel(encoder);
    EXPECT_EQ(withoutModel.batchAutoTagLibrary(db, library.path(), 0.23f,
                                               [&](float, const QString &) { progress.emplace_back(); }),
              AutoTaggingService::BatchResult{});
    EXPECT_TRUE(progress.empty());

    // A closed database reads as an empty library.
    db.close();
    EXPECT_EQ(run(&progress), AutoTaggingService::BatchResult{});
    EXPECT_TRUE(progress.empty());
}

TEST_F(LibraryTagging, StopsBeforeTheFirstWriteOnceTheLibraryIsNoLongerCurrent)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(addImage());
        addVector(ids.back(), unit(4, 1));
    }
    int asked = 0;
    // The last argument is asked before each write: the first answer is yes, the second no. One
    // image is tagged, and the run ends without asking for the third.
    const auto result = service.batchAutoTagLibrary(db, library.path(), 0.23f, {}, [&asked] { return ++asked < 2; });
    EXPECT_EQ(result, (AutoTaggingService::BatchResult{1, 1}));
    EXPECT_EQ(asked, 2);
    const auto tagged = std::count_if(ids.begin(), ids.end(), [this](int64_t id) { return !tagsOf(id).isEmpty(); });
    EXPECT_EQ(tagged, 1) << "only the write allowed before the library changed";
}
