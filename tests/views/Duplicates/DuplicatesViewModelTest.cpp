// The duplicates screen's view model over a real library: scan, keep-best, single deletes, the
// bulk cleanup and their failure paths.

#include "views/Duplicates/DuplicatesViewModel.hpp"

#include "testing/ImageFixtures.hpp"
#include "testing/JobsLibrary.hpp"

#include <QTemporaryDir>

#include <cmath>

using namespace orvalis;
using orvalis::test::runTask;

namespace {

// Runs the model over the library of the base class. A test adds photos, stores a vector for each,
// loads the index and only then scans, because the scan compares what the index holds.
class DuplicatesScreen : public test::JobsLibrary {
protected:
    DuplicatesScreen() { model.setAppState(&state); }

    // A unit vector at `angle` radians in the first plane: the cosine between two is the cosine
    // of their angle difference.
    void storeAngle(int64_t id, float angle) { storeVector(id, {std::cos(angle), std::sin(angle), 0, 0}); }
    // Has to be called again after vectors are stored or an image is trashed, or the scan still
    // works on the earlier index.
    void loadIndex()
    {
        runTask(state.loadVectorEmbeddings());
        ASSERT_TRUE(state.isVectorEngineReady());
    }
    // Sets the threshold before each scan, so a value left over from an earlier step in the test
    // has no effect.
    void scan(float threshold = 0.92f)
    {
        model.setThreshold(threshold);
        runTask(model.scan());
        ASSERT_TRUE(model.hasScanned());
    }
    // Gives the id as the text that the screen's calls take, or an empty string when there is no
    // group.
    QString firstGroupId() const
    {
        return model.groups()->groups().isEmpty() ? QString()
                                                  : model.groups()->groups().first().id.toString(QUuid::WithoutBraces);
    }
    // Asks the database alone: a trashed image still exists here, and the file on disk has to be
    // checked separately.
    bool exists(const ImageRecord &r) { return state.database()->fetchImage(r.id).has_value(); }

    DuplicatesViewModel model;
};

}  // namespace

TEST_F(DuplicatesScreen, ThresholdAndTexts)
{
    EXPECT_EQ(model.thresholdText(), "92%");
    EXPECT_EQ(model.content(), "intro");
    EXPECT_FALSE(model.canScan()) << "no index yet";
    // Values outside 85% to 99% are moved to the nearer end: 0.5 becomes 85% and 1.2 becomes 99%.
    const std::pair<double, QString> cases[] = {{0.5, "85%"}, {1.2, "99%"}, {0.874, "87%"}, {0.93, "93%"}};
    for (const auto &[value, text] : cases) {
        model.setThreshold(value);
        EXPECT_EQ(model.thresholdText(), text) << value;
    }
    // Shows the threshold set last, 0.93 from the end of the loop.
    EXPECT_EQ(model.emptyText(), "Bei einem Schwellenwert von 93% wurden keine weiteren Duplikate gefunden.");
    EXPECT_EQ(DuplicatesViewModel::keepBestBanner(1, 0), "1 Duplikat(e) entfernt. Bestes Bild behalten.");
    EXPECT_EQ(DuplicatesViewModel::bulkBanner(3, 3, 0),
              "3 Duplikate erfolgreich bereinigt. 3 Originale mit bester Qualität wurden behalten.");
}

