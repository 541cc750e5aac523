// The search-by-image panel: the hand-over and the search with its reused vector, modifier and
// stale-request protection; the intake paths with pasteboard and drop data; the crop; the
// tiles' actions; and, with the tiny test model, the screen end to end.

#include "views/Search/ImageSearchController.hpp"

#include "database/DatabaseService.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"

#include "platform/ImageHelpers.hpp"

#include "testing/FifoGuard.hpp"
#include "testing/JobsLibrary.hpp"
#include "testing/ScreenHarness.hpp"

#include <QBuffer>
#include <QMimeData>
#include <QPainter>
#include <QPromise>
#include <QTest>

namespace orvalis::test {
namespace {

using Encoding = SigLIPService::TextEncoding;

// The fixture puts one controller on the state inherited from JobsLibrary and swaps the text
// encoder for a table lookup, so modifier searches need no model. Tests drive the panel, wait with
// settle until isSearching has dropped, then read the hits back through hitIds and hit. Searches
// end asynchronously, so reading before that wait could see the previous result.
class ImageSearchPanel : public JobsLibrary {
protected:
    ImageSearchPanel()
    {
        // The stub counts each call before it answers, so encodes also includes calls whose answer
        // is still held back. While pending is set, the caller gets a future that stays open until
        // the test finishes the promise. Otherwise the answer is ready at once, and a text missing
        // from textVectors yields an empty optional, which stands for a modifier that cannot be
        // encoded.
        state.setTextEncoderForTesting([this](const QString &text, const QString &) {
            ++encodes;
            if (pending)
                return pending->future();
            const auto found = textVectors.constFind(text);
            if (found == textVectors.constEnd())
                return QtFuture::makeReadyFuture(std::optional<Encoding>());
            return QtFuture::makeReadyFuture(std::optional<Encoding>(Encoding{*found, {10.0f, -5.0f}}));
        });
        panel = std::make_unique<ImageSearchController>();
        panel->setAppState(&state);
    }
    ~ImageSearchPanel() override
    {
        // The panel goes first because it works on the state, which belongs to the base class and
        // outlives this body. Draining afterwards lets outstanding continuations run while
        // textVectors, pending and encodes still exist, since the stub encoder reaches them
        // through its captured this.
        panel.reset();
        drainPendingTasks();
    }

