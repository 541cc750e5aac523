/*
 * Follows records through the trash: moved in, restored, deleted for good one by one or in a
 * batch, and cleared all at once. The tests compare four things that must stay in step: the stored
 * rows, the files beside them, the state's lists and selection, and its counters. Whether a delete
 * moves a record to the trash or removes it for good depends on the search filter in force, so the
 * order of showTrash and the delete calls matters. The last test checks the move into the system
 * trash by itself.
 */
#include "testing/StateLibrary.hpp"

#include "platform/SystemTrash.hpp"

using namespace orvalis;
using orvalis::test::runTask;

namespace {

class TrashTest : public test::StateLibrary {
protected:
    // Changes only the filter and loads nothing; a test that needs the trashed records as the
    // current page calls reloadFirstPage afterwards. From here on, deletes are permanent.
    void showTrash()
    {
        SearchFilter filter;
        filter.isTrashView = true;
        state.setSearchFilter(filter);
    }
    // Media file, thumbnail and sidecar of a record as present (true) or gone.
    std::array<bool, 3> filesOf(const ImageRecord &r) const
    {
        return {QFileInfo::exists(mediaPath(r)), QFileInfo::exists(thumbnailPath(r)),
                QFileInfo::exists(sidecarPath(r))};
    }
    static constexpr std::array<bool, 3> allFiles{true, true, true};
    static constexpr std::array<bool, 3> noFiles{false, false, false};
};

}  // namespace

TEST_F(TrashTest, TrashRestoreAndPermanentDeleteRoundTrip)
{
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg");
    const ImageRecord c = add("c.jpg");
    state.setImages({a, b, c});
    // The counters are set by hand because the page was too. Later values follow from them: 3
    // images, less one, less two, leaves 0.
    state.setTotalImageCount(3);
    state.setFilteredTotalCount(3);
    state.setSelectedImageIds({a.id, b.id});
    state.setSelectedImage(a);

    runTask(state.deleteImage(a.id));
    EXPECT_EQ(state.statusMessage(), QString("Bild #%1 in den Papierkorb verschoben").arg(a.id));
    EXPECT_EQ(state.trashedCount(), 1);
    EXPECT_EQ(state.totalImageCount(), 2);
    EXPECT_EQ(idsOf(state.images()), (QList<int64_t>{b.id, c.id}));
    EXPECT_EQ(state.selectedImageIds(), QSet<int64_t>{b.id});
    EXPECT_FALSE(state.selectedImage());
    // Trashing a record leaves its media file and thumbnail where they are, so a restore has only
    // the record to change.
    EXPECT_EQ(filesOf(a), (std::array<bool, 3>{true, true, false}));

    state.setSelectedImageIds({b.id, c.id});
    runTask(state.deleteSelectedImages());
    EXPECT_EQ(state.statusMessage(), "2 Bilder in den Papierkorb verschoben");
    EXPECT_EQ(state.trashedCount(), 3);
    EXPECT_EQ(state.totalImageCount(), 0);
    EXPECT_TRUE(state.selectedImageIds().isEmpty());
    EXPECT_EQ(state.filteredTotalCount(), 3);

    showTrash();
    runTask(state.reloadFirstPage());
    ASSERT_EQ(state.images().size(), 3);
    EXPECT_EQ(state.filteredTotalCount(), 3);
    state.setSelectedImageIds({c.id});
    // Fetched again because the copy from the start of the test does not know that the record has
    // been trashed since.
    state.setSelectedImage(*state.database()->fetchImage(c.id));
    runTask(state.restoreSelectedImages());
    EXPECT_EQ(state.statusMessage(), "1 Bilder wiederhergestellt");
    EXPECT_EQ(state.trashedCount(), 2);
    EXPECT_EQ(state.totalImageCount(), 1);
    EXPECT_EQ(state.filteredTotalCount(), 2) << "the trash view's count follows what it shows";
    EXPECT_FALSE(state.selectedImage()) << "the restored record left the view";
    EXPECT_FALSE(state.database()->fetchImage(c.id)->isTrashed());

    // Permanent delete in the trash view: file to the system trash, thumbnail and sidecar gone.
    XMPService::shared().exportXMP(a, mediaPath(a));
    // The same call as at the start of the test, but with the trash filter set it deletes for
    // good. The sidecar was written just before, so its absence afterwards means something.
    runTask(state.deleteImage(a.id));
    EXPECT_EQ(state.statusMessage(), QString("Bild #%1 endgültig gelöscht").arg(a.id));
    EXPECT_FALSE(state.database()->fetchImage(a.id));
    EXPECT_EQ(filesOf(a), noFiles);
    EXPECT_TRUE(QFileInfo::exists(trashFilesFolder() + "/a.jpg"));
    EXPECT_EQ(state.trashedCount(), 1);
    EXPECT_EQ(state.totalImageCount(), 1);
    EXPECT_EQ(state.filteredTotalCount(), 1);

    // Image b is still in the trash, so deleting it would take a counter of 0 to -1 if it were not
    // held at 0.
    state.setTrashedCount(0);
    runTask(state.deleteImage(b.id));
    EXPECT_EQ(state.trashedCount(), 0) << "never below 0";
}