TEST_F(DuplicatesScreen, ScanFindsGroupsAndKeepBestDeletesTheSmallerCopy)
{
    const ImageRecord big = addPhoto("gross.jpg", 64, 48);
    const ImageRecord small = addPhoto("klein.jpg", 32, 24);
    const ImageRecord other = addPhoto("anders.jpg", 64, 48, Qt::darkRed);
    // The copy's cosine to the original is cos 0.05 ≈ 0.999, well above 0.92. The third image lies
    // at 1.5 rad, where it is about 0.07, and so joins no group.
    storeAngle(big.id, 0);
    storeAngle(small.id, 0.05f);
    storeAngle(other.id, 1.5f);
    loadIndex();
    EXPECT_TRUE(model.canScan());

    scan();
    EXPECT_EQ(state.statusMessage(), "1 Duplikat-Gruppen gefunden");
    EXPECT_EQ(model.groupCountText(), "1 Duplikat-Gruppen");
    EXPECT_EQ(model.content(), "list");
    ASSERT_EQ(model.groups()->count(), 1);
    // 64 × 48 makes 3,072 pixels against 768 for the copy.
    EXPECT_EQ(model.groups()->groups().first().highestResolutionImageId(), big.id);

    // Only opens the confirmation; nothing is deleted until keepBestAndRemoveRest() runs.
    model.requestKeepBest(firstGroupId());
    EXPECT_TRUE(model.showDeleteConfirm());
    EXPECT_EQ(model.deleteConfirmButton(), "Bestes Bild behalten & Rest (1 Bilder) löschen");
    runTask(model.keepBestAndRemoveRest(model.groups()->groups().first().id));
    EXPECT_FALSE(exists(small));
    EXPECT_TRUE(exists(big));
    EXPECT_FALSE(QFileInfo::exists(mediaPath(small))) << "moved to the system trash";
    // The group is down to one image and goes, which leaves the list empty and switches the
    // content with it.
    EXPECT_EQ(model.groups()->count(), 0);
    EXPECT_EQ(model.content(), "empty");
    EXPECT_EQ(model.banner(), "1 Duplikat(e) entfernt. Bestes Bild behalten.");
    EXPECT_FALSE(model.bannerIsError());

    // A new scan clears the banner and finds nothing more.
    scan();
    EXPECT_EQ(model.banner(), "");
    EXPECT_EQ(state.statusMessage(), "0 Duplikat-Gruppen gefunden");
}

// Without a single vector a scan compares nothing and says that it needs the vectors; once
// images have them it scans as usual.
TEST_F(DuplicatesScreen, AScanWithoutVectorsSaysWhatItNeeds)
{
    const ImageRecord a = addPhoto("a.jpg");
    const ImageRecord b = addPhoto("b.jpg");
    // The files are equal byte for byte, so the missing group below is down to the missing vectors
    // and not to different pictures.
    ASSERT_EQ(test::readAll(mediaPath(a)), test::readAll(mediaPath(b)));
    loadIndex();
    // A loaded index allows a scan even when it holds no vector; the scan itself finds out and
    // says so.
    ASSERT_TRUE(model.canScan());
    scan();
    EXPECT_EQ(model.content(), "noVectors");
    EXPECT_EQ(model.groups()->count(), 0);
    EXPECT_EQ(state.statusMessage(), "Keine Vektor-Embeddings für die Duplikatsuche vorhanden");

    // Equal angles give a cosine of 1, the closest match there is.
    storeAngle(a.id, 0);
    storeAngle(b.id, 0);
    loadIndex();
    scan();
    EXPECT_EQ(model.content(), "list");
    ASSERT_EQ(model.groups()->count(), 1);
    model.ignoreGroup(firstGroupId());
    EXPECT_EQ(model.content(), "empty") << "a scan that compared vectors and left no group";
}

TEST_F(DuplicatesScreen, AChainDeletesOnlyWhatIsLikeTheKeptImage)
{
    // a ~ b ~ c ~ d, each step 0.3 rad: only b is close enough to a.
    const ImageRecord a = addPhoto("a.jpg", 80, 60);
    const ImageRecord b = addPhoto("b.jpg", 40, 30);
    const ImageRecord c = addPhoto("c.jpg", 40, 30);
    const ImageRecord d = addPhoto("d.jpg", 40, 30);
    storeAngle(a.id, 0);
    storeAngle(b.id, 0.3f);
    storeAngle(c.id, 0.6f);
    storeAngle(d.id, 0.9f);
    loadIndex();
    scan(0.95f);  // cos 0.3 ≈ 0.955
    ASSERT_EQ(model.groups()->count(), 1);
    // A group follows the chain of neighbours, so it also holds d, although a and d only reach cos
    // 0.9 ≈ 0.62.
    EXPECT_EQ(model.groups()->groups().first().images.size(), 4);

    // The kept image is a with 4,800 pixels. The rest are measured against it and not against
    // their neighbours: b reaches 0.955, c only cos 0.6 ≈ 0.83, so c and d stay.
    runTask(model.keepBestAndRemoveRest(model.groups()->groups().first().id));
    EXPECT_TRUE(exists(a));
    EXPECT_FALSE(exists(b));
    EXPECT_TRUE(exists(c));
    EXPECT_TRUE(exists(d));
    EXPECT_EQ(model.banner(),
              "1 Duplikat(e) entfernt. Bestes Bild behalten. 2 Bild(er) behalten, da sie dem besten Bild zu wenig "
              "ähneln.");
}