    // Tags are written in a second step, with the lower-case form kept beside them, and the record
    // is fetched again at the end so that the caller holds what the database stored. The vector is
    // only stored here; a search over the library also needs loadVectorEmbeddings.
    ImageRecord item(const QString &name, std::vector<float> vector, const QString &tags = {})
    {
        ImageRecord r = addPhoto(name);
        if (!tags.isEmpty()) {
            r.tags = tags;
            r.normalizedTags = tags.toLower();
            state.database()->updateImage(r);
        }
        storeVector(r.id, std::move(vector));
        return *state.database()->fetchImage(r.id);
    }
    // a and its neighbours at cosine 0.88 (b) and 0.8 (c); d is far away.
    void addLibrary()
    {
        // All four vectors have length 1, for example 0.88² + 0.47497368² = 1 for b, so the cosine
        // to a is simply the first component. For d it is 0, which keeps it out at each threshold
        // used here unless a modifier pulls the query towards the third axis.
        a = item("a.jpg", {1, 0, 0}, "Berge, See");
        b = item("b.jpg", {0.88f, 0.47497368f, 0});
        c = item("c.jpg", {0.8f, 0.6f, 0});
        d = item("d.jpg", {0, 0, 1});
        // Loading comes last so that the vectors of all four records are there to be loaded.
        runTask(state.loadVectorEmbeddings());
    }
    // The hand-over of another screen, waited for until its search has ended.
    void handOver(const ImageRecord &record)
    {
        state.findSimilarImages(record);
        // Before the search begins isSearching is false as well, so the wait also asks for
        // hasQuery and hasSearched. A failed ASSERT in this helper leaves only the helper, not the
        // calling test.
        ASSERT_TRUE(settle([&] { return panel->hasQuery() && panel->hasSearched() && !panel->isSearching(); }));
    }
    void searchAgain()
    {
        panel->performSearch();
        ASSERT_TRUE(settle([&] { return !panel->isSearching(); }));
    }
    QList<int64_t> hitIds() const
    {
        // The ids keep the order of the result list, so comparing them with an expected list
        // checks the ranking as well as the membership.
        QList<int64_t> ids;
        for (const auto &r : panel->results()->searchResults())
            ids.append(r.id());
        return ids;
    }
    std::optional<SemanticSearchResult> hit(int64_t id) const
    {
        // The result is a copy of the hit as it is now; after a tile action it has to be fetched
        // again to see the change. An id that is not among the hits gives nullopt, so a caller
        // that dereferences must know the hit is there.
        for (const auto &r : panel->results()->searchResults())
            if (r.id() == id)
                return r;
        return std::nullopt;
    }
    void paste(const QMimeData &data)
    {
        // The task gets a pointer to the caller's local data, so it is run to its end here. The
        // wait after it covers the search that an accepted picture starts; after a refused paste
        // there is none to wait for.
        runTask(panel->paste(&data));
        ASSERT_TRUE(settle([&] { return !panel->isSearching(); }));
    }
    static QImage picture(int width, int height, QColor color = Qt::darkGreen)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(color);
        return image;
    }
    static QByteArray encoded(const QImage &image, const char *format)
    {
        // The buffer writes straight into bytes and must be open for writing before save, so the
        // picture is encoded in memory without a file.
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }

    // Keys are the exact texts the encoder is expected to receive, so a modifier passed on with
    // its surrounding blanks would miss its entry.
    QHash<QString, std::vector<float>> textVectors;
    // Moving the promise out of this field lets later encoder calls be answered at once, while the
    // call already made keeps waiting on its future.
    std::unique_ptr<QPromise<std::optional<Encoding>>> pending;
    int encodes = 0;
    // Held by pointer so that the destructor can end the panel before the remaining tasks are
    // drained.
    std::unique_ptr<ImageSearchController> panel;
    ImageRecord a, b, c, d;
};

}  // namespace

