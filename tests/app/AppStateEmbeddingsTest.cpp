/*
 * Drives the state's two vector jobs, the one that computes missing image vectors and the one that
 * renews those of rotated files. Each test first puts rows, files and stored vectors in place,
 * then runs the job to its end with runTask. The returned count is compared with the status text,
 * the missing counter and, where vectors are written, the database table and the in-memory engine.
 * Several tests preset a counter or text to a value the job would not arrive at itself, so that an
 * untouched value can be told from a recomputed one.
 */
#include "testing/JobsLibrary.hpp"

#include "services/metadata/ImageRotationService.hpp"

using namespace orvalis;
using orvalis::test::runTask;

namespace {

using EmbeddingJobs = test::JobsLibrary;

}  // namespace

// With no open store the indexing job must return before its first progress call and leave the
// text alone, while the repair job does try its query and reports the error.
TEST_F(EmbeddingJobs, ClosedStoreDoesNothingAndRepairReportsTheFailedRead)
{
    addPhoto("a.jpg");
    state.database()->close();
    state.setIsDatabaseOpen(false);
    state.setStatusMessage("vorher");
    bool called = false;
    EXPECT_EQ(runTask(state.indexMissingEmbeddings([&](int, int) { called = true; })), 0);
    EXPECT_FALSE(called);
    EXPECT_EQ(state.statusMessage(), "vorher");
    EXPECT_FALSE(state.isIndexingVectors());

    // One photo without a vector would give a count of 1, so 7 surviving shows that no recount
    // took place.
    state.setMissingEmbeddingsCount(7);
    runTask(state.refreshMissingEmbeddingsCount());
    EXPECT_EQ(state.missingEmbeddingsCount(), 7);

    EXPECT_EQ(runTask(state.repairOrientationEmbeddings()), 0);
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler beim Lesen der Bilder: "))
        << state.statusMessage().toStdString();
    EXPECT_FALSE(state.isIndexingVectors());
}

TEST_F(EmbeddingJobs, NothingMissingAndAFailedIdQueryAreToldApart)
{
    const ImageRecord r = addPhoto("a.jpg");
    storeVector(r.id, {1, 0, 0});
    // Trashed and without a vector: were it counted, the job would find one image missing instead
    // of none.
    add("trashed.jpg", true);
    state.setMissingEmbeddingsCount(5);
    bool called = false;
    EXPECT_EQ(runTask(state.indexMissingEmbeddings([&](int, int) { called = true; })), 0);
    EXPECT_FALSE(called);
    EXPECT_EQ(state.statusMessage(), "Alle Bilder verfügen bereits über KI-Einbettungen");
    EXPECT_EQ(state.missingEmbeddingsCount(), 0);

    // Without the table the query fails: that is no library without missing vectors.
    add("b.jpg");
    // The first half has set the counter to 0. A failed query must leave this 5 standing, because
    // 0 would claim that nothing is missing.
    state.setMissingEmbeddingsCount(5);
    state.database()->execute("DROP TABLE embeddings;");
    EXPECT_EQ(runTask(state.indexMissingEmbeddings()), 0);
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler beim Suchen fehlender KI-Einbettungen: "))
        << state.statusMessage().toStdString();
    EXPECT_EQ(state.missingEmbeddingsCount(), 5);
    EXPECT_FALSE(state.isIndexingVectors());
}