TEST_F(DuplicatesScreen, ATrashedCopyIsNeverTheOneKept)
{
    const ImageRecord best = addPhoto("best.jpg", 80, 60);
    const ImageRecord second = addPhoto("second.jpg", 64, 48);
    const ImageRecord third = addPhoto("third.jpg", 32, 24);
    // By far the largest picture, so it would be the one kept if trashed images took part.
    const ImageRecord trashedAtScan = addPhoto("trashed.jpg", 400, 300);
    // Ids that follow each other lie 0.01 rad apart, which keeps all four well above the
    // threshold.
    for (const auto &r : {best, second, third, trashedAtScan})
        storeAngle(r.id, 0.01f * float(r.id));
    state.database()->trashImage(trashedAtScan.id);
    loadIndex();
    scan();
    ASSERT_EQ(model.groups()->count(), 1);
    EXPECT_EQ(model.groups()->groups().first().images.size(), 3) << "trashed items stay out of groups";

    // Trashed after the scan (for example from the viewer): the next best one stays.
    state.database()->trashImage(best.id);
    // The group still lists the image trashed since the scan, so its state is read again here.
    // With best left out, second wins with 3,072 pixels over 768, and only third is deleted; best
    // keeps both record and file.
    runTask(model.keepBestAndRemoveRest(model.groups()->groups().first().id));
    EXPECT_TRUE(exists(best));
    EXPECT_TRUE(exists(second));
    EXPECT_FALSE(exists(third));
    EXPECT_TRUE(QFileInfo::exists(mediaPath(best)));
}

TEST_F(DuplicatesScreen, SingleDeletesAndIgnore)
{
    const ImageRecord a = addPhoto("a.jpg", 80, 60);
    const ImageRecord b = addPhoto("b.jpg", 64, 48);
    const ImageRecord c = addPhoto("c.jpg", 32, 24);
    const ImageRecord d = addPhoto("d.jpg", 80, 60, Qt::darkRed);
    const ImageRecord e = addPhoto("e.jpg", 32, 24, Qt::darkRed);
    // Two clusters: a, b and c within 0.02 rad, d and e around 1.5 rad. Between them the cosine
    // stays below 0.1.
    storeAngle(a.id, 0);
    storeAngle(b.id, 0.01f);
    storeAngle(c.id, 0.02f);
    storeAngle(d.id, 1.5f);
    storeAngle(e.id, 1.51f);
    loadIndex();
    scan();
    ASSERT_EQ(model.groups()->count(), 2);
    // Finds a group by a member, so the test does not depend on the order of groups. It returns a
    // copy, which keeps the old similarity for the comparison after the deletes; an unknown id
    // gives an empty group.
    const auto groupOf = [&](int64_t id) {
        for (const auto &g : model.groups()->groups())
            for (const auto &r : g.images)
                if (r.id == id)
                    return g;
        return DuplicateDetectionService::DuplicateGroup{};
    };
    const auto three = groupOf(a.id);
    ASSERT_EQ(three.images.size(), 3);

    runTask(model.deleteSingle(c.id, three.id));
    EXPECT_FALSE(exists(c));
    const auto left = model.groups()->group(three.id);
    ASSERT_TRUE(left);
    EXPECT_EQ(left->images.size(), 2);
    // Taking one image out keeps the group's id and its similarity.
    EXPECT_EQ(left->similarity, three.similarity);
    EXPECT_EQ(model.banner(), "") << "no banner for a single delete";

    runTask(model.deleteSingle(b.id, three.id));
    EXPECT_FALSE(model.groups()->group(three.id)) << "one image left: the card goes";

    // This text has braces around the id, the one from firstGroupId() has none; ignoreGroup()
    // takes both.
    model.ignoreGroup(groupOf(d.id).id.toString());
    EXPECT_EQ(model.groups()->count(), 0);
    // Ignoring drops the card only, the images stay in the library.
    EXPECT_TRUE(exists(d));
    EXPECT_TRUE(exists(e));
    EXPECT_EQ(model.content(), "empty");
}