TEST_F(TrashTest, PermanentMultiDeleteReadsUnloadedAndSkipsUntrashed)
{
    QList<ImageRecord> trashed;
    for (int i = 0; i < 5; ++i)
        trashed.append(add(QStringLiteral("t%1.jpg").arg(i), true));
    const ImageRecord live = add("live.jpg");
    std::vector<EmbeddingRecord> vectors;
    for (const auto &r : trashed)
        vectors.push_back({r.id, {1.0f, float(r.id)}, EmbeddingRecord::standardKind(), {}});
    vectors.push_back({live.id, {1.0f, 0.0f}, EmbeddingRecord::standardKind(), {}});
    // The index starts with six vectors, five of trashed records and one of the live record, so a
    // count of 1 afterwards shows that just the live one is left.
    state.vectorEngine()->loadEmbeddings(vectors);
    showTrash();
    // Only three of the five trashed records are on the loaded page. The other two are known to
    // the state by their selected ids alone and must be read from the database before their files
    // can be removed.
    state.setImages(trashed.mid(0, 3));
    state.setTrashedCount(5);
    // The selection holds six ids, but the live one must be passed over, so the message speaks of
    // 5.
    QSet<int64_t> selection{live.id};
    for (const auto &r : trashed)
        selection.insert(r.id);
    state.setSelectedImageIds(selection);

    runTask(state.deleteSelectedImages());
    EXPECT_EQ(state.statusMessage(), "5 Bilder endgültig gelöscht");
    EXPECT_TRUE(state.images().isEmpty());
    EXPECT_TRUE(state.selectedImageIds().isEmpty());
    EXPECT_EQ(state.trashedCount(), 0);
    for (const auto &r : trashed) {
        EXPECT_FALSE(state.database()->fetchImage(r.id));
        EXPECT_EQ(filesOf(r), noFiles) << r.filename.toStdString();
    }
    EXPECT_EQ(state.vectorEngine()->count(), 1) << "the deleted items' vectors leave the index";
    ASSERT_TRUE(state.database()->fetchImage(live.id)) << "an item outside the trash is not deleted for good";
    EXPECT_EQ(filesOf(live)[0], true);

    // The trash view is still on, and the single delete refuses an untrashed record just as the
    // batch does.
    runTask(state.deleteImage(live.id));
    EXPECT_TRUE(state.database()->fetchImage(live.id));
}