TEST_F(ImageSearchPanel, AHandedOverRecordIsSearchedByItsStoredVectorWithoutItself)
{
    addLibrary();
    // The request id is compared before and after to show that a search without a picture returns
    // before it starts a new request.
    const QUuid before = panel->requestID();
    panel->performSearch();
    EXPECT_FALSE(panel->hasSearched()) << "no picture, no search";
    EXPECT_EQ(panel->requestID(), before);
    EXPECT_EQ(panel->thresholdText(), "0.70");
    EXPECT_EQ(panel->searchLimit(), 100);

    handOver(a);
    EXPECT_EQ(panel->queryName(), "a");
    EXPECT_EQ(panel->sourceImageID(), a.id);
    EXPECT_EQ(panel->queryImageDimensions(), "64 \u00D7 48 px");
    // At the threshold 0.70 both b (0.88) and c (0.8) pass. The source itself would score 1 and
    // lead the list, so its absence shows that it is left out on purpose.
    EXPECT_EQ(hitIds(), (QList<int64_t>{b.id, c.id}));
    EXPECT_EQ(state.statusMessage(), "2 ähnliche Bilder gefunden");
    EXPECT_EQ(state.selectedImagesCache().size(), 2);
    EXPECT_EQ(panel->cachedVector(), storedVector(a.id));
    EXPECT_EQ(panel->sourceImageTags(), (QStringList{"Berge", "See"})) << "from the handed-over record";
    EXPECT_EQ(encodes, 0);

    // Later searches reuse the picture's vector: a changed stored vector is not read again.
    storeVector(a.id, {0, 0, 1});
    // The value lands on a step of 0.05, here 0.87 on 0.85. The next search therefore keeps b at
    // 0.88 and drops c at 0.8. Had the changed vector of a been read again, b and c would both
    // score 0.
    panel->setSimilarityThreshold(0.87);
    EXPECT_EQ(panel->thresholdText(), "0.85");
    EXPECT_EQ(hitIds(), (QList<int64_t>{b.id, c.id})) << "a setting alone does not search";
    searchAgain();
    EXPECT_EQ(hitIds(), QList<int64_t>{b.id});
    // The nearest step to 0.99 would be 1.00, so the 0.90 shows the upper bound. It lies just
    // above b's 0.88 and leaves no hit.
    panel->setSimilarityThreshold(0.99);
    EXPECT_EQ(panel->thresholdText(), "0.90");
    searchAgain();
    EXPECT_TRUE(panel->results()->searchResults().isEmpty());
    EXPECT_EQ(panel->content(), "empty");
    EXPECT_EQ(state.statusMessage(), "0 ähnliche Bilder gefunden");
    // This call both sets the threshold to 0.5 and starts the search, so only the wait is needed
    // here. Comparing floats for equality works because 0.5 is exactly representable.
    panel->lowerThresholdAndSearch();
    ASSERT_TRUE(settle([&] { return !panel->isSearching(); }));
    EXPECT_EQ(panel->similarityThreshold(), 0.5f);
    EXPECT_EQ(hitIds(), (QList<int64_t>{b.id, c.id}));

    // The modifier is blended in with the image's weight 0.6; blank modifiers are not encoded.
    textVectors.insert("im Winter", {0, 0, 1});
    panel->setTextModifier(" \n ");
    searchAgain();
    EXPECT_EQ(encodes, 0);
    // The table holds the text without the blanks around it, so finding d proves that the modifier
    // is trimmed before it is encoded.
    panel->setTextModifier("  im Winter ");
    searchAgain();
    EXPECT_EQ(encodes, 1);
    EXPECT_EQ(hitIds(), (QList<int64_t>{b.id, c.id, d.id}));
    // The blend is 0.6 · (1, 0, 0) + 0.4 · (0, 0, 1) = (0.6, 0, 0.4) with length √0.52. After
    // normalising, d scores 0.4 / 0.7211 ≈ 0.555, just above the threshold 0.5, while b reaches
    // about 0.732 and c about 0.666, hence the order b, c, d.
    EXPECT_NEAR(hit(d.id)->score, 0.4f / std::sqrt(0.52f), 1e-4);
    // The stub has no vector for this text, so the search goes on with the picture alone and d
    // drops back to 0.
    panel->setTextModifier("unbekannt");
    searchAgain();
    EXPECT_EQ(hitIds(), (QList<int64_t>{b.id, c.id})) << "an unencodable modifier is left out";

    panel->clearQuery();
    EXPECT_FALSE(panel->hasQuery());
    EXPECT_FALSE(state.imageSearchSource());
    EXPECT_FALSE(panel->cachedVector());
    EXPECT_EQ(panel->textModifier(), "");
    EXPECT_EQ(panel->content(), "none");
    EXPECT_EQ(panel->similarityThreshold(), 0.5f) << "the strictness stays";
}

