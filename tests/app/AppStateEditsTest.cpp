/*
 * Follows a metadata edit through the places it has to reach: the database, the loaded records,
 * the selection, the sidecar and, when the setting is on, the picture file itself. A fake writer
 * records the in-place calls where only the calling matters; the last test uses the default writer
 * on real pictures. The failure cases show which side gives way: a failed database write stops
 * everything else, whereas a failed file write leaves the stored edit standing.
 */
#include "testing/StateLibrary.hpp"

#include <QImage>

using namespace orvalis;
using orvalis::test::runTask;

namespace {

class EditsTest : public test::StateLibrary {
protected:
    // Records every call of the in-place writer.
    void installFakeWriter()
    {
        // Noted before the result is decided, so refused paths show up in the list too. Only names
        // ending in .jpg report success.
        state.setInPlaceMetadataWriter([this](const QString &path, const ImageRecord &record) {
            written.append({path, record.title.value_or(QString())});
            return path.endsWith(".jpg");
        });
    }
    QList<QPair<QString, QString>> written;
};

}  // namespace

TEST_F(EditsTest, UpdatePatchesFirstLoadedAndSelectedAndWritesSidecar)
{
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg");
    // The same record is loaded twice on purpose, to show which of the copies an update replaces.
    state.setImages({a, b, a});
    state.setSelectedImage(a);
    installFakeWriter();
    // Taken before the edit, to prove that the picture file stays byte for byte the same while
    // in-place writing is off.
    const QByteArray bytes = readFile(mediaPath(a));

    ImageRecord edited = a;
    edited.title = QStringLiteral("Am Strand");
    // Read beforehand because the test checks the step of one, not an absolute value.
    const qint64 tick = state.imageMetadataChangeTick();
    runTask(state.updateImageMetadata(edited));

    EXPECT_EQ(state.images().at(0).title, QString("Am Strand"));
    EXPECT_FALSE(state.images().at(2).title) << "only the first record of the id is replaced";
    EXPECT_EQ(state.selectedImage()->title, QString("Am Strand"));
    EXPECT_EQ(state.imageMetadataChangeTick(), tick + 1);
    EXPECT_EQ(state.database()->fetchImage(a.id)->title, QString("Am Strand"));
    EXPECT_TRUE(readFile(sidecarPath(a)).contains("Am Strand"));
    EXPECT_EQ(readFile(mediaPath(a)), bytes);
    EXPECT_TRUE(written.isEmpty()) << "in-place writing is off";
    EXPECT_EQ(state.statusMessage(), "Bereit");

    AppSettings settings = state.settings();
    settings.writeExifInPlace = true;
    state.setSettings(settings);
    edited.title = QStringLiteral("Meer");
    runTask(state.updateImageMetadata(edited));
    // Exactly one entry: the first update left none, and this one was written once.
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written.at(0).first, mediaPath(a));
    EXPECT_EQ(written.at(0).second, "Meer");
}

TEST_F(EditsTest, AFailedInPlaceWriteIsReported)
{
    const ImageRecord a = add("a.jpg");
    state.setImages({a});
    AppSettings settings = state.settings();
    settings.writeExifInPlace = true;
    state.setSettings(settings);
    // Throws instead of returning false, so that the exception's text can be found in the status
    // message.
    state.setInPlaceMetadataWriter(
        [](const QString &, const ImageRecord &) -> bool { throw std::runtime_error("Datenträger voll"); });
    ImageRecord edited = a;
    edited.title = QStringLiteral("Meer");
    runTask(state.updateImageMetadata(edited));
    EXPECT_EQ(state.statusMessage(), "Metadaten konnten nicht in die Datei geschrieben werden: Datenträger voll");
    EXPECT_EQ(state.database()->fetchImage(a.id)->title, QString("Meer")) << "the library keeps the edit";
}

TEST_F(EditsTest, FailedUpdateChangesNothing)
{
    const ImageRecord a = add("a.jpg");
    state.setImages({a});
    // Closed after the record was loaded, so the update fails at the database while the list still
    // holds a copy that could wrongly change.
    state.database()->close();
    ImageRecord edited = a;
    edited.title = QStringLiteral("neu");
    // The error is expected on standard output, so the capture has to surround the call. Only the
    // start of the message is compared, not the database's own wording.
    testing::internal::CaptureStdout();
    runTask(state.updateImageMetadata(edited));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Fehler beim Aktualisieren des Bildes: "), std::string::npos);
    EXPECT_FALSE(state.images().at(0).title);
    EXPECT_EQ(state.imageMetadataChangeTick(), 0);
    EXPECT_FALSE(QFileInfo::exists(sidecarPath(a)));
}

