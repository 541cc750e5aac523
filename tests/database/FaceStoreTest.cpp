/*
 * Tests the store for faces in images: saving them, naming, renaming and removing persons, turning
 * boxes and keeping face vectors. Boxes are fractions of the image; box() builds them, and
 * faceId() fetches the stored ids that later calls need. Temporary triggers make a chosen
 * statement fail, to show that a call with several writes changes all or nothing. On a closed
 * database or a failed read some calls throw and others return an empty result, and the tests fix
 * which does what.
 */
#include "testing/DatabaseTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstring>

using namespace orvalis;
using namespace orvalis::test;

namespace {

// Both ids stay 0, because saveFaces() takes the image id as an argument and the stored ids are
// read back later. Name comes before quality here, the other way round than in FaceRecord.
FaceRecord box(double x, double y, double w, double h, std::optional<QString> name = std::nullopt,
               std::optional<double> quality = std::nullopt)
{
    return FaceRecord{0, 0, x, y, w, h, quality, std::move(name), std::nullopt};
}

class FaceStoreTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        // The base class has to set up the database before anything can be inserted.
        DatabaseTest::SetUp();
        image = insert(makeImage(QStringLiteral("data/a.jpg")));
        other = insert(makeImage(QStringLiteral("data/b.jpg")));
    }
    // The index follows the order of fetchFaces(), which in these tests is the order of saving;
    // at() throws if there is no such face.
    int64_t faceId(int64_t imageId, int index = 0) { return db.fetchFaces(imageId).at(size_t(index)).id; }
    void trash(int64_t id)
    {
        db.execute("UPDATE images SET trashed_at = CURRENT_TIMESTAMP WHERE id = " + std::to_string(id) + ";");
    }

    int64_t image = 0;
    int64_t other = 0;
};

}  // namespace

TEST_F(FaceStoreTest, SaveFacesSkipsRepeatsOfStoredFaces)
{
    db.saveFaces(image, {box(0.1, 0.1, 0.2, 0.2, QStringLiteral("Anna"), 0.9)});
    const auto stored = db.fetchFaces(image);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].imageId, image);
    EXPECT_EQ(stored[0].personName, QStringLiteral("Anna"));
    EXPECT_EQ(stored[0].quality, 0.9);
    EXPECT_TRUE(stored[0].createdAt);

    // Overlap 0.5 of the union; centre 0.1 away with little overlap; two new faces that overlap
    // each other but no stored face; one far away.
    FaceRecord foreignId = box(0.75, 0.75, 0.1, 0.1);
    foreignId.imageId = other;  // the given item id wins
    // New boxes are compared with stored faces, not with each other. The first shares about 0.67
    // of the union with the stored one (0.0267 of 0.04). The second shares just 0.06, but its
    // centre is only 0.035 away, so both are dropped. The third and fourth share about 0.68 with
    // each other and are both kept.
    db.saveFaces(image, {box(0.1, 0.1, 0.2, 0.1333), box(0.2, 0.2, 0.05, 0.05), box(0.6, 0.1, 0.2, 0.2),
                         box(0.62, 0.12, 0.2, 0.2), foreignId});
    const auto faces = db.fetchFaces(image);
    ASSERT_EQ(faces.size(), 4u);
    EXPECT_DOUBLE_EQ(faces[1].boxX, 0.6);
    EXPECT_DOUBLE_EQ(faces[2].boxX, 0.62);
    EXPECT_DOUBLE_EQ(faces[3].boxX, 0.75);
    EXPECT_TRUE(db.fetchFaces(other).empty());
    EXPECT_EQ(db.fetchImageIdsWithFaces(), (std::unordered_set<int64_t>{image}));
    EXPECT_EQ(db.countTotalFaces(), 4);
}