TEST_F(ImageSearchPanel, ASupersededSearchEndsWithoutChangingAnything)
{
    addLibrary();
    handOver(a);
    // Recording starts after the hand-over has ended, so its own status text is not in the list.
    const auto texts = recordStatusTexts();

    // The first search waits for its modifier; the second one ends first.
    pending = std::make_unique<QPromise<std::optional<Encoding>>>();
    panel->setTextModifier("Nacht");
    panel->performSearch();
    // Once the encoder has been called, the first search is held at the open future and cannot end
    // before the test lets it.
    ASSERT_TRUE(settle([&] { return encodes == 1; }));
    // With pending emptied the stub no longer holds calls back; the first search still waits on
    // the future of the promise moved here.
    auto promise = std::move(pending);
    panel->setTextModifier("");
    panel->setSimilarityThreshold(0.85);
    searchAgain();
    EXPECT_EQ(hitIds(), QList<int64_t>{b.id});

    promise->start();
    // The result has to be added between start and finish, because a QPromise takes no results
    // once it is finished. Draining then runs the rest of the first search, which must notice that
    // a newer request has replaced it.
    promise->addResult(std::optional<Encoding>(Encoding{{0, 0, 1}, {10.0f, -5.0f}}));
    promise->finish();
    drainPendingTasks();
    EXPECT_EQ(hitIds(), QList<int64_t>{b.id});
    EXPECT_FALSE(panel->isSearching());
    // The single entry belongs to the second search; the first must not report an ending of its
    // own.
    EXPECT_EQ(*texts, QStringList{"1 ähnliche Bilder gefunden"});
}

TEST_F(ImageSearchPanel, PastedDataIsTakenInTheIntakeOrder)
{
    const QString file = lib.file("outside/Urlaub.png");
    // QImage::save does not create folders, so the parent has to exist first.
    QDir().mkpath(QFileInfo(file).absolutePath());
    ASSERT_TRUE(picture(40, 30).save(file));
    // A source is set beforehand so that the first paste has something to forget. The blocks below
    // share one panel, and each starts from the picture the block before it left, which is how the
    // refusals can show that nothing changed.
    state.setImageSearchSource(addPhoto("alt.jpg"));

    {  // A file beside image data: the file wins and keeps its name; the size is in pixels.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        // The two pictures differ in size, 40 × 30 against 10 × 10, so the reported dimensions
        // tell which of them was taken.
        data.setImageData(picture(10, 10));
        paste(data);
        EXPECT_EQ(panel->queryName(), "Urlaub.png");
        EXPECT_EQ(panel->queryImageDimensions(), "40 \u00D7 30 px");
        EXPECT_FALSE(panel->sourceImageID());
        EXPECT_FALSE(state.imageSearchSource()) << "a picture from outside forgets the hand-over";
        // A picture from outside has no stored vector and would have to be encoded. No model is
        // installed in this test, so the search ends with this error although the paste itself
        // worked.
        EXPECT_TRUE(panel->searchError()->startsWith("SigLIP2-Modell nicht gefunden unter "))
            << panel->searchErrorText().toStdString();
    }
    {  // A web address is refused, and the image data beside it is used.
        QImage hiDpi = picture(80, 60);
        // At ratio 2 the 80 × 60 pixels count as 40 × 30 device-independent points, so a size
        // taken in points would show up as half.
        hiDpi.setDevicePixelRatio(2);
        QMimeData data;
        data.setUrls({QUrl("https://example.com/bild.png")});
        data.setImageData(hiDpi);
        paste(data);
        EXPECT_TRUE(panel->queryName().startsWith("Zwischenablage (")) << panel->queryName().toStdString();
        EXPECT_TRUE(panel->queryName().endsWith(")"));
        EXPECT_EQ(panel->queryImageDimensions(), "80 \u00D7 60 px") << "pixels, not points";
    }
    {  // A web address alone changes nothing and says why.
        QMimeData data;
        data.setUrls({QUrl("http://example.com/bild.png")});
        paste(data);
        // The name is still the one from the previous block, which shows that the refused address
        // left the query alone.
        EXPECT_TRUE(panel->queryName().startsWith("Zwischenablage ("));
        EXPECT_EQ(state.statusMessage(), "Nur lokale Bilddateien können als Suchbild eingefügt werden.");
    }
    {  // A FIFO is refused at once instead of blocking the reader.
        const QString fifo = lib.file("outside/pipe.png");
        // Opening a FIFO for reading blocks until something opens it for writing, so the kind of
        // file must be checked before it is opened.
        ASSERT_TRUE(makeFifo(fifo));
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(fifo)});
        paste(data);
        EXPECT_EQ(state.statusMessage(), "Das Suchbild ist keine gewöhnliche Datei: pipe.png");
        EXPECT_TRUE(panel->queryName().startsWith("Zwischenablage ("));
    }
    {  // TIFF bytes before PNG bytes; an undecodable file URL falls through to them.
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(lib.file("outside/fehlt.png"))});
        // PNG is added first and TIFF second, yet 16 × 9 is expected, so the order of preference
        // is the panel's own and not that of the data.
        data.setData("image/png", encoded(picture(12, 8), "PNG"));
        data.setData("image/tiff", encoded(picture(16, 9), "TIFF"));
        paste(data);
        EXPECT_EQ(panel->queryName(), "Eingefügtes Bild");
        EXPECT_EQ(panel->queryImageDimensions(), "16 \u00D7 9 px");
    }
    {  // Broken bytes and plain text change nothing.
        QMimeData data;
        data.setData("image/png", "kein Bild");
        data.setText("Text");
        paste(data);
        // The size is that of the TIFF from the previous block, because bytes that do not decode
        // must not replace the query.
        EXPECT_EQ(panel->queryImageDimensions(), "16 \u00D7 9 px");
    }
}

