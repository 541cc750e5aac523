/*
 * Checks the in-memory vector index: loading from records or raw blobs, cosine search, adaptive
 * relevance, similar pairs, single updates and removals, and vector mixing. Most expectations come
 * from slow reference versions in plain loops over unit vectors, compared with a small tolerance
 * because the engine may sum in another order. Rows keep their load order, and that order decides
 * between equal scores, so many tests fix ids in relation to rows. The first accepted vector or
 * the load sets the dimension, and vectors of another length are ignored from then on. Random data
 * comes from seeded generators, so adding or moving a draw changes all later data in that test.
 */
#include "services/embedding/VectorSearchEngine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>

using namespace orvalis;
using Engine = VectorSearchEngine;

namespace {

// The distribution is created anew on each call, so no spare value is carried over and the result
// depends only on the generator's state and n.
std::vector<float> randomVector(std::mt19937 &rng, size_t n)
{
    std::normal_distribution<float> dist;
    std::vector<float> v(n);
    for (float &x : v)
        x = dist(rng);
    return v;
}

// Needs a vector with a non-zero component; a zero vector would be divided by zero and turn into
// NaN.
std::vector<float> unit(std::vector<float> v)
{
    double sum = 0;
    for (float x : v)
        sum += double(x) * x;
    const float n = float(std::sqrt(sum));
    for (float &x : v)
        x /= n;
    return v;
}

// Sums in double so that the reference is more exact than float sums. b must be at least as long
// as a.
float dot(std::span<const float> a, std::span<const float> b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += double(a[i]) * b[i];
    return float(sum);
}

// A basis vector: rows built from these have exact, predictable scores.
std::vector<float> axis(size_t n, size_t k, float value = 1)
{
    std::vector<float> v(n, 0);
    v[k] = value;
    return v;
}

// Ids count up from firstId in row order, so row r has id firstId + r. Tests use this to turn an
// id back into a row.
std::vector<EmbeddingRecord> records(const std::vector<std::vector<float>> &vectors, int64_t firstId = 1)
{
    std::vector<EmbeddingRecord> out;
    for (size_t i = 0; i < vectors.size(); ++i)
        out.push_back({firstId + int64_t(i), vectors[i], EmbeddingRecord::standardKind(), std::nullopt});
    return out;
}

std::vector<int64_t> ids(const std::vector<Engine::Hit> &hits)
{
    std::vector<int64_t> out;
    for (const auto &h : hits)
        out.push_back(h.imageId);
    return out;
}

}  // namespace

// The stored length is decided by a vote over the input: three vectors have 1152 values, one has
// 768 and one is empty, so 1152 wins. The zero vector is then dropped, which leaves ids 1 and 2.
TEST(VectorSearchEngine, LoadChoosesTheMostFrequentLengthAndSkipsUnusableVectors)
{
    std::mt19937 rng(1);
    Engine engine;
    EXPECT_FALSE(engine.isLoaded());
    EXPECT_EQ(engine.count(), 0);

    std::vector<EmbeddingRecord> input = records(
        {randomVector(rng, 1152), randomVector(rng, 1152), randomVector(rng, 768), std::vector<float>(1152, 0.0f), {}});
    engine.loadEmbeddings(input);
    EXPECT_TRUE(engine.isLoaded());
    EXPECT_EQ(engine.dimensionForTesting(), 1152u);
    EXPECT_EQ(engine.count(), 2);  // the zero vector has no normal form
    // A query of the losing length finds nothing, even at a threshold that accepts every score.
    EXPECT_TRUE(engine.search(input[2].vector, -1, 10).empty());
    EXPECT_EQ(ids(engine.search(input[1].vector, -1, 10)), (std::vector<int64_t>{2, 1}));

    // Loading again replaces everything, including the dimension.
    engine.loadEmbeddings({});
    // Loading an empty list still counts as loaded; only an engine that never received anything
    // reports false.
    EXPECT_TRUE(engine.isLoaded());
    EXPECT_EQ(engine.count(), 0);
    EXPECT_EQ(engine.dimensionForTesting(), 0u);
}

