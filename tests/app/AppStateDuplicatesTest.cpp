/*
 * Runs the duplicate cleanup against a library with real files and checks the loaded list,
 * selection, count, status text, database and disk after each call. The steps build on one
 * another: a and b go first, then c, and d is left for the failing case.
 */
#include "testing/StateLibrary.hpp"

using namespace orvalis;
using orvalis::test::runTask;

namespace {

class DuplicatesTest : public test::StateLibrary {};

}  // namespace

TEST_F(DuplicatesTest, DeletedForGoodWithTheirTraces)
{
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg");
    const ImageRecord c = add("c.jpg");
    const ImageRecord d = add("d.jpg");
    // Gives a sidecar to a, so that its removal can be seen below.
    XMPService::shared().exportXMP(a, mediaPath(a));
    state.setImages({a, b, c, d});
    state.setSelectedImageIds({a.id, c.id});
    state.setSelectedImage(a);
    state.setTotalImageCount(4);

    // An empty list is a no-op that leaves the status text alone.
    EXPECT_EQ(runTask(state.batchCleanupDuplicates({}, true)), 0);
    EXPECT_EQ(state.statusMessage(), "Bereit");

    EXPECT_EQ(runTask(state.batchCleanupDuplicates({a, b}, true)), 2);
    EXPECT_EQ(state.statusMessage(), "2 Duplikate bereinigt (Dateien im Papierkorb)");
    EXPECT_EQ(idsOf(state.images()), (QList<int64_t>{c.id, d.id}));
    EXPECT_EQ(state.selectedImageIds(), QSet<int64_t>{c.id});
    EXPECT_FALSE(state.selectedImage());
    EXPECT_EQ(state.totalImageCount(), 2);
    EXPECT_FALSE(QFileInfo::exists(mediaPath(a)));
    EXPECT_FALSE(QFileInfo::exists(thumbnailPath(a)));
    EXPECT_FALSE(QFileInfo::exists(sidecarPath(a)));

    // With false the record goes but its file stays on disk.
    EXPECT_EQ(runTask(state.batchCleanupDuplicates({c}, false)), 1);
    EXPECT_EQ(state.statusMessage(), "1 Duplikate bereinigt");
    EXPECT_TRUE(QFileInfo::exists(mediaPath(c)));
    EXPECT_FALSE(state.database()->fetchImage(c.id));

    // A closed database makes the deletion fail: the result is 0, and d keeps its file and its
    // place in the list.
    state.database()->close();
    EXPECT_EQ(runTask(state.batchCleanupDuplicates({d}, true)), 0);
    EXPECT_EQ(state.statusMessage(),
              "Fehler beim Bereinigen der Duplikate: Verbindungsfehler: Datenbank nicht geöffnet.");
    EXPECT_TRUE(QFileInfo::exists(mediaPath(d)));
    EXPECT_EQ(state.images().size(), 1);
}