TEST_F(ImageSearchPanel, ADropTakesTheFirstFileElseTheImageData)
{
    const QString first = lib.file("outside/eins.png");
    const QString second = lib.file("outside/zwei.png");
    QDir().mkpath(QFileInfo(first).absolutePath());
    ASSERT_TRUE(picture(20, 10).save(first));
    ASSERT_TRUE(picture(30, 10).save(second));

    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    files.setImageData(picture(5, 5));
    EXPECT_TRUE(ImageSearchController::canAcceptDrop(&files));
    // The return value only says that the drop was accepted; loading and searching go on
    // afterwards, which is why a wait follows.
    EXPECT_TRUE(panel->handleDrop(&files));
    ASSERT_TRUE(settle([&] { return panel->hasQuery() && !panel->isSearching(); }));
    EXPECT_EQ(panel->queryName(), "eins.png");

    QMimeData image;
    image.setData("image/png", encoded(picture(7, 3), "PNG"));
    EXPECT_TRUE(panel->handleDrop(&image));
    // After the first drop hasQuery is already true, so only the new name can tell that the second
    // picture has arrived.
    ASSERT_TRUE(settle([&] { return panel->queryName() == "Gedropptes Bild" && !panel->isSearching(); }));
    EXPECT_EQ(panel->queryImageDimensions(), "7 \u00D7 3 px");

    QMimeData web;
    web.setUrls({QUrl("https://example.com/a.png")});
    web.setText("a");
    // The answer for the drag and the one for the drop must agree: a web address is refused by
    // both, and text beside it does not help.
    EXPECT_FALSE(ImageSearchController::canAcceptDrop(&web));
    EXPECT_FALSE(panel->handleDrop(&web));
    EXPECT_FALSE(panel->handleDrop(nullptr));
}

TEST_F(ImageSearchPanel, AVideoIsShownByItsPosterAndSearchedByItsStoredVector)
{
    addLibrary();
    ImageRecord video;
    video.filename = QStringLiteral("data/imported/clip.mp4");
    video.date = QStringLiteral("2024-05-01 10:00:00");
    video.id = state.database()->insertImage(video);
    // The content cannot be decoded as a picture, so the 32 × 18 expected below can only come from
    // the thumbnail.
    writeFile(mediaPath(video), "not a picture");
    writePhoto(thumbnailPath(video), 32, 18, Qt::red);
    // This is the same vector as a's, so a scores 1 and leads the hits before b and c.
    storeVector(video.id, {1, 0, 0});
    // The embeddings are loaded again because the video was stored after addLibrary had loaded
    // them.
    runTask(state.loadVectorEmbeddings());

    handOver(*state.database()->fetchImage(video.id));
    EXPECT_FALSE(panel->searchError()) << panel->searchErrorText().toStdString();
    EXPECT_EQ(panel->queryImageDimensions(), "32 \u00D7 18 px");
    EXPECT_EQ(hitIds(), (QList<int64_t>{a.id, b.id, c.id}));

    // A record whose file is gone leaves the panel without a query, saying so.
    QFile::remove(mediaPath(b));
    state.findSimilarImages(b);
    // The video left the panel with a query, so waiting for hasQuery to drop shows that the failed
    // hand-over cleared it. The stored vector of b still exists, but without its file there is no
    // query.
    ASSERT_TRUE(settle([&] { return !panel->hasQuery(); }));
    EXPECT_EQ(panel->searchErrorText(), "Das Originalbild ist nicht verfügbar: b");
    EXPECT_FALSE(state.imageSearchSource());
}