// Ids start at 100, so row 3 has id 103 and row 20 has id 120. Limits of zero or less, queries of
// the wrong length and queries without a direction all give an empty result instead of an error.
TEST(VectorSearchEngine, SearchLimitsQueriesAndExclusion)
{
    std::mt19937 rng(2);
    std::vector<std::vector<float>> vectors;
    for (int i = 0; i < 50; ++i)
        vectors.push_back(randomVector(rng, 64));
    Engine engine;
    EXPECT_TRUE(engine.search(vectors[0], -1, 10).empty());  // not loaded
    engine.loadEmbeddings(records(vectors, 100));

    EXPECT_TRUE(engine.search(vectors[3], -1, 0).empty());
    EXPECT_TRUE(engine.search(vectors[3], -1, -5).empty());
    EXPECT_TRUE(engine.search(randomVector(rng, 32), -1, 10).empty());
    EXPECT_TRUE(engine.search(std::vector<float>(64, 0.0f), -1, 10).empty());
    EXPECT_TRUE(engine.search({}, -1, 10).empty());

    // At 0.99 only the row itself passes, with a score of 1. Excluding its id therefore leaves
    // nothing, and findSimilar() excludes the item it starts from in the same way.
    const auto self = engine.search(vectors[3], 0.99f, 10);
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(self[0].imageId, 103);
    EXPECT_NEAR(self[0].score, 1.0f, 1e-5f);
    EXPECT_TRUE(engine.search(vectors[3], 0.99f, 10, 103).empty());
    EXPECT_TRUE(engine.findSimilar(103, 0.99f, 10).empty());
    // An id that is not in the index gives no hits.
    EXPECT_TRUE(engine.findSimilar(999, -1, 10).empty());

    // Against a brute-force ranking: every score, threshold and limit.
    const auto query = randomVector(rng, 64);
    const auto q = unit(query);
    std::vector<std::pair<float, int64_t>> expected;
    for (size_t r = 0; r < vectors.size(); ++r) {
        const float s = dot(unit(vectors[r]), q);
        if (s >= 0.05f && int64_t(100 + r) != 120)
            expected.push_back({s, int64_t(100 + r)});
    }
    std::stable_sort(expected.begin(), expected.end(), [](auto &x, auto &y) { return x.first > y.first; });
    const auto hits = engine.search(query, 0.05f, 7, 120);
    // The result is as long as the smaller of the limit and the number of passing rows; the call
    // with limit 1000 below covers the other side.
    ASSERT_EQ(hits.size(), std::min<size_t>(7, expected.size()));
    for (size_t k = 0; k < hits.size(); ++k) {
        EXPECT_EQ(hits[k].imageId, expected[k].second);
        EXPECT_NEAR(hits[k].score, expected[k].first, 1e-5f);
    }
    EXPECT_EQ(engine.search(query, 0.05f, 1000, 120).size(), expected.size());

    const auto similar = engine.findSimilar(110, -1, 3);
    // findSimilar() equals a search with the stored row's own vector and its id excluded; row 10
    // has id 110.
    EXPECT_EQ(similar, engine.search(vectors[10], -1, 3, 110));
}

// Scores are cosines, so the length of a row must not matter: the row built with value 3 ties with
// the plain axis row two places later.
TEST(VectorSearchEngine, EqualScoresKeepRowOrder)
{
    // Rows 0, 2, 4 score 1/√2 against the query, rows 1 and 3 score 1.
    const size_t n = 4;
    std::vector<float> half = {1, 1, 0, 0};
    Engine engine;
    engine.loadEmbeddings(records({axis(n, 0), axis(n, 1, 3), half, axis(n, 1), half, axis(n, 2)}, 10));
    // With ids 10 + row, rows 1 and 3 score 1, rows 2 and 4 score about 0.707, and rows 0 and 5
    // score 0 and fall below the threshold.
    const auto hits = engine.search(axis(n, 1), 0.5f, 10);
    EXPECT_EQ(ids(hits), (std::vector<int64_t>{11, 13, 12, 14}));
    EXPECT_EQ(ids(engine.search(axis(n, 1), 0.5f, 3)), (std::vector<int64_t>{11, 13, 12}));
    // Limits that cut through a run of equal scores keep the earliest rows.
    EXPECT_EQ(ids(engine.search(axis(n, 0), 0.5f, 2)), (std::vector<int64_t>{10, 12}));
}

TEST(VectorSearchEngine, TopHitsMatchAFullSortAtEveryThresholdAndLimit)
{
    // Coarse values give many equal scores, so limits cut through runs of ties.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> level(-1, 1);
    std::vector<std::vector<float>> vectors;
    for (int i = 0; i < 400; ++i) {
        std::vector<float> v(6);
        for (float &x : v)
            x = float(level(rng));
        // The shift by 0.5 keeps every row usable: a component of -1, 0 or 1 becomes -0.5, 0.5 or
        // 1.5, so no row is the zero vector that the engine would drop and unit() cannot handle.
        v[size_t(i % 6)] += 0.5f;
        vectors.push_back(v);
    }
    Engine engine;
    engine.loadEmbeddings(records(vectors, 1));
    // Components that no sum of small integers cancels, so no score sits on a threshold.
    const std::vector<float> query = {1, 0.53f, 0.071f, -1.13f, 0.0029f, 0.27f};
    const auto q = unit(query);
    std::vector<float> reference;
    for (const auto &v : vectors)
        reference.push_back(dot(unit(v), q));

    // The largest int stands for no limit; the engine must cope with a limit far above its 400
    // rows.
    constexpr int everything = std::numeric_limits<int>::max();
    // The limits lie below, just under, at and above the row count of 400. A threshold of 1.01 is
    // above any cosine and must give no hits.
    const struct {
        float threshold;
        int limit;
        std::optional<int64_t> excluded;
    } cases[] = {{-1, 1, {}}, {-1, 7, 5},          {-1, 400, {}}, {-1, everything, 17}, {0, 1, {}},     {0, 50, {}},
                 {0, 399, 1}, {0, everything, {}}, {0.3f, 3, {}}, {0.3f, 1000, 2},      {0.99f, 5, {}}, {1.01f, 5, {}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << ", limit " << c.limit);
        std::vector<Engine::Hit> expected;
        for (size_t r = 0; r < vectors.size(); ++r) {
            // Comparing with an empty optional is always unequal, so cases without an exclusion
            // keep every row.
            if (reference[r] >= c.threshold && int64_t(r + 1) != c.excluded)
                expected.push_back({int64_t(r + 1), reference[r]});
        }
        std::stable_sort(expected.begin(), expected.end(), [](auto &x, auto &y) { return x.score > y.score; });
        if (expected.size() > size_t(c.limit))
            expected.resize(size_t(c.limit));
        const auto hits = engine.search(query, c.threshold, c.limit, c.excluded);
        // Has to be an ASSERT, because the loop below indexes expected with positions from hits.
        ASSERT_EQ(hits.size(), expected.size());
        for (size_t k = 0; k < hits.size(); ++k) {
            // The engine's float sums may order two near-equal scores differently than the
            // reference's double sums: the ranked scores agree, and each hit is an item with its score.
            EXPECT_NEAR(hits[k].score, expected[k].score, 1e-5f) << k;
            EXPECT_NE(hits[k].imageId, c.excluded);
            EXPECT_NEAR(hits[k].score, reference[size_t(hits[k].imageId - 1)], 1e-5f) << k;
            // The order is strict: a higher score first, and on exactly equal scores the smaller
            // id, which is the earlier row because ids follow the rows here.
            if (k > 0) {
                EXPECT_TRUE(hits[k - 1].score > hits[k].score ||
                            (hits[k - 1].score == hits[k].score && hits[k - 1].imageId < hits[k].imageId))
                    << k;
            }
        }
    }
}

