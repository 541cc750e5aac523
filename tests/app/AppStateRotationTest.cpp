/*
 * Checks that rotating a photo keeps the file's orientation, the stored size, the face boxes, the
 * sidecar and the search vector in step. Turns are counted clockwise in quarters: 1 gives EXIF
 * orientation 6, two give 3, and 3 gives 8. A test loads a photo, runs rotateImage() and compares
 * the returned record with the file, the database and the gallery page. Further tests take away
 * the model, the database or a readable file, to fix which parts still change and what the status
 * message says.
 */
#include "testing/JobsLibrary.hpp"

#include "platform/ImageIO.hpp"

#include <QDateTime>

using namespace orvalis;
using orvalis::test::runTask;

namespace {

class Rotation : public test::JobsLibrary {
protected:
    // A loaded and focused photo of 64 x 48 with one face box in its upper left corner.
    ImageRecord loadedPhoto(const QString &title = QStringLiteral("Strand"))
    {
        // The title is stored and the row read back, so the record given to the state is the one
        // the database holds.
        ImageRecord r = addPhoto("foto.jpg", 64, 48);
        r.title = title;
        state.database()->updateImage(r);
        r = *state.database()->fetchImage(r.id);
        FaceRecord face;
        face.imageId = r.id;
        // The box is given in fractions of the picture, not pixels: 0.1 of 64 is 6.4 pixels from
        // the left. Four different values make a swapped axis or side show up.
        face.boxX = 0.1;
        face.boxY = 0.2;
        face.boxW = 0.3;
        face.boxH = 0.4;
        state.database()->saveFaces(r.id, {face});
        state.setImages({r});
        state.setSelectedImage(r);
        return r;
    }
    // Reads the file anew on each call, so it shows what is on disk and not what the state
    // believes. Use it for readable pictures only.
    std::optional<int> fileOrientation(const ImageRecord &r) const
    {
        return ImageSource::open(mediaPath(r))->properties()->orientation;
    }
    // Needs an open database and at least one stored face.
    FaceRecord onlyFace(const ImageRecord &r) { return state.database()->fetchFaces(r.id).at(0); }
};

}  // namespace