TEST_F(ImageSearchPanel, ACropIsEncodedFromItsPixelsAndTheWholePictureComesBack)
{
    addLibrary();
    handOver(a);
    // Half of the width and height of 64 × 48, taken from the middle to the lower right corner,
    // gives 32 × 24 pixels.
    panel->searchSelection(QRectF(0.5, 0.5, 0.5, 0.5));
    ASSERT_TRUE(settle([&] { return !panel->isSearching(); }));
    EXPECT_TRUE(panel->isCropped());
    EXPECT_EQ(panel->queryImage().size(), QSize(32, 24));
    EXPECT_EQ(panel->originalImage().size(), QSize(64, 48));
    EXPECT_EQ(panel->queryImageDimensions(), "64 \u00D7 48 px") << "names the whole picture";
    EXPECT_TRUE(panel->searchError()->startsWith("SigLIP2-Modell nicht gefunden unter "))
        << "a cut-out needs the model, never the stored vector";
    // The whole picture's vector must not survive the crop, or a later search would rank by the
    // wrong pixels.
    EXPECT_FALSE(panel->cachedVector());

    // One hundredth of 64 pixels is 0.64, less than a crop needs, so the earlier cut-out stays in
    // place.
    panel->searchSelection(QRectF(0, 0, 0.01, 0.01));
    EXPECT_EQ(panel->queryImage().size(), QSize(32, 24)) << "too small to cut: nothing happens";

    panel->useWholeImage();
    ASSERT_TRUE(settle([&] { return !panel->isSearching(); }));
    EXPECT_FALSE(panel->isCropped());
    // No model is installed, so a search without an error shows that the whole picture is searched
    // by its stored vector again.
    EXPECT_FALSE(panel->searchError());
    EXPECT_EQ(hitIds(), (QList<int64_t>{b.id, c.id}));
}