// Relevance has two parts. One, a * g, compares the cosine with the mean and deviation of all
// scores for this query and closes a gate on low cosines; the other, c, is a logistic curve from
// the calibration. The test rebuilds the first part by hand and isolates it by choosing a
// calibration that gives the same c for every row.
TEST(VectorSearchEngine, AdaptiveSearchRelevance)
{
    // One row per cosine score with the query e0 (rows are cos·e0 + sin·e1): a few clear
    // matches above many near-zero scores.
    std::vector<float> cosines = {0.9f, 0.5f, 0.3f, 0.05f};
    // These 40 background cosines run from -0.05 to 0.0475, so they keep the mean low and lie
    // under the gate's start at 0.06.
    for (int i = 0; i < 40; ++i)
        cosines.push_back(-0.05f + 0.0025f * float(i));
    std::vector<std::vector<float>> vectors;
    for (float c : cosines) {
        std::vector<float> v(3, 0);
        v[0] = c;
        // Together with the cosine this makes each row a unit vector, so the engine's normalising
        // leaves the chosen cosine as it is.
        v[1] = std::sqrt(1 - c * c);
        vectors.push_back(v);
    }
    Engine engine;
    engine.loadEmbeddings(records(vectors));
    const auto query = axis(3, 0);

    // Scale 0 and bias 0 make c = 1 / (1 + e^0) = 0.5 for every row. At threshold 0 all rows come
    // back with at least 0.5, and at 0.6 c alone is not enough.
    const Calibration flat{0, 0};
    const auto everything = engine.searchAdaptive(query, 0, 100, flat);
    ASSERT_EQ(everything.size(), cosines.size());
    for (const auto &hit : everything)
        EXPECT_GE(hit.score, 0.5f);

    // Only rows whose adaptive part reaches 0.6 pass; the 0.05 row can only pass through c.
    const auto strict = engine.searchAdaptive(query, 0.6f, 100, flat);
    double mean = 0, meanSq = 0;
    for (float c : cosines) {
        mean += c;
        meanSq += double(c) * c;
    }
    mean /= cosines.size();
    meanSq /= cosines.size();
    // The statistics cover all 44 rows, not only the hits: the mean is about 0.039 and the
    // deviation about 0.16.
    const Engine::QueryStatistics stats{float(mean), float(std::sqrt(meanSq - mean * mean))};
    std::vector<int64_t> expected;
    for (size_t r = 0; r < cosines.size(); ++r) {
        const float z = (cosines[r] - stats.mean) / stats.standardDeviation;
        const float a = 1 / (1 + std::exp((z - 2.6f) / -0.55f));
        const float g = std::clamp((cosines[r] - 0.06f) / 0.05f, 0.0f, 1.0f);
        // Cosine 0.9 has z of about 5.4 and a of about 0.99; cosine 0.5 has z of about 2.9 and a
        // of about 0.63. Cosine 0.3 reaches only about 0.15, so ids 1 and 2 are expected.
        if (a * g >= 0.6f)
            expected.push_back(int64_t(r + 1));
    }
    // Keeps the comparison from passing on two empty lists.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ids(strict), expected);
    for (const auto &hit : strict)
        EXPECT_NEAR(hit.score, Engine::relevance(cosines[size_t(hit.imageId - 1)], stats, flat), 1e-4f);

    EXPECT_TRUE(engine.searchAdaptive(query, 0, -1, flat).empty());
    EXPECT_TRUE(engine.searchAdaptive(query, 0, 0, flat).empty());
    // A query with four values does not fit rows with three and finds nothing.
    EXPECT_TRUE(engine.searchAdaptive(axis(4, 0), 0, 10, flat).empty());
    // With the model's calibration the clearly matching row ranks first.
    const auto calibrated = engine.searchAdaptive(query, 0.5f, 3, Calibration::siglip2SO400M);
    ASSERT_FALSE(calibrated.empty());
    // At cosine 0.9 the calibrated part has the exponent 0.9 * 113.734 - 15.94, about 86, so c is
    // practically 1.
    EXPECT_EQ(calibrated[0].imageId, 1);
}