TEST_F(Rotation, QuarterTurnUpdatesFileSizeFacesSidecarAndVector)
{
    // The vector can be renewed only with a model; WithoutModelEverythingButTheVectorIsRenewed
    // covers the other case.
    installModel();
    const ImageRecord r = loadedPhoto();
    storeVector(r.id, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    const auto before = storedVector(r.id);
    // Recording has to begin before the rotation, because the text about the embedding is replaced
    // by the final "Strand gedreht".
    const auto texts = recordStatusTexts();
    // The format sorts as text in order of time. It has whole seconds, so a rotation within the
    // same second gives an equal text, hence the comparison with "greater or equal".
    const QString earliest = QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss");

    const auto rotated = runTask(state.rotateImage(r, 1));
    ASSERT_TRUE(rotated);
    EXPECT_EQ(rotated->width, 48);
    EXPECT_EQ(rotated->height, 64);
    EXPECT_GE(*rotated->updatedAt, earliest);
    EXPECT_EQ(fileOrientation(r), 6);
    const ImageRecord stored = *state.database()->fetchImage(r.id);
    EXPECT_EQ(stored.width, 48);
    EXPECT_EQ(stored.height, 64);
    EXPECT_EQ(stored.updatedAt, rotated->updatedAt);
    EXPECT_EQ(state.images().at(0), *rotated);
    EXPECT_EQ(state.selectedImage(), rotated);
    // A clockwise quarter turn maps a box to x = 1 - (y + h) and y = x. Here that is 1 - (0.2 +
    // 0.4) = 0.4 and 0.1.
    EXPECT_NEAR(onlyFace(r).boxX, 1 - (0.2 + 0.4), 1e-9);
    EXPECT_NEAR(onlyFace(r).boxY, 0.1, 1e-9);
    EXPECT_TRUE(readFile(sidecarPath(r)).contains("Strand"));
    EXPECT_NE(storedVector(r.id), before);
    // The new vector replaces the old one in the index; a second entry would give 2.
    EXPECT_EQ(state.vectorEngine()->count(), 1);
    EXPECT_TRUE(texts->contains("Berechne KI-Einbettung für Strand neu..."));
    EXPECT_EQ(state.statusMessage(), "Strand gedreht");
}

// The viewer passes a copy that has fallen behind. Writing that copy back whole would undo the
// favourite, the rating and the move to the trash.
TEST_F(Rotation, EditsMadeSinceTheViewerTookItsCopySurvive)
{
    const ImageRecord viewerCopy = loadedPhoto();
    runTask(state.toggleFavorite(viewerCopy));
    // Takes the state's current record, which already has the favourite, so that only viewerCopy
    // stays out of date.
    runTask(state.setRating(4, *state.selectedImage()));
    state.database()->trashImage(viewerCopy.id);

    const auto rotated = runTask(state.rotateImage(viewerCopy, 1));
    ASSERT_TRUE(rotated);
    const ImageRecord stored = *state.database()->fetchImage(viewerCopy.id);
    EXPECT_TRUE(stored.isFavorite);
    EXPECT_EQ(stored.rating, 4);
    EXPECT_TRUE(stored.isTrashed()) << "the rotation must not restore a trashed item";
    EXPECT_EQ(stored.width, 48);
    EXPECT_TRUE(rotated->isFavorite);
    EXPECT_EQ(rotated->rating, 4);
    EXPECT_EQ(state.images().at(0), *rotated);
}

TEST_F(Rotation, WithoutModelEverythingButTheVectorIsRenewed)
{
    const ImageRecord r = loadedPhoto("");
    storeVector(r.id, {0, 1, 0});
    const auto rotated = runTask(state.rotateImage(r, 3));
    ASSERT_TRUE(rotated);
    EXPECT_EQ(fileOrientation(r), 8);
    EXPECT_EQ(state.database()->fetchImage(r.id)->width, 48);
    // The title is empty, so the message uses the file name without its extension.
    EXPECT_EQ(state.statusMessage(), "foto gedreht – KI-Einbettung konnte nicht erneuert werden");
    // The outdated vector is kept, not removed.
    EXPECT_EQ(storedVector(r.id), (std::vector<float>{0, 1, 0}));
}

// Four quarters add up to no turn, so the file must stay the same byte for byte. The row still
// gets a new time, and the sidecar is written.
TEST_F(Rotation, FourQuartersLeaveFileAndFacesButStoreSizeAndTime)
{
    const ImageRecord r = loadedPhoto();
    const QByteArray file = readFile(mediaPath(r));
    const FaceRecord face = onlyFace(r);
    const auto rotated = runTask(state.rotateImage(r, 4));
    ASSERT_TRUE(rotated);
    EXPECT_EQ(readFile(mediaPath(r)), file);
    EXPECT_EQ(onlyFace(r).boxX, face.boxX);
    EXPECT_EQ(rotated->width, 64);
    EXPECT_EQ(state.database()->fetchImage(r.id)->updatedAt, rotated->updatedAt);
    EXPECT_TRUE(QFileInfo::exists(sidecarPath(r)));
}

TEST_F(Rotation, UnreadableFileChangesNothing)
{
    const ImageRecord r = add("kaputt.jpg");
    state.setImages({r});
    const QByteArray file = readFile(mediaPath(r));
    EXPECT_FALSE(runTask(state.rotateImage(r, 1)));
    EXPECT_EQ(state.statusMessage(), "Drehen fehlgeschlagen: Bild nicht lesbar: kaputt.jpg");
    EXPECT_EQ(readFile(mediaPath(r)), file);
    // Compares the whole record, so even a changed updatedAt would fail.
    EXPECT_EQ(*state.database()->fetchImage(r.id), r);
    EXPECT_EQ(state.images().at(0), r);
}

// The file is turned before the store is needed, so a closed database costs the stored size, the
// face boxes and the vector, but not the rotation itself.
TEST_F(Rotation, ClosedStoreStillTurnsTheFileAndThePage)
{
    const ImageRecord r = loadedPhoto();
    state.database()->close();
    const auto texts = recordStatusTexts();
    const auto rotated = runTask(state.rotateImage(r, 1));
    ASSERT_TRUE(rotated);
    EXPECT_EQ(fileOrientation(r), 6);
    EXPECT_EQ(rotated->width, 48);
    EXPECT_EQ(state.images().at(0).width, 48);
    EXPECT_TRUE(texts->first().startsWith("Abmessungen konnten nicht gespeichert werden: "));
    // The face boxes could not be turned with the picture: the last status says so.
    EXPECT_EQ(state.statusMessage(), "Strand gedreht – KI-Einbettung konnte nicht erneuert werden"
                                     " – Gesichtsbereiche konnten nicht mitgedreht werden: " +
                                         DatabaseError::notOpen().errorDescription());
}

TEST_F(Rotation, TwoRotationsOfOneItemRunOneAfterTheOther)
{
    const ImageRecord r = loadedPhoto();
    // QCoro tasks start running when they are called, so both rotations are under way before the
    // first is awaited, and both were given the same record.
    auto first = state.rotateImage(r, 1);
    auto second = state.rotateImage(r, 1);
    runTask(std::move(first));
    const auto last = runTask(std::move(second));
    ASSERT_TRUE(last);
    // Orientation 3 is half a turn. Had the second rotation started from the unturned file, it
    // would be 6.
    EXPECT_EQ(fileOrientation(r), 3);
    EXPECT_EQ(last->width, 64);
    EXPECT_EQ(state.database()->fetchImage(r.id)->width, 64);
    // After the first turn the box has x 0.4, y 0.1, width 0.4 and height 0.3. The second turn
    // makes x = 1 - (0.1 + 0.3) = 0.6.
    EXPECT_NEAR(onlyFace(r).boxX, 1 - (0.1 + 0.3), 1e-9);
}