TEST_F(ImageSearchPanel, TileActionsPatchAHitOnlyWhenTheyWorked)
{
    addLibrary();
    handOver(a);
    ASSERT_EQ(hitIds(), (QList<int64_t>{b.id, c.id}));

    runTask(panel->results()->favoriteTask(b));
    EXPECT_TRUE(hit(b.id)->image.isFavorite);
    runTask(panel->results()->ratingTask(b, 4));
    EXPECT_EQ(hit(b.id)->image.rating, 4);

    // With the database closed each write below fails, which allows a check that the hits change
    // only after a successful write.
    state.database()->close();
    runTask(panel->results()->favoriteTask(c));
    EXPECT_FALSE(hit(c.id)->image.isFavorite);
    EXPECT_TRUE(state.statusMessage().startsWith("Fehler: ")) << state.statusMessage().toStdString();
    EXPECT_EQ(panel->results()->actionError(), state.statusMessage()) << "the panel shows it too";
    runTask(panel->results()->ratingTask(c, 5));
    EXPECT_EQ(hit(c.id)->image.rating, 0);
    runTask(panel->results()->deleteTask(c.id));
    EXPECT_TRUE(hit(c.id)) << "a failed delete keeps the hit";
    runTask(panel->results()->commands()->addToAlbumTask(c, 1));
    EXPECT_TRUE(state.statusMessage().startsWith("Album-Fehler: ")) << state.statusMessage().toStdString();
    // Opening the same file again brings the library back, so the delete that just failed can now
    // succeed.
    state.database()->open(lib.file("orvalis.db"));

    runTask(panel->results()->deleteTask(c.id));
    EXPECT_EQ(hitIds(), QList<int64_t>{b.id});
    EXPECT_EQ(panel->results()->actionError(), "") << "an action that worked clears it";
    // The hit leaves the list, but the record stays in the database, marked as trashed.
    EXPECT_TRUE(state.database()->fetchImage(c.id)->isTrashed());

    // Select, toggle and the dialog for the selected hits.
    panel->results()->commands()->select(b.id);
    EXPECT_EQ(state.selectedImage()->id, b.id);
    EXPECT_EQ(state.selectedImageIds(), QSet<int64_t>{b.id});
    // A second select on the only selected hit takes it back, so the call works as a toggle.
    panel->results()->commands()->select(b.id);
    EXPECT_TRUE(state.selectedImageIds().isEmpty());
    EXPECT_FALSE(state.selectedImage()) << "the focus leaves with the id";
    // The selection starts with d, which is not among the hits. Toggling b must add to it, so the
    // button and the dialog both count 2 although only b is shown as a hit.
    state.setSelectedImageIds({d.id});
    panel->results()->commands()->toggleMultiSelect(b.id);
    EXPECT_EQ(state.selectedImageIds(), (QSet<int64_t>{b.id, d.id}));
    EXPECT_EQ(panel->selectedButtonText(), "Ausgewählte taggen (2)\u2026");
    panel->results()->tagSelectedResults();
    EXPECT_EQ(panel->results()->tagDialogTargetCount(), 2);
    panel->results()->addTagToInput("See");
    runTask(panel->results()->batchTagging());
    EXPECT_EQ(state.statusMessage(), "2 Bilder getaggt mit: See");
    EXPECT_EQ(hit(b.id)->image.tags, "See");
    // Only b is left in the list after the delete, and its copy there now carries the new tag, so
    // no untagged hit remains.
    EXPECT_EQ(panel->untaggedResultsText(), "Nur ungetaggte (0)");
}

TEST_F(ImageSearchPanel, TheHitsGoToTheGalleryEvenWhileAFirstPageLoadRuns)
{
    addLibrary();
    handOver(a);
    // Neither b nor c has tags, so the filter is active but removes nothing and both hits reach
    // the gallery.
    panel->setFilterOnlyUntagged(true);
    // The load is kept and finished only after the hits are shown, so its page arrives late and
    // must not replace them.
    auto loading = state.reloadFirstPage();
    panel->showInMainWindow();
    runTask(std::move(loading));
    EXPECT_EQ(idsOf(state.images()), (QList<int64_t>{b.id, c.id}));
    EXPECT_EQ(state.similarSearchBannerTitle(), "Suchergebnisse für 'a' (2 Treffer)");
    EXPECT_EQ(state.selectedImage()->id, b.id);
    EXPECT_EQ(state.currentSection(), AppSection::gallery);
    EXPECT_EQ(state.statusMessage(), "2 Treffer im Hauptfenster angezeigt");
}