TEST_F(EditsTest, RefreshSkipsMissingIdsAndPatchesCache)
{
    const ImageRecord a = add("a.jpg");
    const ImageRecord b = add("b.jpg");
    const ImageRecord c = add("c.jpg");
    state.setImages({a});
    // The three records cover three cases: a is loaded, b is only in the selection cache, and c is
    // in neither.
    state.updateSelectedImagesCache({b});
    // Writes straight to the database, which leaves the loaded and cached copies stale until the
    // refresh.
    for (const auto &r : {a, b, c}) {
        ImageRecord changed = r;
        changed.title = QStringLiteral("neu ") + r.filename;
        state.database()->updateImage(changed);
    }
    // An empty list of ids has to pass without effect.
    runTask(state.refreshImageRecords({}));
    runTask(state.refreshImageRecords({9999, a.id, b.id, c.id}));
    EXPECT_EQ(state.images().at(0).title, "neu " + a.filename);
    ASSERT_EQ(state.selectedImagesCache().size(), 1);
    EXPECT_EQ(state.selectedImagesCache().at(0).title, "neu " + b.filename);
    EXPECT_TRUE(readFile(sidecarPath(c)).contains("neu")) << "neither loaded nor cached still gets its sidecar";
    // Unlike updateImageMetadata(), a refresh does not advance the tick.
    EXPECT_EQ(state.imageMetadataChangeTick(), 0);
}

TEST_F(EditsTest, StoredNamesOutsideTheDataDirectoryWriteNothing)
{
    // A second temporary directory stands for a place the library must not write to.
    test::TempLibrary outside;
    const QString victim = outside.file("victim.jpg");
    writeFile(victim, "keep");
    installFakeWriter();
    AppSettings settings = state.settings();
    settings.writeExifInPlace = true;
    state.setSettings(settings);

    // Two ways out of the data directory: an absolute path, and a relative one that climbs to the
    // parent and down again. The records are inserted directly, so these names reach the database
    // as they are.
    for (const QString &name : {victim, QStringLiteral("../") + QFileInfo(outside.path()).fileName() + "/victim.jpg"}) {
        ImageRecord r;
        r.filename = name;
        r.id = state.database()->insertImage(r);
        // Set only after the insert, so the title found below can only come from the update.
        r.title = QStringLiteral("x");
        runTask(state.updateImageMetadata(r));
        EXPECT_EQ(state.database()->fetchImage(r.id)->title, QString("x"));
    }
    EXPECT_TRUE(written.isEmpty());
    // The victim must still be the only file there, which also rules out a sidecar written next to
    // it.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList{"victim.jpg"});
}

TEST_F(EditsTest, DefaultWriterPutsMetadataIntoJpegButNotPng)
{
    const ImageRecord jpeg = add("real.jpg");
    const ImageRecord png = add("real.png");
    // Both files get really encoded pixels, since no fake is installed here and the default writer
    // works on them.
    QImage pixels(8, 8, QImage::Format_RGB32);
    pixels.fill(Qt::gray);
    ASSERT_TRUE(pixels.save(mediaPath(jpeg), "JPEG"));
    ASSERT_TRUE(pixels.save(mediaPath(png), "PNG"));
    // Taken after saving, as the reference for an untouched PNG.
    const QByteArray pngBytes = readFile(mediaPath(png));
    AppSettings settings = state.settings();
    settings.writeExifInPlace = true;
    state.setSettings(settings);

    for (ImageRecord record : {jpeg, png}) {
        record.title = QStringLiteral("Leuchtturm");
        runTask(state.updateImageMetadata(record));
    }
    EXPECT_TRUE(readFile(mediaPath(jpeg)).contains("Leuchtturm"));
    EXPECT_EQ(readFile(mediaPath(png)), pngBytes);
    // The PNG's title still reaches its sidecar, so the edit is on disk even though the picture
    // was not changed.
    EXPECT_TRUE(readFile(sidecarPath(png)).contains("Leuchtturm"));
}