TEST_F(FaceStoreTest, FailedSaveStoresNoFaceAndThrows)
{
    db.execute("CREATE TEMP TRIGGER refuse BEFORE INSERT ON faces WHEN NEW.box_x > 0.85 "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    std::vector<FaceRecord> faces;
    // Eight boxes that do not touch. The fifth has x = 0.05 + 0.2 * 4, which in double arithmetic
    // lands just above 0.85, so the trigger can strike after four rows have gone in. The assertion
    // below guards this rounding.
    for (int i = 0; i < 8; ++i)
        faces.push_back(box(0.05 + 0.2 * (i % 5), 0.05 + 0.5 * (i / 5), 0.1, 0.1));
    ASSERT_GT(faces[4].boxX, 0.85);
    EXPECT_EQ(errorKindOf([&] { db.saveFaces(image, faces); }), DatabaseError::Kind::executionFailed);
    EXPECT_TRUE(db.fetchFaces(image).empty());
    EXPECT_EQ(value("PRAGMA integrity_check;"), QStringLiteral("ok"));

    db.close();
    // On a closed database this throws even with no faces to save.
    EXPECT_EQ(errorKindOf([&] { db.saveFaces(image, {}); }), DatabaseError::Kind::connectionFailed);
    EXPECT_EQ(errorKindOf([&] { db.markFacesScanned({image}); }), DatabaseError::Kind::connectionFailed);
    EXPECT_EQ(errorKindOf([&] { db.rotateFaces(image, 1); }), DatabaseError::Kind::connectionFailed);
    // Four quarter turns are a full turn, so nothing needs writing and the call returns without an
    // error.
    db.rotateFaces(image, 4);
    // From here on the calls do nothing or return empty results on the closed database.
    EXPECT_EQ(db.removePerson(QStringLiteral("Anna"), {image}), 0);
    db.saveFaceEmbeddings({{1, {1.0f}}}, 1);
    db.setPersonName(1, QStringLiteral("Anna"));
    db.renamePerson(QStringLiteral("a"), QStringLiteral("b"));
    EXPECT_TRUE(db.fetchFaces(image).empty());
    EXPECT_TRUE(db.fetchNamedPersons().empty());
    EXPECT_EQ(db.countTotalFaces(), 0);
    EXPECT_EQ(db.countFacesWithoutEmbedding(1), 0);
}

TEST_F(FaceStoreTest, ScanMarks)
{
    db.markFacesScanned({});
    db.markFacesScanned({image});
    const QString first = value("SELECT scanned_at FROM face_scans WHERE image_id = " + std::to_string(image) + ";");
    // Marking an item again must keep its first time, which this old value makes visible; the
    // other image gets a new mark in the same call.
    db.execute("UPDATE face_scans SET scanned_at = '2000-01-01 00:00:00';");
    db.markFacesScanned({image, other});
    EXPECT_EQ(db.fetchFaceScannedImageIds(), (std::unordered_set<int64_t>{image, other}));
    EXPECT_EQ(value("SELECT scanned_at FROM face_scans WHERE image_id = " + std::to_string(image) + ";"),
              QStringLiteral("2000-01-01 00:00:00"));
    EXPECT_FALSE(first.isEmpty());
}

TEST_F(FaceStoreTest, NamingRenamingAndPersons)
{
    db.saveFaces(image, {box(0.0, 0.0, 0.1, 0.1, std::nullopt, 0.5), box(0.5, 0.0, 0.1, 0.1, std::nullopt, 0.9),
                         box(0.0, 0.5, 0.1, 0.1)});
    db.saveFaces(other, {box(0.0, 0.0, 0.1, 0.1, QStringLiteral("anna"), 0.7)});
    // Their qualities are 0.5, 0.9 and none, so the listing by quality has to reorder them.
    const int64_t a = faceId(image, 0), b = faceId(image, 1), c = faceId(image, 2);

    auto unnamed = db.fetchUnnamedFaces(10);
    ASSERT_EQ(unnamed.size(), 3u);
    EXPECT_EQ(unnamed[0].face.id, b);  // by quality, none last
    EXPECT_EQ(unnamed[2].face.id, c);
    EXPECT_EQ(unnamed[0].image.id, image);
    // This listing leaves createdAt unset, although fetchFaces() fills it in.
    EXPECT_FALSE(unnamed[0].face.createdAt);
    EXPECT_EQ(db.fetchUnnamedFaces(1).size(), 1u);

    db.setPersonName(std::vector<int64_t>{a, b}, QStringLiteral("  Anna "));
    auto persons = db.fetchNamedPersons();
    ASSERT_EQ(persons.size(), 2u);  // "Anna" and "anna" are two persons
    EXPECT_EQ(persons[0].name, QStringLiteral("Anna"));
    EXPECT_EQ(persons[0].faceCount, 2);
    EXPECT_EQ(persons[0].sampleFace.personName, QStringLiteral("Anna"));
    EXPECT_EQ(persons[0].sampleImage.id, image);
    EXPECT_EQ(persons[1].name, QStringLiteral("anna"));
    EXPECT_EQ(db.fetchImageIdsForPerson(QStringLiteral("Anna")), std::vector<int64_t>{image});

    db.renamePerson(QStringLiteral("Anna"), QStringLiteral(" Berta "));
    EXPECT_EQ(db.fetchImageIdsForPerson(QStringLiteral("Berta")), std::vector<int64_t>{image});
    // A blank name given to a face clears the field to NULL.
    db.setPersonName(a, QStringLiteral("   "));
    EXPECT_EQ(value("SELECT person_name IS NULL FROM faces WHERE id = " + std::to_string(a) + ";"), "1");
    // A rename to blank text stores the empty text instead of NULL. Both forms count as unnamed,
    // so a query for unnamed faces has to look for the two of them.
    db.renamePerson(QStringLiteral("Berta"), QStringLiteral(" "));
    EXPECT_EQ(value("SELECT quote(person_name) FROM faces WHERE id = " + std::to_string(b) + ";"), "''");
    EXPECT_EQ(db.fetchUnnamedFaces(10).size(), 3u);
    ASSERT_EQ(db.fetchNamedPersons().size(), 1u);

    // A person whose sample item cannot be read is left out.
    db.execute("PRAGMA foreign_keys = OFF; UPDATE faces SET image_id = 999 WHERE image_id = " + std::to_string(other) +
               "; PRAGMA foreign_keys = ON;");
    // With foreign keys switched off, the face could be pointed at image 999, which does not
    // exist.
    EXPECT_TRUE(db.fetchNamedPersons().empty());
}

TEST_F(FaceStoreTest, SetPersonNameBeyondTheParameterLimit)
{
    // Plain SQL adds the 40000 faces in one go. The number lies above SQLite's default limit of
    // 32766 bound parameters, so a single statement with one parameter for each id would fail.
    db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
               "INSERT INTO faces (image_id, box_x, box_y, box_w, box_h) SELECT " +
               std::to_string(image) + ", 0, 0, 0.1, 0.1 FROM n;");
    std::vector<int64_t> ids;
    for (const QString &row : rows("SELECT id FROM faces ORDER BY id;"))
        ids.push_back(row.toLongLong());
    ASSERT_EQ(ids.size(), 40000u);
    db.setPersonName(ids, QStringLiteral("Anna"));
    EXPECT_EQ(value("SELECT count(*) FROM faces WHERE person_name = 'Anna';"), "40000");
    db.setPersonName(ids, QString());
    EXPECT_EQ(value("SELECT count(*) FROM faces WHERE person_name IS NULL;"), "40000");

    // All chunks or none: a failure in a later chunk leaves every face as it was.
    db.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON faces WHEN NEW.id = " + std::to_string(ids.back()) +
               " BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The trigger refuses the highest id, the last in the list, so earlier chunks may have been
    // written by then.
    EXPECT_EQ(errorKindOf([&] { db.setPersonName(ids, QStringLiteral("Berta")); }),
              DatabaseError::Kind::executionFailed);
    EXPECT_EQ(value("SELECT count(*) FROM faces WHERE person_name IS NULL;"), "40000");
}