// A limited search may not simply take the rows with the best cosines. With scale -6 and bias 1, a
// cosine of -0.5 gives c of about 0.98 and a cosine of 0.5 about 0.12, so low cosines can lead the
// ranking.
TEST(VectorSearchEngine, AdaptiveSearchKeepsTheRankingOfEveryRelevance)
{
    // Rows in clusters around a few centres, some twice (equal scores), so that many rows share a
    // relevance; a steep calibration saturates it at 1, a falling one reverses its order. The
    // best `limit` hits are the first of the hits with a limit that keeps every row.
    std::mt19937 rng(11);
    const size_t dim = 16;
    std::vector<std::vector<float>> centres;
    for (int c = 0; c < 6; ++c)
        centres.push_back(unit(randomVector(rng, dim)));
    std::vector<std::vector<float>> vectors;
    for (int i = 0; i < 1500; ++i) {
        auto v = centres[size_t(i % 6)];
        const auto noise = randomVector(rng, dim);
        for (size_t k = 0; k < dim; ++k)
            v[k] += 0.6f * noise[k];
        vectors.push_back(v);
        // The copy directly follows its original, so each such pair has the same score and only
        // row order separates them.
        if (i % 9 == 0)
            vectors.push_back(v);
    }
    Engine engine;
    engine.loadEmbeddings(records(vectors));
    const auto query = centres[0];
    const std::vector<Calibration> calibrations{Calibration::siglip2SO400M, {0, 0}, {40, -5}, {-6, 1}, {2000, -100}};
    for (const Calibration &calibration : calibrations) {
        for (const float threshold : {0.0f, 0.2f, 0.9f}) {
            // The limit equals the row count, so this list is cut by the threshold alone and
            // serves as the reference for each smaller limit.
            const auto all = engine.searchAdaptive(query, threshold, int(vectors.size()), calibration);
            for (const int limit : {1, 5, 64, 700}) {
                SCOPED_TRACE(testing::Message() << "scale " << calibration.logitScale << ", threshold " << threshold
                                                << ", limit " << limit);
                // The minimum covers thresholds that let fewer rows through than the limit asks
                // for.
                const std::vector<Engine::Hit> expected(all.begin(),
                                                        all.begin() + std::min<std::ptrdiff_t>(limit, all.size()));
                EXPECT_EQ(engine.searchAdaptive(query, threshold, limit, calibration), expected);
            }
        }
    }
}

TEST(VectorSearchEngine, RelevanceFormula)
{
    const Engine::QueryStatistics stats{0.02f, 0.01f};
    const Calibration calibration = Calibration::siglip2SO400M;
    // Cosines that are not finite count as irrelevant; no NaN may come out, since it would break
    // the ordering of hits.
    EXPECT_EQ(Engine::relevance(std::numeric_limits<float>::infinity(), stats, calibration), 0.0f);
    EXPECT_EQ(Engine::relevance(std::numeric_limits<float>::quiet_NaN(), stats, calibration), 0.0f);
    // z = 2.6 gives a = 0.5; d ≥ 0.11 opens the gate fully; c is negligible at d = 0.046 …
    const float z26 = 0.02f + 2.6f * 0.01f;
    // Scale 0 with bias -100 makes c about e^-100, so what remains is a * g.
    EXPECT_NEAR(Engine::relevance(z26, stats, {0, -100}), 0.0f, 1e-6f);  // gate is shut below 0.06
    // With mean 0 and deviation 0.05, a cosine of 0.13 is exactly 2.6 deviations up, so a is 0.5
    // while the gate is fully open.
    const Engine::QueryStatistics wide{0.0f, 0.05f};
    EXPECT_NEAR(Engine::relevance(0.13f, wide, {0, -100}), 0.5f, 1e-5f);
    // The gate is half open because (0.085 - 0.06) / 0.05 = 0.5. The mean is placed so that z is
    // again 2.6, and 0.5 * 0.5 gives 0.25.
    EXPECT_NEAR(Engine::relevance(0.085f, {0.085f - 2.6f * 0.01f, 0.01f}, {0, -100}), 0.25f, 1e-5f);  // g = 0.5
    // … and c alone: 1 / (1 + e^-(0.2 × 113.734 − 15.94)).
    EXPECT_NEAR(Engine::relevance(0.2f, {0.2f, 1.0f}, calibration), 1 / (1 + std::exp(-(0.2f * 113.734f - 15.94f))),
                1e-6f);
    EXPECT_FLOAT_EQ(calibration.logitScale, 113.734f);
    EXPECT_FLOAT_EQ(calibration.logitBias, -15.94f);
}