// With the tiny model, the screen finds the near copy of a handed-over picture first, and a
// cut-out is encoded and searched too.
TEST_F(ImageSearchPanel, TheScreenRanksTheNearCopyFirstWithTheTinyModel)
{
    installModel();
    const QString models = lib.file(QStringLiteral("models"));
    // The record comes first because the file path is derived from it. PNG is lossless, so the
    // file holds the exact pixels, and the vector is computed from the picture as read back from
    // that file. The call to result blocks until the encoding is ready.
    const auto photo = [&](const QString &name, const QImage &image) {
        ImageRecord r;
        r.filename = QStringLiteral("data/imported/") + name;
        r.date = QStringLiteral("2024-05-01 10:00:00");
        r.id = state.database()->insertImage(r);
        QDir().mkpath(QFileInfo(mediaPath(r)).absolutePath());
        EXPECT_TRUE(image.save(mediaPath(r), "PNG"));
        const QImage upright = *loadOriented(mediaPath(r), 0);
        storeVector(r.id, SigLIPService::shared().encodeImage(upright, models).result());
        return r;
    };
    QImage original(96, 64, QImage::Format_RGB32);
    original.fill(QColor(30, 120, 200));
    {
        // The painter lives in its own block so that it has finished with the picture before the
        // picture is copied and saved.
        QPainter painter(&original);
        painter.fillRect(10, 10, 40, 30, Qt::yellow);
        painter.fillRect(60, 30, 25, 25, Qt::darkRed);
    }
    QImage copy = original.copy();
    // One changed pixel makes the copy a different picture whose vector should still lie closest
    // to the original.
    copy.setPixel(90, 60, qRgb(255, 255, 255));
    const ImageRecord source = photo("original.png", original);
    const ImageRecord nearCopy = photo("kopie.png", copy);
    const QColor others[] = {Qt::black, Qt::white, Qt::green, Qt::magenta};
    for (int i = 0; i < 4; ++i) {
        QImage other(96, 64, QImage::Format_RGB32);
        other.fill(others[i]);
        // The temporary painter ends with this statement, so the picture is complete when it is
        // saved in the next one. The grey stripe moves with i, starting at x = 0, 20, 40 and 60.
        QPainter(&other).fillRect(i * 20, 0, 20, 64, Qt::gray);
        photo(QStringLiteral("anderes%1.png").arg(i), other);
    }
    runTask(state.loadVectorEmbeddings());
    // An empty function takes the table-based stub out again.
    state.setTextEncoderForTesting({});

    // The hand-over happens before the screen exists, so the screen's own controller has to pick
    // up the waiting source when it is created.
    state.findSimilarImages(source);
    ScreenHarness screen(state, QStringLiteral("Search/ImageSearchView.qml"));
    ASSERT_TRUE(screen.root);
    auto *model = screen.root->property("viewModel").value<ImageSearchController *>();
    ASSERT_NE(model, nullptr);
    model->setSimilarityThreshold(0.4);
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return model->hasSearched() && !model->isSearching(); }));
    // The search for the hand-over may have begun before the threshold was lowered, so it is
    // repeated with 0.4 in force.
    model->performSearch();
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return screen.item("resultTile_0") != nullptr; }))
        << model->searchErrorText().toStdString();
    EXPECT_EQ(model->results()->searchResults().first().id(), nearCopy.id);
    for (const auto &result : model->results()->searchResults())
        EXPECT_NE(result.id(), source.id);
    // The tile is checked as well as the model, to show that the first hit reaches the QML side
    // with its id.
    EXPECT_EQ(screen.item("resultTile_0")->property("image").toMap().value("id").toLongLong(), nearCopy.id);
    EXPECT_EQ(screen.item("queryName")->property("text").toString(), "original");
    screen.screenshot("search", "image-search-results.png");

    // The whole picture as a cut-out: encoded from its pixels, the source still left out.
    model->searchSelection(QRectF(0, 0, 1, 1));
    ASSERT_TRUE(ScreenHarness::waitFor([&] { return !model->isSearching(); }));
    ASSERT_FALSE(model->searchError()) << model->searchErrorText().toStdString();
    EXPECT_TRUE(model->isCropped());
    EXPECT_EQ(model->results()->searchResults().first().id(), nearCopy.id);
    EXPECT_TRUE(screen.item("wholeImageButton")->isVisible());
    // Outstanding tasks are run while the screen and its controller still exist.
    drainPendingTasks();
}

}  // namespace orvalis::test