TEST_F(FaceStoreTest, RemovePersonRecordsRejections)
{
    db.saveFaces(image,
                 {box(0.0, 0.0, 0.1, 0.1, QStringLiteral("Anna")), box(0.5, 0.5, 0.1, 0.1, QStringLiteral("anna"))});
    db.saveFaces(other, {box(0.0, 0.0, 0.1, 0.1, QStringLiteral("Anna"))});
    EXPECT_EQ(db.removePerson(QStringLiteral("Anna"), {}), 0);
    // Names are compared by exact case, so neither Anna nor anna is touched.
    EXPECT_EQ(db.removePerson(QStringLiteral("ANNA"), {image, other}), 0);
    EXPECT_EQ(db.removePerson(QStringLiteral("Anna"), {image}), 1);
    // The name is gone from the face, so a second call finds nothing and adds no further mark.
    EXPECT_EQ(db.removePerson(QStringLiteral("Anna"), {image}), 0);
    EXPECT_EQ(value("SELECT count(*) FROM face_person_rejections;"), "1");
    const auto rejections = db.fetchPersonRejections();
    ASSERT_EQ(rejections.size(), 1u);
    // The names come back lower-cased, although the table keeps the spelling the person had.
    EXPECT_EQ(rejections.at(faceId(image, 0)), QSet<QString>{QStringLiteral("anna")});
    EXPECT_EQ(db.fetchImageIdsForPerson(QStringLiteral("Anna")), std::vector<int64_t>{other});
    EXPECT_EQ(db.fetchImageIdsForPerson(QStringLiteral("anna")), std::vector<int64_t>{image});

    // A failing statement rolls both back.
    db.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON faces BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The trigger stops the name from being cleared, so a mark already written by the same call
    // must go as well.
    EXPECT_EQ(errorKindOf([&] { db.removePerson(QStringLiteral("Anna"), {other}); }),
              DatabaseError::Kind::executionFailed);
    EXPECT_EQ(value("SELECT count(*) FROM face_person_rejections;"), "1");
}

