/*
 * Tests how image vectors are stored, listed and streamed into the search index. Rows are saved
 * through saveEmbedding() and read back as a list, singly or as raw blobs handed to a callback;
 * setBlob() puts chosen bytes straight into a row. The streaming load is held against the plain
 * list followed by a load, since both must build the same index. A vector read that fails must
 * throw and not pass for a short list.
 */
#include "testing/DatabaseTestSupport.hpp"

#include "services/embedding/VectorIndexLoader.hpp"
#include "services/embedding/VectorSearchEngine.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <set>

using namespace orvalis;
using namespace orvalis::test;

namespace {

const QString kKind = EmbeddingRecord::standardKind();

// A ramp that starts at the seed, so different seeds give different vectors and a mixed-up row
// shows.
std::vector<float> values(size_t n, float seed)
{
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = seed + float(i) * 0.001f;
    return v;
}

class EmbeddingStoreTest : public DatabaseTest {
protected:
    // Two hex digits make one byte. The update goes by image alone, so it overwrites the vectors
    // of all kinds that the image has.
    void setBlob(int64_t id, const std::string &hex)
    {
        db.execute("UPDATE embeddings SET vec = X'" + hex + "' WHERE image_id = " + std::to_string(id) + ";");
    }
};

}  // namespace

TEST_F(EmbeddingStoreTest, SaveReplacesAndKindsLiveSideBySide)
{
    const int64_t id = insert(makeImage(QStringLiteral("data/a.jpg")));
    db.saveEmbedding({id, values(1152, 0.5f), kKind, QStringLiteral("1999-01-01 00:00:00")});
    // A known old time, so that the second save must be seen to replace it.
    db.execute("UPDATE embeddings SET created_at = '2000-01-01 00:00:00';");
    std::vector<float> second = values(1152, -0.25f);
    second[7] = -0.0f;
    db.saveEmbedding({id, second, kKind, std::nullopt});
    db.saveEmbedding({id, {1.0f, 2.0f}, QStringLiteral("other-kind"), std::nullopt});
    // The second save replaced the first; only the new kind added a row.
    EXPECT_EQ(value("SELECT count(*) FROM embeddings WHERE image_id = " + std::to_string(id) + ";"), "2");
    EXPECT_EQ(value("SELECT length(vec) FROM embeddings WHERE kind = '" + kKind.toStdString() + "';"), "4608");
    EXPECT_EQ(value("SELECT hex(vec) FROM embeddings WHERE kind = 'other-kind';"), "0000803F00000040");

    const auto all = db.fetchAllEmbeddings(kKind);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].imageId, id);
    EXPECT_EQ(all[0].kind, kKind);
    EXPECT_NE(all[0].createdAt, QStringLiteral("2000-01-01 00:00:00"));
    EXPECT_EQ(all[0].toData(), EmbeddingRecord({id, second, kKind, {}}).toData());  // bit for bit, -0 included
    const auto one = db.fetchEmbedding(id, QStringLiteral("other-kind"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->vector, (std::vector<float>{1.0f, 2.0f}));
    EXPECT_FALSE(db.fetchEmbedding(id + 1, kKind));

    // No image has this id. The save must fail and leave the stored rows alone.
    EXPECT_EQ(errorKindOf([&] {
                  db.saveEmbedding({id + 100, {1.0f}, kKind, {}});
              }),
              DatabaseError::Kind::executionFailed);
    EXPECT_EQ(db.fetchAllEmbeddings(kKind).size(), 1u);
}

TEST_F(EmbeddingStoreTest, BlobsThatAreNoVectorAreSkipped)
{
    const int64_t odd = insert(makeImage(QStringLiteral("data/odd.jpg")));
    const int64_t single = insert(makeImage(QStringLiteral("data/single.jpg")));
    const int64_t empty = insert(makeImage(QStringLiteral("data/empty.jpg")));
    for (int64_t id : {odd, single, empty})
        db.saveEmbedding({id, values(4, 1.0f), kKind, {}});
    // 4610 is not a multiple of four, so these bytes are no vector, while 0000C03F is 1.5 in
    // little-endian order. The empty blob would decode to an empty vector, but the store leaves it
    // out as well.
    setBlob(odd, std::string(4610 * 2, 'A'));
    setBlob(single, "0000C03F");
    setBlob(empty, "");
    const auto all = db.fetchAllEmbeddings(kKind);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].imageId, single);
    EXPECT_EQ(all[0].vector, std::vector<float>{1.5f});
    EXPECT_FALSE(db.fetchEmbedding(odd, kKind));
    EXPECT_FALSE(db.fetchEmbedding(empty, kKind));
    EXPECT_TRUE(db.fetchEmbedding(single, kKind));
}