TEST_F(TrashTest, EmptyTrashWithAndWithoutMovingFiles)
{
    // With nothing in the trash the first message "Bereit" must stay.
    runTask(state.emptyTrash(true));
    EXPECT_EQ(state.statusMessage(), "Bereit");

    const ImageRecord a = add("a.jpg", true);
    const ImageRecord b = add("b.jpg", true);
    XMPService::shared().exportXMP(a, mediaPath(a));
    QFile::remove(mediaPath(b));  // removed outside the program
    state.setTrashedCount(2);
    runTask(state.emptyTrash(true));
    // Image b counts as deleted although its media file was already gone.
    EXPECT_EQ(state.statusMessage(), "2 Bilder endgültig gelöscht");
    EXPECT_EQ(state.trashedCount(), 0);
    EXPECT_EQ(filesOf(a), noFiles);
    EXPECT_EQ(filesOf(b), noFiles) << "a missing media file does not stop the clean-up";

    const ImageRecord c = add("c.jpg", true);
    XMPService::shared().exportXMP(c, mediaPath(c));
    // With false only the record goes. The sidecar was written beforehand, so all three files can
    // be shown to stay.
    runTask(state.emptyTrash(false));
    EXPECT_EQ(state.statusMessage(), "1 Bilder endgültig gelöscht");
    EXPECT_FALSE(state.database()->fetchImage(c.id));
    EXPECT_EQ(filesOf(c), allFiles);

    // In the trash view the count and the page empty with the trash.
    add("d.jpg", true);
    showTrash();
    runTask(state.reloadFirstPage());
    ASSERT_EQ(state.images().size(), 1);
    // The selected image comes from the trash, so emptying it must clear this too, or the state
    // would keep showing a record that no longer exists.
    state.setSelectedImage(state.images().at(0));
    runTask(state.emptyTrash(false));
    EXPECT_TRUE(state.images().isEmpty());
    EXPECT_EQ(state.filteredTotalCount(), 0);
    EXPECT_FALSE(state.selectedImage());
}

TEST_F(TrashTest, StoreFailuresKeepState)
{
    const ImageRecord a = add("a.jpg", true);
    state.setImages({a});
    state.setSelectedImageIds({a.id});
    state.setTrashedCount(1);
    state.setTotalImageCount(4);
    // Everything up to here needs the open database. The values set above must come out unchanged
    // at the end, which shows that lists and counters are not altered when the store fails.
    state.database()->close();
    const QString closed = "Verbindungsfehler: Datenbank nicht geöffnet.";

    runTask(state.deleteImage(a.id));
    EXPECT_EQ(state.statusMessage(), "Löschfehler: " + closed);
    runTask(state.restoreSelectedImages());
    EXPECT_EQ(state.statusMessage(), "Fehler beim Wiederherstellen: " + closed);
    showTrash();
    // A marker text: emptying a trash that cannot be read must not even write a message.
    state.setStatusMessage("x");
    runTask(state.emptyTrash(true));
    EXPECT_EQ(state.statusMessage(), "x") << "an unreadable trash does nothing";
    EXPECT_EQ(state.images().size(), 1);
    EXPECT_EQ(state.selectedImageIds().size(), 1);
    EXPECT_EQ(state.trashedCount(), 1);
    EXPECT_EQ(state.totalImageCount(), 4);
    EXPECT_EQ(filesOf(a)[0], true);
}

TEST_F(TrashTest, StoredNamesOutsideTheDataDirectoryTouchNoFile)
{
    test::TempLibrary outside;
    const QString victim = outside.file("victim.jpg");
    writeFile(victim, "keep");
    writeFile(outside.file("thumbnail_victim.jpg"), "keep");
    QList<ImageRecord> records;
    // Two ways out of the data directory, an absolute path and one that climbs up with "../" into
    // the neighbouring folder. Both aim at the same victim.jpg.
    for (const QString &name : {victim, QStringLiteral("../") + QFileInfo(outside.path()).fileName() + "/victim.jpg"}) {
        ImageRecord r;
        r.filename = name;
        r.id = state.database()->insertImage(r);
        state.database()->trashImage(r.id);
        records.append(r);
    }
    runTask(state.emptyTrash(true));
    EXPECT_EQ(state.statusMessage(), "2 Bilder endgültig gelöscht");
    // Both records are gone, but the victim and the file named like its thumbnail are still there,
    // which makes 2.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files).size(), 2);
}

TEST(SystemTrash, MovesIntoTheTrashOnlyAndCreatesTheDataFolder)
{
    test::TempLibrary lib;
    const QByteArray savedHome = qgetenv("XDG_DATA_HOME");
    // Points the user's data folder at a path that does not exist yet, so the move has to create
    // the Trash folders itself. It also keeps the test out of the real trash.
    qputenv("XDG_DATA_HOME", (lib.path() + "/not-yet").toUtf8());
    const QString file = lib.file("photo.jpg");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.close();
    EXPECT_TRUE(moveToSystemTrash(file));
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_TRUE(QFileInfo::exists(lib.path() + "/not-yet/Trash/files/photo.jpg"));
    // A file that does not exist gives false.
    EXPECT_FALSE(moveToSystemTrash(lib.file("missing.jpg")));
    qputenv("XDG_DATA_HOME", savedHome);
}