namespace {

// The pair rule computed the plain way over a full score matrix.
std::vector<Engine::SimilarPair> referencePairs(const std::vector<std::vector<float>> &vectors,
                                                const std::vector<int64_t> &rowIds, float threshold, int maxNeighbors)
{
    const size_t n = vectors.size();
    std::vector<std::vector<std::pair<size_t, float>>> neighbours(n);
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            if (i != j) {
                const float w = dot(unit(vectors[i]), unit(vectors[j]));
                if (w >= threshold)
                    neighbours[i].push_back({j, w});
            }
    // A pair counts when either row has the other among its best partners. It is emitted at the
    // first row whose list holds it, and this set stops the second row from adding it again.
    std::set<std::pair<size_t, size_t>> seen;
    std::vector<Engine::SimilarPair> out;
    for (size_t i = 0; i < n; ++i) {
        auto &list = neighbours[i];
        std::stable_sort(list.begin(), list.end(), [](auto &x, auto &y) { return x.second > y.second; });
        // A negative maximum is raised to 0 before the conversion; as size_t it would become a
        // huge number and lift the limit.
        for (size_t k = 0; k < std::min(list.size(), size_t(std::max(maxNeighbors, 0))); ++k) {
            // Ordered by row number, not by id. std::minmax returns references here, which is fine
            // because i and the list entry both outlive key.
            const auto key = std::minmax(i, list[k].first);
            if (seen.insert(key).second)
                out.push_back({rowIds[key.first], rowIds[key.second], list[k].second});
        }
    }
    return out;
}

}  // namespace

// The result must equal the reference in content and in order, also for pairs whose rows lie in
// different blocks. Ids fall as rows rise, so code that ordered a pair by id instead of row would
// fail: rows 0 and 5 must give 1000 and 995 in that order.
TEST(VectorSearchEngine, SimilarPairsMatchTheReferenceAcrossBlocks)
{
    // 300 rows in clusters around 40 centres, so that pairs cross the block boundary at 256.
    std::mt19937 rng(3);
    const size_t dim = 24;
    std::vector<std::vector<float>> centres;
    for (int c = 0; c < 40; ++c)
        centres.push_back(unit(randomVector(rng, dim)));
    std::uniform_int_distribution<int> pick(0, 39);
    std::vector<std::vector<float>> vectors;
    std::vector<int64_t> rowIds;
    for (int i = 0; i < 300; ++i) {
        auto v = centres[size_t(pick(rng))];
        const auto noise = randomVector(rng, dim);
        // The noise has a length of about 0.04 * sqrt(24), or 0.2, against a centre of length 1.
        // Two rows of one cluster then have a cosine of about 0.96, above the threshold of 0.9.
        for (size_t k = 0; k < dim; ++k)
            v[k] += 0.04f * noise[k];
        vectors.push_back(v);
        rowIds.push_back(1000 - i);  // ids run against row order
    }
    std::vector<EmbeddingRecord> input;
    for (size_t i = 0; i < vectors.size(); ++i)
        input.push_back({rowIds[i], vectors[i], EmbeddingRecord::standardKind(), std::nullopt});
    Engine engine;
    engine.loadEmbeddings(input);

    std::vector<float> calls;
    const auto pairs = engine.similarPairs(0.9f, 10, [&](float f) { calls.push_back(f); });
    // Progress is reported after each block as the share of rows done: 256 of 300, then all of
    // them.
    EXPECT_EQ(calls, (std::vector<float>{256.0f / 300.0f, 1.0f}));
    const auto expected = referencePairs(vectors, rowIds, 0.9f, 10);
    // Makes sure there are enough pairs for the comparison to mean something.
    ASSERT_GT(expected.size(), 100u);
    ASSERT_EQ(pairs.size(), expected.size());
    for (size_t k = 0; k < pairs.size(); ++k) {
        EXPECT_EQ(pairs[k].a, expected[k].a) << k;
        EXPECT_EQ(pairs[k].b, expected[k].b) << k;
        EXPECT_NEAR(pairs[k].score, expected[k].score, 1e-5f) << k;
    }
    // Clusters hold 7 or 8 rows on average, so a maximum of 10 rarely cuts anything, while 1 and 2
    // do and exercise the choice of best partners.
    for (int maxNeighbors : {1, 2}) {
        const auto few = engine.similarPairs(0.9f, maxNeighbors);
        const auto fewExpected = referencePairs(vectors, rowIds, 0.9f, maxNeighbors);
        ASSERT_EQ(few.size(), fewExpected.size());
        for (size_t k = 0; k < few.size(); ++k)
            EXPECT_EQ(std::make_pair(few[k].a, few[k].b), std::make_pair(fewExpected[k].a, fewExpected[k].b));
        EXPECT_LT(few.size(), pairs.size());
    }
    calls.clear();
    EXPECT_TRUE(engine.similarPairs(0.9f, 0, [&](float f) { calls.push_back(f); }).empty());
    // With no partners allowed the result is empty, but both blocks still report progress.
    EXPECT_EQ(calls.size(), 2u);
}