TEST_F(DuplicatesScreen, FailedDeletionsKeepGroupsAndReportTheError)
{
    const ImageRecord a = addPhoto("a.jpg", 80, 60);
    const ImageRecord b = addPhoto("b.jpg", 40, 30);
    storeAngle(a.id, 0);
    storeAngle(b.id, 0.01f);
    loadIndex();
    scan();
    ASSERT_EQ(model.groups()->count(), 1);
    const QUuid id = model.groups()->groups().first().id;
    // The trigger makes each delete on the images table abort, so the failure comes from the
    // database itself while reading goes on working.
    state.database()->execute(
        "CREATE TRIGGER refuse BEFORE DELETE ON images BEGIN SELECT RAISE(ABORT, 'gesperrt'); END;");

    runTask(model.keepBestAndRemoveRest(id));
    EXPECT_EQ(model.groups()->count(), 1);
    // A failed keep-best reports in the status message and leaves the banner empty; the bulk
    // cleanup below reports in both.
    EXPECT_EQ(model.banner(), "");
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler beim Bereinigen der Duplikate: "))
        << state.statusMessage().toStdString();

    runTask(model.deleteSingle(b.id, id));
    // The image goes from the card only when its record is really gone, so a refused delete leaves
    // both in the group.
    EXPECT_EQ(model.groups()->group(id)->images.size(), 2);

    model.setShowBulkCleanupSheet(true);
    EXPECT_EQ(model.planDeleteCount(), 1);
    runTask(model.bulkCleanup());
    EXPECT_EQ(model.groups()->count(), 1) << "the groups stay";
    // The sheet closes after a failure too; the error is then read from the banner on the screen
    // behind it.
    EXPECT_FALSE(model.showBulkCleanupSheet());
    EXPECT_TRUE(model.bannerIsError());
    EXPECT_TRUE(model.banner().startsWith("Fehler beim Bereinigen der Duplikate: ")) << model.banner().toStdString();
    EXPECT_EQ(model.banner(), state.statusMessage()) << "no reload overwrote the error";
    EXPECT_TRUE(exists(b));
    // A refused record delete must leave its file in place, or the library would list an image
    // without a file.
    EXPECT_TRUE(QFileInfo::exists(mediaPath(b)));

    // A closed library: the records cannot be read again, nothing is deleted.
    state.database()->close();
    runTask(model.bulkCleanup());
    EXPECT_EQ(model.groups()->count(), 1);
    EXPECT_EQ(model.banner(), "Fehler beim Bereinigen der Duplikate: Verbindungsfehler: Datenbank nicht geöffnet.");
}