TEST_F(EmbeddingStoreTest, ItemsWithoutVectorsAndClosedDatabase)
{
    const int64_t withVector = insert(makeImage(QStringLiteral("data/a.jpg")));
    const int64_t trashedWithVector = insert(makeImage(QStringLiteral("data/b.jpg")));
    const int64_t trashedWithout = insert(makeImage(QStringLiteral("data/c.jpg")));
    const int64_t video = insert(makeImage(QStringLiteral("data/d.mov")));
    const int64_t plain = insert(makeImage(QStringLiteral("data/e.jpg")));
    db.saveEmbedding({withVector, values(8, 1), kKind, {}});
    db.saveEmbedding({trashedWithVector, values(8, 2), kKind, {}});
    db.saveEmbedding({plain, values(8, 3), QStringLiteral("other-kind"), {}});
    db.execute("UPDATE images SET trashed_at = CURRENT_TIMESTAMP WHERE id IN (" + std::to_string(trashedWithVector) +
               "," + std::to_string(trashedWithout) + ");");

    EXPECT_EQ(db.fetchAllEmbeddings(kKind).size(), 2u);  // the trashed item's vector too
    // The video counts as lacking a vector, and so does the last image, whose vector is of another
    // kind. Trashed items are not listed.
    EXPECT_EQ(db.fetchImageIdsWithoutEmbeddings(kKind), (std::vector<int64_t>{video, plain}));
    EXPECT_EQ(db.countImagesWithoutEmbeddings(kKind), 2);

    db.close();
    // On a closed database these two report nothing to do, while reading or saving vectors throws.
    EXPECT_TRUE(db.fetchImageIdsWithoutEmbeddings(kKind).empty());
    EXPECT_EQ(db.countImagesWithoutEmbeddings(kKind), 0);
    EXPECT_EQ(errorKindOf([&] {
                  db.saveEmbedding({withVector, {1.0f}, kKind, {}});
              }),
              DatabaseError::Kind::connectionFailed);
    EXPECT_EQ(errorKindOf([&] { db.fetchAllEmbeddings(kKind); }), DatabaseError::Kind::connectionFailed);
    EXPECT_EQ(errorKindOf([&] { db.fetchEmbedding(withVector, kKind); }), DatabaseError::Kind::connectionFailed);
}

TEST_F(EmbeddingStoreTest, FailingReadIsAnErrorNotAShortList)
{
    for (int i = 0; i < 200; ++i)
        db.saveEmbedding({insert(makeImage(QStringLiteral("data/x%1.jpg").arg(i))), values(1152, float(i)), kKind, {}});
    // Shows that the read succeeds without the interrupt, so the error below comes from it.
    ASSERT_EQ(db.fetchAllEmbeddings(kKind).size(), 200u);
    db.interruptStepsForTesting(1000);
    EXPECT_EQ(errorKindOf([&] { db.fetchAllEmbeddings(kKind); }), DatabaseError::Kind::executionFailed);
    EXPECT_TRUE(db.fetchImageIdsWithoutEmbeddings(kKind).empty());
    db.interruptStepsForTesting(0);
}

// The vector index's long read runs on a connection of its own: other statements, writes too,
// go on while it runs, and it reads what was committed when it started.
TEST_F(EmbeddingStoreTest, BlobReadLetsOtherStatementsRunMeanwhile)
{
    std::vector<int64_t> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(insert(makeImage(QStringLiteral("data/r%1.jpg").arg(i))));
        db.saveEmbedding({ids.back(), values(8, float(i)), kKind, {}});
    }
    // Has no vector when the read starts; the one saved meanwhile must not turn up in it.
    const int64_t later = insert(makeImage(QStringLiteral("data/spaet.jpg")));
    std::set<int64_t> visited;
    std::future_status meanwhile = std::future_status::timeout;
    db.forEachEmbeddingBlob(kKind, [&](int64_t id, std::span<const std::byte>) {
        // Runs in the first callback only, while the read is still open. The save and the count go
        // to a second thread, since this one is busy inside the read.
        if (visited.empty()) {
            auto others = std::async(std::launch::async, [&] {
                db.saveEmbedding({later, values(8, 9), kKind, {}});
                return db.countImages(SearchFilter{});
            });
            meanwhile = others.wait_for(std::chrono::seconds(5));
            if (meanwhile == std::future_status::ready) {
                // The three images with vectors and the later one.
                EXPECT_EQ(others.get(), 4);
            }
        }
        visited.insert(id);
    });
    EXPECT_EQ(meanwhile, std::future_status::ready) << "the statements waited for the read";
    EXPECT_EQ(visited, std::set<int64_t>(ids.begin(), ids.end()));
    db.saveEmbedding({later, values(8, 9), QStringLiteral("other-kind"), {}});
    // Three from the loop, and two of different kinds for the later image.
    EXPECT_EQ(db.countEmbeddingRows(), 5);

    db.close();
    EXPECT_EQ(errorKindOf([&] { db.forEachEmbeddingBlob(kKind, [](int64_t, std::span<const std::byte>) {}); }),
              DatabaseError::Kind::connectionFailed);
    EXPECT_EQ(errorKindOf([&] { db.countEmbeddingRows(); }), DatabaseError::Kind::connectionFailed);
}