TEST_F(FaceStoreTest, RenameMovesTheRejectionsWithThePerson)
{
    db.saveFaces(image,
                 {box(0.0, 0.0, 0.1, 0.1, QStringLiteral("Anna")), box(0.5, 0.5, 0.1, 0.1, QStringLiteral("anna"))});
    db.saveFaces(other,
                 {box(0.0, 0.0, 0.1, 0.1, QStringLiteral("Anna")), box(0.5, 0.5, 0.1, 0.1, QStringLiteral("Papa"))});
    const int64_t notAnna = faceId(image, 0), notLowerAnna = faceId(image, 1), notPapa = faceId(other, 1);
    ASSERT_EQ(db.removePerson(QStringLiteral("Anna"), {image}), 1);
    ASSERT_EQ(db.removePerson(QStringLiteral("anna"), {image}), 1);
    ASSERT_EQ(db.removePerson(QStringLiteral("Papa"), {other}), 1);
    // Gives this face a mark for both names, so that turning Anna into Papa would leave it the
    // same mark twice.
    db.execute("INSERT INTO face_person_rejections (face_id, person_name) VALUES (" + std::to_string(notPapa) +
               ", 'Anna');");
    // Reads the table directly, since fetchPersonRejections() would hide the letter case.
    const auto rejectionsOf = [&](int64_t face) {
        QStringList names =
            rows("SELECT person_name FROM face_person_rejections WHERE face_id = " + std::to_string(face) +
                 " ORDER BY person_name;");
        return names.join(QLatin1Char(','));
    };

    // Anna becomes Papa: her marks go along (one of them the face had already), "anna" stays.
    db.renamePerson(QStringLiteral("Anna"), QStringLiteral(" Papa "));
    EXPECT_EQ(rejectionsOf(notAnna), "Papa");
    EXPECT_EQ(rejectionsOf(notLowerAnna), "anna");
    EXPECT_EQ(rejectionsOf(notPapa), "Papa");
    EXPECT_EQ(value("SELECT count(*) FROM face_person_rejections WHERE person_name = 'Anna';"), "0");

    // A rename to the same name keeps every mark.
    db.renamePerson(QStringLiteral("Papa"), QStringLiteral("Papa"));
    // One mark on each of three faces. A rename that copied the marks and then deleted those of
    // the old name would lose two of them here.
    EXPECT_EQ(value("SELECT count(*) FROM face_person_rejections;"), "3");

    // A failed rename changes neither names nor marks.
    db.execute("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON face_person_rejections "
               "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // The marks are what fails, so a name already changed on the faces has to be put back too.
    EXPECT_EQ(errorKindOf([&] { db.renamePerson(QStringLiteral("Papa"), QStringLiteral("Opa")); }),
              DatabaseError::Kind::executionFailed);
    EXPECT_EQ(db.fetchImageIdsForPerson(QStringLiteral("Papa")), std::vector<int64_t>{other});
    EXPECT_EQ(rejectionsOf(notAnna), "Papa");
    EXPECT_EQ(value("PRAGMA integrity_check;"), QStringLiteral("ok"));
}

TEST_F(FaceStoreTest, FetchFaceById)
{
    db.saveFaces(image, {box(0.1, 0.2, 0.3, 0.4, QStringLiteral("Anna"), 0.8)});
    const int64_t id = faceId(image);
    const auto face = db.fetchFace(id);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->imageId, image);
    EXPECT_DOUBLE_EQ(face->boxH, 0.4);
    EXPECT_EQ(face->personName, QStringLiteral("Anna"));
    EXPECT_TRUE(face->createdAt);
    EXPECT_FALSE(db.fetchFace(id + 1));
    db.close();
    EXPECT_FALSE(db.fetchFace(id));
}