TEST(VectorSearchEngine, SimilarPairsNeighbourRule)
{
    // Four directions in a plane at 0°, 10°, 25° and 35°: a and b are each other's best partner,
    // and so are c and d; b–c (15°) passes the threshold but is neither's best.
    auto at = [](double degrees) {
        const double r = degrees * M_PI / 180;
        return std::vector<float>{float(std::cos(r)), float(std::sin(r)), 0};
    };
    const std::vector<float> a = at(0), b = at(10), c = at(25), d = at(35);
    const std::vector<std::vector<float>> vectors = {a, b, c, d};
    const std::vector<int64_t> rowIds = {1, 2, 3, 4};
    Engine engine;
    engine.loadEmbeddings(records(vectors));
    // cos 15° is about 0.966. The check proves that b and c are missing from the next result
    // because of the neighbour rule, not the threshold.
    ASSERT_GE(dot(b, c), 0.9f);
    const auto best = engine.similarPairs(0.9f, 1);
    ASSERT_EQ(best.size(), 2u);
    EXPECT_EQ(std::make_pair(best[0].a, best[0].b), std::make_pair(int64_t(1), int64_t(2)));
    EXPECT_EQ(std::make_pair(best[1].a, best[1].b), std::make_pair(int64_t(3), int64_t(4)));
    // With room for more partners: rows in order, each row's partners by descending score.
    const auto all = engine.similarPairs(0.9f, 3);
    std::vector<std::pair<int64_t, int64_t>> order;
    for (const auto &p : all)
        order.push_back({p.a, p.b});
    EXPECT_EQ(order, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {1, 3}, {2, 3}, {2, 4}, {3, 4}}));
    const auto expected = referencePairs(vectors, rowIds, 0.9f, 3);
    ASSERT_EQ(all.size(), expected.size());

    // Two rows: at most one pair and one progress call with 1.0.
    Engine two;
    two.loadEmbeddings(records({a, b}));
    std::vector<float> calls;
    const auto pairs = two.similarPairs(0.5f, 10, [&](float f) { calls.push_back(f); });
    ASSERT_EQ(pairs.size(), 1u);
    // The score is compared with itself, so this line checks only the two ids; the next one checks
    // the score.
    EXPECT_EQ(pairs[0], (Engine::SimilarPair{1, 2, pairs[0].score}));
    EXPECT_NEAR(pairs[0].score, dot(a, b), 1e-5f);
    EXPECT_EQ(calls, std::vector<float>{1.0f});

    // Fewer than two rows: nothing, and no progress.
    Engine one;
    one.loadEmbeddings(records({a}));
    calls.clear();
    EXPECT_TRUE(one.similarPairs(0.0f, 10, [&](float f) { calls.push_back(f); }).empty());
    // An engine that was never loaded behaves like one with too few rows.
    EXPECT_TRUE(Engine().similarPairs(0.0f, 10, [&](float f) { calls.push_back(f); }).empty());
    EXPECT_TRUE(calls.empty());
}

// Follows one engine through a chain of changes, so each step depends on the rows left by the one
// before. What matters is that ids keep pointing at the right rows while rows are replaced,
// removed and appended.
TEST(VectorSearchEngine, UpdateAndRemove)
{
    const size_t n = 4;
    Engine engine;
    // A zero vector is ignored completely: it neither marks the engine as loaded nor fixes the
    // dimension. The next update does both.
    engine.update(1, std::vector<float>(n, 0.0f));
    EXPECT_FALSE(engine.isLoaded());
    engine.update(1, axis(n, 0, 5));
    EXPECT_TRUE(engine.isLoaded());
    EXPECT_EQ(engine.dimensionForTesting(), n);
    engine.update(2, axis(n, 1));
    engine.update(3, axis(n, 2));
    engine.update(4, axis(3, 2));  // another length
    EXPECT_EQ(engine.count(), 3);

    // Replacing keeps the row's place: 2 now ties with 3 and stays ahead of it.
    engine.update(2, axis(n, 2, 2));
    EXPECT_EQ(engine.count(), 3);
    EXPECT_EQ(ids(engine.search(axis(n, 2), 0.5f, 10)), (std::vector<int64_t>{2, 3}));
    EXPECT_TRUE(engine.search(axis(n, 1), 0.5f, 10).empty());

    // Unknown ids and an empty list are accepted and change nothing.
    engine.remove({99});
    EXPECT_EQ(engine.count(), 3);
    engine.remove({});
    engine.remove({2});
    EXPECT_EQ(engine.count(), 2);
    EXPECT_EQ(ids(engine.search(axis(n, 0), -1, 10)), (std::vector<int64_t>{1, 3}));
    // After a remove the id map still finds the moved row.
    engine.update(3, axis(n, 3));
    EXPECT_EQ(ids(engine.search(axis(n, 3), 0.5f, 10)), (std::vector<int64_t>{3}));
    // Id 2 comes back as a new last row instead of at its old place: ids 3 and 2 both score 0
    // here, and 3 is listed first.
    engine.update(2, axis(n, 1));
    EXPECT_EQ(ids(engine.search(axis(n, 0), -1, 10)), (std::vector<int64_t>{1, 3, 2}));

    engine.remove({1, 2, 3});
    EXPECT_EQ(engine.count(), 0);
    // Removing every row keeps the dimension and the loaded state, so the update with three values
    // that follows is still refused.
    EXPECT_EQ(engine.dimensionForTesting(), n);
    EXPECT_TRUE(engine.isLoaded());
    engine.update(5, axis(3, 0));
    EXPECT_EQ(engine.count(), 0);

    // A repeated id from a load: update replaces its first row.
    engine.loadEmbeddings(records({axis(n, 0), axis(n, 1)}, 7));
    // Replaces the load above and holds id 7 twice, in rows 0 and 2. The update turns only row 0
    // to axis 3; row 2 stays findable under the same id on axis 2, and nothing is left on axis 0.
    engine.loadEmbeddings({{7, axis(n, 0), {}, {}}, {8, axis(n, 1), {}, {}}, {7, axis(n, 2), {}, {}}});
    engine.update(7, axis(n, 3));
    EXPECT_EQ(engine.count(), 3);
    EXPECT_EQ(ids(engine.search(axis(n, 3), 0.5f, 10)), (std::vector<int64_t>{7}));
    EXPECT_EQ(ids(engine.search(axis(n, 2), 0.5f, 10)), (std::vector<int64_t>{7}));
    EXPECT_TRUE(engine.search(axis(n, 0), 0.5f, 10).empty());
}