TEST_F(EmbeddingStoreTest, StreamingLoadMatchesFetchAllThenLoad)
{
    // The fixed seed repeats the same values from run to run.
    std::mt19937 rng(5);
    std::normal_distribution<float> dist;
    auto random = [&](size_t n) {
        std::vector<float> v(n);
        for (float &x : v)
            x = dist(rng);
        return v;
    };
    std::vector<int64_t> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(insert(makeImage(QStringLiteral("data/s%1.jpg").arg(i))));
    // Eight of 16 values, one zero vector among them, three of 8, a broken blob, another kind.
    for (int i = 0; i < 8; ++i)
        db.saveEmbedding({ids[size_t(i)], i == 3 ? std::vector<float>(16, 0.0f) : random(16), kKind, {}});
    for (int i = 8; i < 11; ++i)
        db.saveEmbedding({ids[size_t(i)], random(8), kKind, {}});
    db.saveEmbedding({ids[11], random(16), kKind, {}});
    setBlob(ids[11], "00112233445566");
    db.saveEmbedding({ids[0], random(32), QStringLiteral("other-kind"), {}});

    VectorSearchEngine streamed;
    loadVectorIndex(db, streamed, kKind);
    VectorSearchEngine listed;
    listed.loadEmbeddings(db.fetchAllEmbeddings(kKind));
    // The most frequent length wins: eight vectors of 16 values against three of 8. The zero
    // vector has no direction and drops out, which leaves seven.
    EXPECT_EQ(streamed.count(), 7);
    EXPECT_EQ(streamed.count(), listed.count());
    EXPECT_EQ(streamed.dimensionForTesting(), listed.dimensionForTesting());
    for (int q = 0; q < 3; ++q) {
        const auto query = random(16);
        EXPECT_EQ(streamed.search(query, -1, 100), listed.search(query, -1, 100));
    }

    // Equal counts: both paths take the longer length.
    db.execute("DELETE FROM embeddings WHERE length(vec) = 64 AND image_id IN (" + std::to_string(ids[0]) + "," +
               std::to_string(ids[1]) + "," + std::to_string(ids[2]) + "," + std::to_string(ids[3]) + "," +
               std::to_string(ids[4]) + ");");
    // The delete took five of the 16-value rows, 64 bytes each and the zero vector among them.
    // Three of 16 and three of 8 are left, a tie that goes to 16.
    loadVectorIndex(db, streamed, kKind);
    listed.loadEmbeddings(db.fetchAllEmbeddings(kKind));
    EXPECT_EQ(streamed.dimensionForTesting(), 16u);
    EXPECT_EQ(listed.dimensionForTesting(), 16u);
    EXPECT_EQ(streamed.count(), 3);

    // A read that fails part-way leaves no partial index behind.
    for (int i = 0; i < 200; ++i)
        db.saveEmbedding({insert(makeImage(QStringLiteral("data/m%1.jpg").arg(i))), random(16), kKind, {}});
    VectorSearchEngine failed;
    // The 200 rows added above make the read long enough for the interrupt to strike.
    db.interruptStepsForTesting(1000);
    EXPECT_EQ(errorKindOf([&] {
                  // The sink goes straight to the row callback, so the read's error passes through
                  // the loader while it is still taking in rows, and it must drop what it has.
                  failed.loadEmbeddingBlobs(16, 200, [&](const VectorSearchEngine::BlobSink &sink) {
                      db.forEachEmbeddingBlob(kKind, sink);
                  });
              }),
              DatabaseError::Kind::executionFailed);
    EXPECT_EQ(errorKindOf([&] { loadVectorIndex(db, failed, kKind); }), DatabaseError::Kind::executionFailed);
    db.interruptStepsForTesting(0);
    // A failed load counts as not loaded, while the empty one below is loaded with no vectors, so
    // the two can be told apart.
    EXPECT_FALSE(failed.isLoaded());
    EXPECT_EQ(failed.count(), 0);

    VectorSearchEngine empty;
    loadVectorIndex(db, empty, QStringLiteral("none"));
    EXPECT_TRUE(empty.isLoaded());
    EXPECT_EQ(empty.count(), 0);
}
