// The hybrid text search: the merge rules, the display filters and the tag input as tables, and
// the state's search end to end with a fake text encoder (and with none: the keyword fallback).

#include "app/TextSearchRules.hpp"

#include "testing/JobsLibrary.hpp"

#include <QPromise>

#include <new>

using namespace orvalis;
using orvalis::test::runTask;
namespace rules = orvalis::TextSearchRules;

namespace {

using Scored = std::vector<std::pair<int64_t, float>>;

// Only the id is filled in, since the merge results are compared by id and score alone.
ImageRecord recordWithId(int64_t id)
{
    ImageRecord r;
    r.id = id;
    return r;
}

// Keeps the order of the results, so one comparison checks ranking, ids and exact scores together.
Scored scored(const QList<SemanticSearchResult> &results)
{
    Scored list;
    for (const auto &r : results)
        list.emplace_back(r.id(), r.score);
    return list;
}

}  // namespace

TEST(TextSearchRules, MergeBoostsBothWayHitsGatesKeywordOnlyHitsSortsStablyAndCuts)
{
    struct Case {
        const char *name;
        Scored vector;
        // No value stands for a keyword read that failed, an empty list for a read that found
        // nothing.
        std::optional<std::vector<int64_t>> keyword;
        float threshold;
        int limit;
        Scored expected;
    };
    // The fixed score of a hit found by keyword alone. It is also the gate: such hits enter only
    // while the threshold is not above 0.55.
    constexpr float kw = 0.55f;
    // In the first row id 2 is found both ways and rises from 0.48 to 0.58, which puts it ahead of
    // the keyword-only hits 4 and 5 at 0.55; id 3 stays last with 0.30. In the cap row 0.95 + 0.1
    // and 0.93 + 0.1 both end at 1, and the tie keeps the vector order 1, 2 although the keyword
    // list says 2, 1. In the limit row 0.9, 0.6 and the first 0.55 fill the three places, so id 8
    // and the vector hit at 0.3 both drop out.
    const std::vector<Case> cases{
        {"worked example",
         {{1, 0.71f}, {2, 0.48f}, {3, 0.30f}},
         std::vector<int64_t>{4, 2, 5},
         0.2f,
         100,
         {{1, 0.71f}, {2, 0.48f + 0.1f}, {4, kw}, {5, kw}, {3, 0.30f}}},
        {"above the gate no keyword-only hits", {{1, 0.71f}}, std::vector<int64_t>{4, 2, 5}, 0.6f, 100, {{1, 0.71f}}},
        {"exactly at the gate", {}, std::vector<int64_t>{4}, 0.55f, 100, {{4, kw}}},
        {"the boost is capped at 1",
         {{1, 0.95f}, {2, 0.93f}},
         std::vector<int64_t>{2, 1},
         0.2f,
         100,
         {{1, 1.0f}, {2, 1.0f}}},
        {"a vector hit at 0.55 stays before a keyword-only hit",
         {{1, 0.55f}},
         std::vector<int64_t>{2},
         0.2f,
         100,
         {{1, 0.55f}, {2, kw}}},
        {"equal vector scores keep hit order",
         {{3, 0.4f}, {1, 0.4f}, {2, 0.4f}},
         std::vector<int64_t>{},
         0.2f,
         100,
         {{3, 0.4f}, {1, 0.4f}, {2, 0.4f}}},
        {"the limit cuts keyword-only hits first",
         {{1, 0.9f}, {2, 0.6f}, {3, 0.3f}},
         std::vector<int64_t>{7, 8},
         0.2f,
         3,
         {{1, 0.9f}, {2, 0.6f}, {7, kw}}},
        {"a failed keyword read only sorts and cuts", {{1, 0.3f}, {2, 0.8f}}, std::nullopt, 0.2f, 1, {{2, 0.8f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QList<SemanticSearchResult> vector;
        for (const auto &[id, score] : c.vector)
            vector.append({recordWithId(id), score});
        // Stays without a value for the failed read. The emplace below is needed even for an empty
        // keyword list, or the two cases would look the same to merge.
        std::optional<QList<ImageRecord>> keyword;
        if (c.keyword) {
            keyword.emplace();
            for (int64_t id : *c.keyword)
                keyword->append(recordWithId(id));
        }
        EXPECT_EQ(scored(rules::merge(vector, keyword, c.threshold, c.limit)), c.expected);
    }
}

TEST(TextSearchRules, StatusTextNamesTheCountTheQueryAndAModelError)
{
    EXPECT_EQ(rules::statusText(5, "rotes Auto", std::nullopt), "5 Treffer für \"rotes Auto\"");
    // With a model error the same number is called keyword hits, and the error text goes in
    // brackets. Large counts are printed without a thousands separator.
    EXPECT_EQ(rules::statusText(12345, "Hund", QString("kaputt")),
              "KI-Suche nicht verfügbar (kaputt) – 12345 Stichworttreffer für \"Hund\"");
}

TEST(TextSearchRules, DisplayFiltersAndTheUntaggedCount)
{
    using O = SearchFilter::OrientationFilter;
    const auto item = [](std::optional<int> w, std::optional<int> h, int rating, bool favorite,
                         std::optional<QString> tags) {
        ImageRecord r;
        r.width = w;
        r.height = h;
        r.rating = rating;
        r.isFavorite = favorite;
        r.tags = tags;
        return r;
    };
    // The expectations fit a missing dimension counting as 0: without any size the record passes
    // as square (0 = 0), and with only a width of 100 it passes as landscape (100 > 0).
    const ImageRecord noSize = item(std::nullopt, std::nullopt, 0, false, std::nullopt);
    // Tags made only of commas and blanks count as no tags, so this record passes the untagged
    // filter.
    const ImageRecord widthOnly = item(100, std::nullopt, 3, true, QString(" , ,"));
    const ImageRecord portrait = item(30, 40, 5, false, QString("Meer"));
    const ImageRecord square = item(40, 40, 2, true, QString(""));
    struct Case {
        const char *name;
        rules::DisplayFilters filters;
        std::vector<bool> passes;  // noSize, widthOnly, portrait, square
    };
    // The values in braces are favourites only, lowest rating, orientation and untagged only. The
    // rating is a minimum: 3 lets through the records rated 3 and 5 but not the one rated 2.
    // Conditions add up, so with all four set only widthOnly is left.
    const std::vector<Case> cases{
        {"none", {}, {true, true, true, true}},
        {"square", {false, 0, O::square, false}, {true, false, false, true}},
        {"landscape", {false, 0, O::landscape, false}, {false, true, false, false}},
        {"portrait", {false, 0, O::portrait, false}, {false, false, true, false}},
        {"rating 3", {false, 3, O::all, false}, {false, true, true, false}},
        {"untagged", {false, 0, O::all, true}, {true, true, false, true}},
        {"favourites", {true, 0, O::all, false}, {false, true, false, true}},
        {"all four", {true, 3, O::landscape, true}, {false, true, false, false}},
    };
    const std::vector<ImageRecord> items{noSize, widthOnly, portrait, square};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(c.filters.passes(items[i]), c.passes[i]) << i;
        // Only the row with the default filters is inactive; a single condition is enough to make
        // the filters active.
        EXPECT_EQ(c.filters.isActive(), std::string(c.name) != "none");
    }
    QList<SemanticSearchResult> results;
    for (const auto &r : items)
        results.append({r, 0.5f});
    // Only the portrait record has a real tag, so three of the four count as untagged.
    EXPECT_EQ(rules::untaggedCount(results), 3);
    EXPECT_EQ(rules::displayed(results, {true, 0, O::all, false}).size(), 2);
    EXPECT_TRUE(rules::displayed({}, {}).isEmpty());
}

TEST(TextSearchRules, AddTagToInputRewritesCleanlyUnlessTheTagIsThere)
{
    // When the tag is added, the pieces are trimmed, empty ones are dropped and the rest is joined
    // with a comma and a blank, so "Berge,,Meer " plus "Strand" gives "Berge, Meer, Strand". When
    // the tag is already there in any case, as "natur" is for "Natur", the input comes back
    // unchanged.
    const std::vector<std::tuple<QString, QString, QString>> cases{
        {"Berge,,Meer ", "Strand", "Berge, Meer, Strand"},
        {"Berge, natur", "Natur", "Berge, natur"},
        {"", "Strand", "Strand"},
        {" , ", "Strand", "Strand"},
    };
    for (const auto &[input, tag, expected] : cases)
        EXPECT_EQ(rules::addTagToInput(input, tag), expected) << input.toStdString();
}

namespace {

using Encoding = SigLIPService::TextEncoding;

// Replaces the text encoder with a lookup in the fixture's own tables, so a test decides by small
// three-part vectors how near a query is to a photo. The photos, their stored vectors and the
// keyword search still go through the state and its database.
class TextSearch : public test::JobsLibrary {
protected:
    // A calibration that maps a cosine of 1 close to 1 and one of 0 close to 0.
    static constexpr Calibration kCalibration{10.0f, -5.0f};

    TextSearch()
    {
        // Gives one of three answers: a failed future for texts in failing, a ready future without
        // a value for unknown texts, and otherwise the stored vector with the calibration. The
        // state must treat the second as a query with nothing to encode and not as an error.
        state.setTextEncoderForTesting([this](const QString &text, const QString &) {
            encoded.append(text);
            const QString key = text.toLower();
            if (failing.contains(key))
                return QtFuture::makeExceptionalFuture<std::optional<Encoding>>(
                    std::make_exception_ptr(std::runtime_error("kaputt")));
            if (!vectors.contains(key))
                return QtFuture::makeReadyFuture(std::optional<Encoding>());
            return QtFuture::makeReadyFuture(std::optional<Encoding>(Encoding{vectors.value(key), kCalibration}));
        });
    }

    // Without a vector the photo can be found by keyword only. The record is read back at the end,
    // so the caller gets the row as stored after the tag and vector changes.
    ImageRecord item(const QString &name, std::optional<std::vector<float>> vector, const QString &tags = {})
    {
        ImageRecord r = addPhoto(name);
        if (!tags.isEmpty()) {
            r.tags = tags;
            r.normalizedTags = tags.toLower();
            state.database()->updateImage(r);
        }
        if (vector)
            storeVector(r.id, *vector);
        return *state.database()->fetchImage(r.id);
    }
    void loadIndex() { runTask(state.loadVectorEmbeddings()); }
    // Each call replaces modelError with the outcome of that search, so a check of it refers to
    // the latest search only.
    Scored search(const QString &query, float threshold = 0.2f, int limit = 100,
                  AppState::NegativePromptReader negative = {})
    {
        const auto outcome = runTask(state.hybridTextSearch(query, threshold, limit, std::move(negative)));
        modelError = outcome.modelError;
        return scored(outcome.results);
    }

    // Keys must be in lower case, because the fake encoder lowers the text before it looks here
    // and in failing.
    QHash<QString, std::vector<float>> vectors;
    QSet<QString> failing;
    // Holds the texts exactly as the encoder received them, before the change to lower case, so
    // trimming can be checked.
    QStringList encoded;
    std::optional<QString> modelError;
};

}  // namespace

TEST_F(TextSearch, VectorHitsMergeWithKeywordHitsWithoutTrashedItems)
{
    const ImageRecord dog = item("hund.jpg", std::vector<float>{1, 0, 0});
    const ImageRecord beach = item("meer.jpg", std::vector<float>{0, 1, 0}, "Strand");
    // Points almost the same way as the dog photo's vector, so it would turn up beside it if
    // trashed items were not left out.
    const ImageRecord trashed = item("hund2.jpg", std::vector<float>{1, 0.01f, 0});
    state.database()->trashImage(trashed.id);
    const ImageRecord keywordOnly = item("ohne.jpg", std::nullopt, "Strand, Sand");
    loadIndex();
    vectors.insert("hund am strand", {1, 0, 0});
    vectors.insert("strand", {0, 1, 0});

    const Scored dogs = search("  Hund am Strand \n");
    EXPECT_EQ(encoded.first(), "Hund am Strand") << "the query goes to the encoder trimmed";
    ASSERT_EQ(dogs.size(), 1u);
    EXPECT_EQ(dogs[0].first, dog.id);
    EXPECT_FALSE(modelError);

    // The beach photo is hit by vector and by tag, so its boosted score must still not pass 1. The
    // photo without a vector gets exactly the keyword score.
    const Scored beaches = search("Strand");
    ASSERT_EQ(beaches.size(), 2u);
    EXPECT_EQ(beaches[0].first, beach.id);
    EXPECT_GT(beaches[0].second, 0.9f);
    EXPECT_LE(beaches[0].second, 1.0f);
    EXPECT_EQ(beaches[1], std::make_pair(keywordOnly.id, 0.55f));
    // Above the gate the keyword-only item is left out; the vector hit keeps its boost.
    EXPECT_EQ(search("Strand", 0.6f).size(), 1u);

    // A query that is empty for the encoder: keyword hits only, and no model error.
    const Scored punctuation = search("Sand");
    EXPECT_EQ(punctuation, (Scored{{keywordOnly.id, 0.55f}}));
    EXPECT_FALSE(modelError);

    // A closed database: nothing, without an error.
    state.database()->close();
    // The query still has a vector here, so the empty answer comes from the closed database and
    // not from the encoder.
    EXPECT_TRUE(search("Strand").empty());
}

TEST_F(TextSearch, TheNegativeDescriptionIsReadWhenTheQueryVectorIsReadyAndMayFail)
{
    const ImageRecord plain = item("a.jpg", std::vector<float>{1, 0, 0});
    const ImageRecord mixed = item("b.jpg", std::vector<float>{0.6f, 0.8f, 0});
    loadIndex();
    // This query equals the vector of mixed (cosine 1) and has a cosine of 0.6 with plain, so
    // mixed wins on its own. "nacht" has a cosine of 0.8 with mixed and 0 with plain, so pushing
    // away from it turns the order round. A limit of 1 makes the winner the only result.
    vectors.insert("hund", {0.6f, 0.8f, 0});
    vectors.insert("nacht", {0, 1, 0});
    failing.insert("kaputt");

    EXPECT_EQ(search("Hund", 0.2f, 1).front().first, mixed.id);
    std::optional<AppState::NegativePrompt> negative;
    int reads = 0;
    // Captures by reference, so it returns the value that negative has at the moment of the call.
    const auto reader = [&] {
        ++reads;
        return negative;
    };

    // The reader is asked after the query was encoded, so a change made meanwhile counts.
    QPromise<std::optional<Encoding>> pending;
    // The query's encoding hangs on the promise until the test completes it, while other texts are
    // answered at once. The lookup knows only "nacht", so " Nacht " has to arrive here trimmed to
    // count.
    state.setTextEncoderForTesting([&](const QString &text, const QString &) {
        if (text == "Hund")
            return pending.future();
        return QtFuture::makeReadyFuture(
            std::optional<Encoding>(Encoding{vectors.value(text.toLower()), kCalibration}));
    });
    auto running = state.hybridTextSearch("Hund", 0.2f, 1, reader);
    EXPECT_EQ(reads, 0);
    // Set after the search has started but before its encoding is ready; the search must still use
    // it.
    negative = AppState::NegativePrompt{" Nacht ", 1.0f};
    pending.start();
    pending.addResult(std::optional<Encoding>(Encoding{vectors.value("hund"), kCalibration}));
    // Without the finish the future would never complete, and the runTask below would wait in
    // vain.
    pending.finish();
    const auto pushed = runTask(std::move(running));
    EXPECT_EQ(reads, 1);
    ASSERT_EQ(pushed.results.size(), 1);
    EXPECT_EQ(pushed.results[0].id(), plain.id);

    // A negative description that cannot be encoded is ignored.
    state.setTextEncoderForTesting([&](const QString &text, const QString &) {
        if (text == "kaputt")
            return QtFuture::makeExceptionalFuture<std::optional<Encoding>>(
                std::make_exception_ptr(std::runtime_error("kaputt")));
        return QtFuture::makeReadyFuture(
            std::optional<Encoding>(Encoding{vectors.value(text.toLower()), kCalibration}));
    });
    // Only a failure on the query itself is reported as a model error. Here the ranking falls back
    // to that of the plain query and modelError stays empty.
    negative = AppState::NegativePrompt{"kaputt", 1.0f};
    EXPECT_EQ(search("Hund", 0.2f, 1, reader).front().first, mixed.id);
    EXPECT_FALSE(modelError);
}

TEST_F(TextSearch, WithoutAModelTheKeywordHitsAloneAnswerWithTheModelError)
{
    state.setTextEncoderForTesting({});  // the real encoder, with no model installed
    const ImageRecord beach = item("strand.jpg", std::vector<float>{1, 0, 0});
    item("wald.jpg", std::vector<float>{0, 1, 0});
    loadIndex();
    const Scored hits = search("strand");
    // The photo has no tags and is found by its file name. Its stored vector adds nothing without
    // an encoded query, so the score is the plain 0.55 without a boost.
    EXPECT_EQ(hits, (Scored{{beach.id, 0.55f}}));
    ASSERT_TRUE(modelError);
    EXPECT_TRUE(modelError->startsWith("SigLIP2-Modell nicht gefunden unter " + lib.file("models")))
        << modelError->toStdString();
    // The gate holds for the fallback too: 0.6 is above 0.55, so nothing is left.
    EXPECT_TRUE(search("strand", 0.6f).empty());

    // A model that does not fit into memory says so, not that it is missing.
    state.setTextEncoderForTesting([](const QString &, const QString &) {
        return QtFuture::makeExceptionalFuture<std::optional<Encoding>>(std::make_exception_ptr(std::bad_alloc()));
    });
    EXPECT_EQ(search("strand"), (Scored{{beach.id, 0.55f}}));
    EXPECT_EQ(modelError, "Zu wenig Arbeitsspeicher");
}