TEST_F(EmbeddingJobs, ComputesMissingVectorsWithProgressAndSkipsItemsWithoutFile)
{
    installModel();
    const ImageRecord first = addPhoto("eins.jpg");
    const ImageRecord second = addPhoto("zwei.jpg");
    const ImageRecord third = addPhoto("drei.jpg", 40, 60, Qt::darkRed);
    add("papierkorb.jpg", true);
    // The row stays but its file is gone, so this image takes part in the progress yet yields no
    // vector: 3 missing, 2 computed, 1 left.
    ASSERT_TRUE(QFile::remove(mediaPath(second)));

    QList<std::pair<int, int>> reports;
    const auto texts = recordStatusTexts();
    bool flagWhileRunning = false;
    const int computed = runTask(state.indexMissingEmbeddings([&](int current, int total) {
        reports.append({current, total});
        // Read inside the callback, since the flag is down again once the job returns.
        flagWhileRunning = state.isIndexingVectors();
    }));
    EXPECT_EQ(computed, 2);
    EXPECT_TRUE(flagWhileRunning);
    EXPECT_FALSE(state.isIndexingVectors());
    EXPECT_EQ(reports, (QList<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    EXPECT_TRUE(texts->contains("Berechne KI-Einbettung 1 von 3..."));
    EXPECT_TRUE(texts->contains("Berechne KI-Einbettung 3 von 3..."));
    EXPECT_EQ(state.statusMessage(), "2 fehlende KI-Einbettungen erfolgreich berechnet");
    EXPECT_EQ(state.missingEmbeddingsCount(), 1);
    EXPECT_TRUE(storedVector(first.id));
    EXPECT_FALSE(storedVector(second.id));
    EXPECT_TRUE(storedVector(third.id));
    EXPECT_EQ(state.vectorEngine()->count(), 2);
}

TEST_F(EmbeddingJobs, WithoutModelOrWithAFailingSaveNothingIsCountedOrIndexed)
{
    addPhoto("a.jpg");
    addPhoto("b.jpg");
    EXPECT_EQ(runTask(state.indexMissingEmbeddings()), 0) << "no model files";
    EXPECT_EQ(state.statusMessage(), "0 fehlende KI-Einbettungen erfolgreich berechnet");
    EXPECT_EQ(state.missingEmbeddingsCount(), 2);

    installModel();
    // Reads still work and vectors can still be computed, but each insert is aborted, so the job
    // has to notice the failed save and keep the vector out of the engine.
    state.database()->execute("CREATE TRIGGER refuse BEFORE INSERT ON embeddings "
                              "BEGIN SELECT RAISE(ABORT, 'voll'); END;");
    EXPECT_EQ(runTask(state.indexMissingEmbeddings()), 0);
    EXPECT_EQ(state.statusMessage(), "0 fehlende KI-Einbettungen erfolgreich berechnet");
    EXPECT_EQ(state.vectorEngine()->count(), 0) << "the index holds only what the store holds";
    EXPECT_EQ(state.missingEmbeddingsCount(), 2);
}

TEST_F(EmbeddingJobs, RepairRenewsOnlyRotatedFilesOfTheLibrary)
{
    installModel();
    const ImageRecord upright = addPhoto("aufrecht.jpg");
    const ImageRecord turned = addPhoto("gedreht.jpg");
    const ImageRecord turnedTrashed = addPhoto("gedreht_papierkorb.jpg");
    const ImageRecord broken = add("kaputt.jpg");
    for (const ImageRecord &r : {turned, turnedTrashed})
        ImageRotationService::shared().rotate(mediaPath(r), 1);  // orientation 6, pixels unchanged
    state.database()->trashImage(turnedTrashed.id);
    // The same marker goes to all four, so a vector that differs from it afterwards has been
    // computed anew.
    for (const ImageRecord &r : {upright, turned, turnedTrashed, broken})
        storeVector(r.id, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    state.setMissingEmbeddingsCount(9);

    const auto texts = recordStatusTexts();
    EXPECT_EQ(runTask(state.repairOrientationEmbeddings()), 1);
    EXPECT_EQ(texts->first(), "Erneuere Einbettung 1 von 1...");
    EXPECT_EQ(state.statusMessage(), "1 Einbettungen an die Bildlage angepasst");
    EXPECT_FALSE(state.isIndexingVectors());
    EXPECT_EQ(state.missingEmbeddingsCount(), 9);
    const std::vector<float> old{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_NE(storedVector(turned.id), old);
    EXPECT_EQ(storedVector(upright.id), old);
    EXPECT_EQ(storedVector(turnedTrashed.id), old);
    // The markers went to the table alone; the single engine entry is the renewed vector.
    EXPECT_EQ(state.vectorEngine()->count(), 1);

    state.database()->trashImage(turned.id);
    EXPECT_EQ(runTask(state.repairOrientationEmbeddings()), 0);
    EXPECT_EQ(state.statusMessage(), "Keine Bilder mit Orientierungs-Flag gefunden");
}