TEST_F(FaceStoreTest, RotateFacesTurnsBoxesAndDropsVectors)
{
    db.saveFaces(image, {box(0.1, 0.2, 0.3, 0.4, QStringLiteral("Anna"))});
    db.saveFaces(other, {box(0.1, 0.2, 0.3, 0.4)});
    const int64_t face = faceId(image), untouched = faceId(other);
    struct Case {
        int quarters;
        FaceRecord expected;
        bool vectorsKept;
    };
    // The cases build on each other, so their order matters. A quarter turn makes (x, y, w, h)
    // into (1 - y - h, x, h, w): 0.1, 0.2, 0.3, 0.4 becomes 0.4, 0.1, 0.4, 0.3. The half turn
    // gives x = 1 - 0.1 - 0.3 = 0.6 and y = 1 - 0.2 - 0.4 = 0.4.
    const Case cases[] = {
        {0, box(0.1, 0.2, 0.3, 0.4), true},  {4, box(0.1, 0.2, 0.3, 0.4), true},
        {1, box(0.4, 0.1, 0.4, 0.3), false}, {-1, box(0.1, 0.2, 0.3, 0.4), false},  // three more turns bring it back
        {2, box(0.6, 0.4, 0.3, 0.4), false},
    };
    for (const Case &c : cases) {
        // Saved anew for each case, because a real turn deletes the vectors of the turned image's
        // faces.
        db.saveFaceEmbeddings({{face, {1.0f, 2.0f}}, {untouched, {3.0f}}}, 1);
        db.rotateFaces(image, c.quarters);
        const FaceRecord turned = db.fetchFaces(image).at(0);
        EXPECT_NEAR(turned.boxX, c.expected.boxX, 1e-12) << c.quarters;
        EXPECT_NEAR(turned.boxY, c.expected.boxY, 1e-12) << c.quarters;
        EXPECT_NEAR(turned.boxW, c.expected.boxW, 1e-12) << c.quarters;
        EXPECT_NEAR(turned.boxH, c.expected.boxH, 1e-12) << c.quarters;
        EXPECT_EQ(turned.personName, QStringLiteral("Anna"));
        EXPECT_EQ(value("SELECT count(*) FROM face_embeddings WHERE face_id = " + std::to_string(face) + ";"),
                  c.vectorsKept ? "1" : "0")
            << c.quarters;
        EXPECT_EQ(value("SELECT count(*) FROM face_embeddings WHERE face_id = " + std::to_string(untouched) + ";"),
                  "1");
    }
}