// The blob path gets its dimension from the caller instead of a vote, and must leave the same
// index as the record path. Of the five inputs, the one with 8 values and the zero vector are
// dropped, leaving 3 rows although 4 were announced.
TEST(VectorSearchEngine, BlobLoadMatchesRecordLoad)
{
    std::mt19937 rng(4);
    std::vector<EmbeddingRecord> input = records({randomVector(rng, 16), randomVector(rng, 8), randomVector(rng, 16),
                                                  std::vector<float>(16, 0.0f), randomVector(rng, 16)});
    Engine fromRecords;
    fromRecords.loadEmbeddings(input);
    const auto query = randomVector(rng, 16);
    Engine fromBlobs;
    // A blob in a page of the database can start at any byte.
    for (const size_t offset : {0, 1}) {
        fromBlobs.loadEmbeddingBlobs(16, 4, [&](const Engine::BlobSink &sink) {
            for (const auto &record : input) {
                // The extra leading byte shifts the floats off their natural alignment, so the
                // loader cannot rely on reading the bytes in place as floats.
                const QByteArray data = QByteArray(qsizetype(offset), '\0') + record.toData();
                sink(record.imageId, std::as_bytes(std::span(data.constData() + offset, size_t(data.size()) - offset)));
            }
        });
        EXPECT_EQ(fromBlobs.count(), 3) << offset;
        EXPECT_EQ(fromBlobs.dimensionForTesting(), 16u);
        EXPECT_EQ(fromBlobs.search(query, -1, 10), fromRecords.search(query, -1, 10)) << offset;
    }

    // Dimension 0 with an empty source is a valid load of nothing and replaces the earlier rows.
    fromBlobs.loadEmbeddingBlobs(0, 0, {});
    EXPECT_TRUE(fromBlobs.isLoaded());
    EXPECT_EQ(fromBlobs.count(), 0);
}

// The count is read while a load runs (the window shows it), without waiting for the load.
TEST(VectorSearchEngine, CountAnswersDuringALoadWithTheLastFinishedRows)
{
    std::mt19937 rng(5);
    const std::vector<EmbeddingRecord> input = records({randomVector(rng, 16), randomVector(rng, 16)});
    Engine engine;
    engine.loadEmbeddings(input);
    std::future_status seen = std::future_status::timeout;
    int countDuringLoad = -1;
    engine.loadEmbeddingBlobs(16, 3, [&](const Engine::BlobSink &sink) {
        for (const auto &record : input) {
            const QByteArray data = record.toData();
            sink(record.imageId + 10, std::as_bytes(std::span(data.constData(), size_t(data.size()))));
        }
        // The count is requested from a second thread while the source callback is still running
        // inside the load. get() is called only once the result is ready.
        auto counting = std::async(std::launch::async, [&] { return engine.count(); });
        seen = counting.wait_for(std::chrono::seconds(5));
        if (seen == std::future_status::ready)
            countDuringLoad = counting.get();
    });
    EXPECT_EQ(seen, std::future_status::ready) << "count() waited for the load";
    EXPECT_EQ(countDuringLoad, 2);
    EXPECT_EQ(engine.count(), 2);
    // The blobs were given ids raised by 10, so removing id 11 succeeds only if the new rows took
    // the place of the old ones.
    engine.remove({input[0].imageId + 10});
    EXPECT_EQ(engine.count(), 1);
    engine.update(99, randomVector(rng, 16));
    EXPECT_EQ(engine.count(), 2);
}