TEST_F(DuplicatesScreen, BulkCleanupWithAndWithoutTheSystemTrash)
{
    QList<ImageRecord> kept, copies;
    // Each pair is 0.01 rad apart, cos ≈ 0.99995. The nearest images of two pairs, such as 0.01
    // and 0.5, are 0.49 apart with cos ≈ 0.88, below 0.92, so three groups come out and not one
    // chain.
    for (int i = 0; i < 3; ++i) {
        kept << addPhoto(QStringLiteral("gross%1.jpg").arg(i), 80, 60);
        copies << addPhoto(QStringLiteral("klein%1.jpg").arg(i), 40, 30);
        storeAngle(kept.last().id, 0.5f * float(i));
        storeAngle(copies.last().id, 0.5f * float(i) + 0.01f);
    }
    loadIndex();
    scan();
    ASSERT_EQ(model.groups()->count(), 3);

    model.setShowBulkCleanupSheet(true);
    EXPECT_EQ(model.planSubtitle(), "Für alle 3 Gruppen ab 92% Übereinstimmung");
    EXPECT_EQ(model.planKeptCount(), 3);
    EXPECT_EQ(model.planDeleteCount(), 3);
    EXPECT_EQ(model.cleanupButtonText(), "3 Duplikate jetzt bereinigen");
    qint64 bytes = 0;
    for (const auto &r : copies)
        bytes += QFileInfo(mediaPath(r)).size();
    // With the system trash in use, the freed space is the sum of the copies' file sizes; the kept
    // originals do not count.
    EXPECT_EQ(model.plan().freedBytes, bytes);

    // Without the system trash only the records are deleted. The files stay where they are, so the
    // plan must promise 0 bytes.
    model.setMoveToTrash(false);
    EXPECT_EQ(model.planFreedText(), "0 Byte");
    EXPECT_EQ(model.planFreedCaption(), "Dateien bleiben\nim Mediathek-Ordner");
    EXPECT_TRUE(model.planNote().contains("Mediathek-Ordner"));

    runTask(model.bulkCleanup());
    EXPECT_FALSE(model.showBulkCleanupSheet());
    EXPECT_EQ(model.groups()->count(), 0);
    EXPECT_EQ(model.banner(), "3 Duplikate erfolgreich bereinigt. 3 Originale mit bester Qualität wurden behalten.");
    for (const auto &r : copies) {
        EXPECT_FALSE(exists(r));
        EXPECT_TRUE(QFileInfo::exists(mediaPath(r))) << "the files stay in the library folder";
    }
    for (const auto &r : kept)
        EXPECT_TRUE(exists(r));
}

TEST_F(DuplicatesScreen, TheSheetStaysOpenWhileACleanupRuns)
{
    const ImageRecord a = addPhoto("a.jpg", 80, 60);
    const ImageRecord b = addPhoto("b.jpg", 40, 30);
    storeAngle(a.id, 0);
    storeAngle(b.id, 0.01f);
    loadIndex();
    scan();
    model.setShowBulkCleanupSheet(true);
    // The task runs up to its first suspension within the call, so the sheet already counts as
    // busy before anything waits for it.
    auto running = model.bulkCleanup();
    EXPECT_TRUE(model.isCleaningUp());
    model.setShowBulkCleanupSheet(false);
    EXPECT_TRUE(model.showBulkCleanupSheet()) << "Escape and Abbrechen do nothing now";
    // Once the run ends, the sheet closes by itself, although the request to close it came too
    // early and was ignored.
    runTask(std::move(running));
    EXPECT_FALSE(model.isCleaningUp());
    EXPECT_FALSE(model.showBulkCleanupSheet());
}

TEST_F(DuplicatesScreen, ImportedNearCopiesAreFoundAndTheBetterOneKept)
{
    // With the model in place the import produces the vectors itself: this test stores none by
    // hand, and still finds two in the engine after loading.
    installModel();
    QTemporaryDir source;
    const QString large = source.filePath("foto_gross.jpg");
    const QString small = source.filePath("foto_klein.jpg");
    // Both files show the same colour and differ in size only, so the vectors are close and the
    // resolution decides which one stays.
    writePhoto(large, 320, 240, Qt::darkCyan);
    writePhoto(small, 160, 120, Qt::darkCyan);
    runTask(state.importFiles({QUrl::fromLocalFile(large), QUrl::fromLocalFile(small)}));
    runTask(state.loadVectorEmbeddings());
    ASSERT_EQ(state.vectorEngine()->count(), 2);

    scan(0.92f);
    ASSERT_EQ(model.groups()->count(), 1);
    const auto best = model.groups()->groups().first().highestResolutionImage();
    ASSERT_TRUE(best);
    EXPECT_EQ(best->width, 320);
    runTask(model.keepBestAndRemoveRest(model.groups()->groups().first().id));
    EXPECT_EQ(state.database()->countImages(SearchFilter()), 1);
    EXPECT_TRUE(exists(*best));
}