TEST_F(FaceStoreTest, FaceVectors)
{
    db.saveFaces(image, {box(0.0, 0.0, 0.1, 0.1, QStringLiteral("Anna")), box(0.5, 0.5, 0.1, 0.1)});
    db.saveFaces(other, {box(0.0, 0.0, 0.1, 0.1)});
    const int64_t named = faceId(image, 0), plain = faceId(image, 1), trashedFace = faceId(other);
    trash(other);
    // The face of the trashed image is not waiting for a vector, but the total includes it.
    EXPECT_EQ(db.countFacesWithoutEmbedding(1), 2);
    EXPECT_EQ(db.countTotalFaces(), 3);

    // An empty vector is stored as a blob of length 0, not as NULL. The row still counts as done,
    // so the face is no longer listed as lacking a vector, yet fetchFaceEmbeddings() leaves it
    // out.
    db.saveFaceEmbeddings({{named, {0.5f, -0.0f}}, {plain, {}}, {trashedFace, {1.0f}}}, 1);
    EXPECT_EQ(value("SELECT hex(vec) FROM face_embeddings WHERE face_id = " + std::to_string(named) + ";"),
              "0000003F00000080");
    EXPECT_EQ(value("SELECT typeof(vec) || length(vec) FROM face_embeddings WHERE face_id = " + std::to_string(plain) +
                    ";"),
              "blob0");
    const auto stored = db.fetchFaceEmbeddings(1);
    ASSERT_EQ(stored.size(), 1u);  // the empty one and the trashed one are left out
    EXPECT_EQ(stored[0].face.id, named);
    EXPECT_EQ(stored[0].face.personName, QStringLiteral("Anna"));
    EXPECT_EQ(stored[0].vector, (std::vector<float>{0.5f, -0.0f}));
    EXPECT_TRUE(db.fetchFacesWithoutEmbedding(1, 10).empty());
    EXPECT_EQ(db.countFacesWithoutEmbedding(1), 0);
    // Vectors belong to a revision: under revision 2 both faces count as missing again, the one
    // with the empty vector too.
    EXPECT_TRUE(db.fetchFaceEmbeddings(2).empty());
    const auto missing = db.fetchFacesWithoutEmbedding(2, 10);
    ASSERT_EQ(missing.size(), 2u);
    EXPECT_EQ(missing[0].personName, QStringLiteral("Anna"));
    EXPECT_EQ(db.fetchFacesWithoutEmbedding(2, 1).size(), 1u);

    // The read rule: 7 bytes give one value, 3 bytes are skipped.
    db.execute("UPDATE face_embeddings SET vec = X'0000803F112233' WHERE face_id = " + std::to_string(named) + ";");
    ASSERT_EQ(db.fetchFaceEmbeddings(1).size(), 1u);
    EXPECT_EQ(db.fetchFaceEmbeddings(1)[0].vector, std::vector<float>{1.0f});
    db.execute("UPDATE face_embeddings SET vec = X'112233' WHERE face_id = " + std::to_string(named) + ";");
    EXPECT_TRUE(db.fetchFaceEmbeddings(1).empty());

    // A failing row rolls the whole call back; a later revision replaces the row.
    EXPECT_EQ(errorKindOf([&] {
                  db.saveFaceEmbeddings({{named, {2.0f}}, {424242, {1.0f}}}, 3);
              }),
              DatabaseError::Kind::executionFailed);
    // Revision 1 followed by the bytes 112233: the row is as before, although its own part of the
    // call was valid.
    EXPECT_EQ(value("SELECT revision || hex(vec) FROM face_embeddings WHERE face_id = " + std::to_string(named) + ";"),
              "1112233");
    db.saveFaceEmbeddings({{named, {2.0f}}}, 3);
    EXPECT_EQ(value("SELECT revision || hex(vec) FROM face_embeddings WHERE face_id = " + std::to_string(named) + ";"),
              "300000040");
    EXPECT_EQ(value("PRAGMA integrity_check;"), QStringLiteral("ok"));
}

TEST_F(FaceStoreTest, ReadersReportAFailingStepAsEmpty)
{
    for (int i = 0; i < 20; ++i)
        db.saveFaces(insert(makeImage(QStringLiteral("data/x%1.jpg").arg(i))), {box(0, 0, 0.1, 0.1)});
    // With the interrupt set, these readers must return nothing at all instead of the rows read so
    // far, and they do not throw.
    db.interruptStepsForTesting(50);
    EXPECT_TRUE(db.fetchImageIdsWithFaces().empty());
    EXPECT_TRUE(db.fetchFacesWithoutEmbedding(1, 100).empty());
    EXPECT_EQ(db.countFacesWithoutEmbedding(1), 0);
    db.interruptStepsForTesting(0);
    // The rows were there all along, so the empty results above came from the interrupt.
    EXPECT_EQ(db.fetchImageIdsWithFaces().size(), 20u);
}