// Matrices of several MiB are mapped in beside the reading; the index must not depend on how
// far the mapping got, on more rows than expected (the block moves) or on a failing source.
TEST(VectorSearchEngine, BlobLoadOfALargeMatrixMatchesRecordLoad)
{
    // 1500 rows of 1152 four-byte floats make about 6.6 MiB, large enough for the mapping
    // described above.
    constexpr size_t dimension = 1152;
    constexpr size_t rows = 1500;
    std::mt19937 rng(9);
    std::vector<std::vector<float>> vectors;
    for (size_t r = 0; r < rows; ++r)
        vectors.push_back(randomVector(rng, dimension));
    const std::vector<EmbeddingRecord> input = records(vectors);
    Engine fromRecords;
    fromRecords.loadEmbeddings(input);
    const auto query = randomVector(rng, dimension);
    const auto expected = fromRecords.search(query, -1, 20);
    // Every row against one: a row the matrix's mapping spoilt shows here.
    std::vector<int64_t> ids;
    // This local ids hides the helper function of the same name for the rest of the test.
    for (const EmbeddingRecord &record : input)
        ids.push_back(record.imageId);
    const auto expectedScores = fromRecords.scoresAgainst(ids[rows / 3], ids);

    // The announced row count is right, too small (750, so the matrix must grow while reading), or
    // too large (4500). In the last case the source throws after 750 of the 1500 rows.
    const struct {
        size_t expectedRows;
        bool fails;
    } cases[] = {{rows, false}, {rows / 2, false}, {rows * 3, false}, {rows, true}};
    for (const auto &c : cases) {
        Engine engine;
        const auto load = [&] {
            engine.loadEmbeddingBlobs(dimension, c.expectedRows, [&](const Engine::BlobSink &sink) {
                for (size_t r = 0; r < input.size(); ++r) {
                    if (c.fails && r == rows / 2)
                        throw std::runtime_error("read failed");
                    const QByteArray data = input[r].toData();
                    sink(input[r].imageId, std::as_bytes(std::span(data.constData(), size_t(data.size()))));
                }
            });
        };
        if (c.fails) {
            // The source's exception reaches the caller, and no partly read rows may remain
            // visible.
            EXPECT_THROW(load(), std::runtime_error);
            EXPECT_EQ(engine.count(), 0);
            continue;
        }
        load();
        EXPECT_EQ(engine.count(), int(rows)) << c.expectedRows;
        // Exact equality is wanted, scores included: the way the matrix was filled must not change
        // any value.
        EXPECT_EQ(engine.search(query, -1, 20), expected) << c.expectedRows;
        EXPECT_EQ(engine.scoresAgainst(ids[rows / 3], ids), expectedScores) << c.expectedRows;
    }
}

// Covers the vector arithmetic, which needs no loaded index. Where no meaningful direction comes
// out, both functions return the first vector unchanged, not even normalised.
TEST(VectorSearchEngine, CombineAndInterpolate)
{
    const std::vector<float> p = {3, 4, 0};
    const std::vector<float> q = {0, 0, 2};
    EXPECT_EQ(Engine::combineVectors(p, p, 1.0f), p);  // zero difference: unchanged
    EXPECT_EQ(Engine::combineVectors(p, std::vector<float>{1, 2}, 1.0f), p);
    EXPECT_TRUE(Engine::combineVectors({}, {}, 1.0f).empty());
    // The sign of the weight is dropped and the second vector is always subtracted, in its given
    // length: (3, 4, 0) - 0.5 * (0, 0, 2) = (3, 4, -1), which is then normalised.
    const auto negative = Engine::combineVectors(p, q, -0.5f);
    EXPECT_EQ(negative, Engine::combineVectors(p, q, 0.5f));
    const auto expected = unit({3, 4, -1});
    for (size_t k = 0; k < 3; ++k)
        EXPECT_NEAR(negative[k], expected[k], 1e-6f);

    const std::vector<float> image = {1, 0};
    const std::vector<float> text = {0, 1};
    // weight is what the caller passes, used the share the image must really get. Shares are held
    // between 0.1 and 0.9 so that neither side vanishes, and NaN ends at 0.9.
    struct Case {
        float weight;
        float used;
    };
    for (const Case c : {Case{1.0f, 0.9f}, Case{0.0f, 0.1f}, Case{0.5f, 0.5f}, Case{-3, 0.1f},
                         Case{std::numeric_limits<float>::quiet_NaN(), 0.9f}}) {
        const auto blend = Engine::interpolateVectors(image, text, c.weight);
        // The text gets the remaining share. For weight 1 this is (0.9, 0.1), normalised to about
        // (0.994, 0.110).
        const auto want = unit({c.used, 1 - c.used});
        ASSERT_EQ(blend.size(), 2u);
        EXPECT_NEAR(blend[0], want[0], 1e-6f) << c.weight;
        EXPECT_NEAR(blend[1], want[1], 1e-6f) << c.weight;
    }
    EXPECT_EQ(Engine::interpolateVectors(image, std::vector<float>{1, 2, 3}, 0.5f), image);
    // Opposite vectors cancel at equal shares, so there is no direction to normalise and the first
    // vector comes back.
    EXPECT_EQ(Engine::interpolateVectors(std::vector<float>{1, 1}, std::vector<float>{-1, -1}, 0.5f),
              (std::vector<float>{1, 1}));
}
