/*
 * Checks what the drop target makes of the mime data of a drop. Local file URLs are handed over
 * within the call, while image data is first written by a worker into a new temporary folder and
 * then handed over with that folder. The Recorder keeps the progress and dropped signals in order
 * of arrival, so the tests wait on its lists. The last two tests cover a write that fails and one
 * that comes too late for the watchdog.
 */
#include "app/TemporaryImportFolder.hpp"
#include "support/Async.hpp"
#include "views/Import/FileDropTarget.hpp"

#include "testing/TempLibrary.hpp"
#include "testing/WaitUntil.hpp"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QSemaphore>
#include <QThreadPool>
#include <QUuid>

#include <gtest/gtest.h>

using namespace orvalis;
using orvalis::test::waitUntil;

namespace {

struct Report {
    QList<QUrl> urls;
    QString folder;
};

// Records what the drop target hands over.
struct Recorder {
    // The connections capture this and last until the target is destroyed, so a recorder must stay
    // in place while signals can still come.
    explicit Recorder(FileDropTarget &target)
    {
        QObject::connect(&target, &FileDropTarget::progress, [this](int delivered, int total, const QString &text) {
            progress.append(QStringLiteral("%1/%2 %3").arg(delivered).arg(total).arg(text));
        });
        QObject::connect(&target, &FileDropTarget::dropped, [this](const QList<QUrl> &urls, const QString &folder) {
            drops.append({urls, folder});
        });
    }
    QStringList progress;
    QList<Report> drops;
};

QByteArray pngBytes()
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A file that cannot be opened reads as empty, which then fails the comparison with the expected
// bytes.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The folder lies directly in the temporary directory and is named by the prefix and an upper-case
// UUID without braces: 32 digits and 4 hyphens make 36 characters.
void expectDropFolder(const QString &folder)
{
    const QFileInfo info(folder);
    EXPECT_EQ(info.absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    // Ends this helper on a mismatch, as cutting off the prefix below would make no sense.
    ASSERT_TRUE(info.fileName().startsWith(kDropImportFolderPrefix));
    const QString uuid = info.fileName().mid(kDropImportFolderPrefix.size());
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid, uuid.toUpper());
    EXPECT_FALSE(QUuid::fromString(uuid).isNull());
}

}  // namespace

TEST(FileDropTarget, FileAndFolderUrlsAreHandedOverAtOnce)
{
    test::TempLibrary files;
    QDir().mkpath(files.file("Ordner"));
    const QList<QUrl> local{QUrl::fromLocalFile(files.file("a.jpg")), QUrl::fromLocalFile(files.file("Ordner"))};

    FileDropTarget target;
    Recorder recorder(target);
    QMimeData data;
    // The web address between the two local files must be left out without changing their order.
    data.setUrls({local[0], QUrl("https://example.org/b.jpg"), local[1]});
    data.setData("image/png", pngBytes());  // files win over image data offered beside them
    EXPECT_TRUE(FileDropTarget::canAccept(&data));
    EXPECT_TRUE(target.handleDrop(&data));

    // No event loop has run since handleDrop(), so the signal must have come from within the call.
    ASSERT_EQ(recorder.drops.size(), 1) << "handed over within the drop";
    EXPECT_EQ(recorder.drops[0].urls, local);
    EXPECT_TRUE(recorder.drops[0].folder.isEmpty());
    EXPECT_TRUE(recorder.progress.isEmpty());
}

TEST(FileDropTarget, ImageDataIsWrittenIntoADropFolderWithProgress)
{
    const QByteArray png = pngBytes();
    QImage decoded(5, 4, QImage::Format_RGB32);
    decoded.fill(Qt::blue);

    struct Case {
        const char *name;
        std::function<void(QMimeData &)> fill;
        QString extension;
    };
    // Encoded data must reach the file byte for byte. The "jpeg bytes" are no real picture, so
    // decoding and saving them again could not give this result. A decoded image has no encoded
    // form yet and is saved as PNG.
    const Case cases[] = {
        {"encoded bytes kept", [&](QMimeData &d) { d.setData("image/png", png); }, "png"},
        {"jpeg", [&](QMimeData &d) { d.setData("image/jpeg", "jpeg bytes"); }, "jpg"},
        {"decoded image", [&](QMimeData &d) { d.setImageData(decoded); }, "png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FileDropTarget target;
        Recorder recorder(target);
        QMimeData data;
        c.fill(data);
        EXPECT_TRUE(target.handleDrop(&data));
        // The first progress must be there before any file is written, so it is checked without
        // waiting.
        EXPECT_EQ(recorder.progress, QStringList{"0/1 Wird vorbereitet..."});
        ASSERT_TRUE(waitUntil([&] { return !recorder.drops.isEmpty(); }));

        ASSERT_EQ(recorder.drops[0].urls.size(), 1);
        const QString path = recorder.drops[0].urls[0].toLocalFile();
        EXPECT_EQ(QFileInfo(path).absolutePath(), recorder.drops[0].folder);
        expectDropFolder(recorder.drops[0].folder);
        EXPECT_EQ(QFileInfo(path).suffix(), c.extension);
        EXPECT_EQ(recorder.progress.last(), "1/1 " + QFileInfo(path).fileName());
        // hasImage() is true just for the row that used setImageData(). PNG is lossless, so its
        // pixel must be exactly blue.
        if (c.extension == "jpg")
            EXPECT_EQ(readAll(path), "jpeg bytes");
        else if (data.hasImage())
            EXPECT_EQ(QImage(path).pixelColor(0, 0), QColor(Qt::blue));
        else
            EXPECT_EQ(readAll(path), png);
        // The drop target leaves the folder to whoever receives the drop, so the test removes it.
        EXPECT_TRUE(removeTemporaryImportFolder(recorder.drops[0].folder));
    }
}

TEST(FileDropTarget, DropsWithoutFilesOrImagesAreRefused)
{
    FileDropTarget target;
    Recorder recorder(target);
    QMimeData link;
    link.setUrls({QUrl("https://example.org/bild.jpg")});
    QMimeData text;
    text.setText("nur Text");
    // All three are refused within the call: a link that is no local file, plain text, and no data
    // at all.
    EXPECT_FALSE(target.handleDrop(&link));
    EXPECT_FALSE(target.handleDrop(&text));
    EXPECT_FALSE(target.handleDrop(nullptr));
    EXPECT_FALSE(FileDropTarget::canAccept(&text));
    EXPECT_TRUE(recorder.drops.isEmpty());
    EXPECT_TRUE(recorder.progress.isEmpty());
}

TEST(FileDropTarget, AFailedWriteIsCountedButNotHandedOver)
{
    test::TempLibrary blocked;
    // A plain file in place of the temporary directory: no folder can be made below it, so the
    // write must fail.
    const QString notAFolder = blocked.file("datei");
    QFile file(notAFolder);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QByteArray previous = qgetenv("TMPDIR");
    qputenv("TMPDIR", notAFolder.toUtf8());

    FileDropTarget target;
    Recorder recorder(target);
    QMimeData data;
    data.setData("image/png", pngBytes());
    EXPECT_TRUE(target.handleDrop(&data));
    const bool handedOver = waitUntil([&] { return !recorder.drops.isEmpty(); });
    // Put back before the first assertion that can end the test, or the following tests would
    // inherit the unusable path.
    qputenv("TMPDIR", previous);

    ASSERT_TRUE(handedOver);
    EXPECT_TRUE(recorder.drops[0].urls.isEmpty());
    ASSERT_EQ(recorder.progress.size(), 2);
    // The failed file still raises the count to 1 of 1, so the drop is complete and is handed
    // over, with an empty list.
    EXPECT_TRUE(recorder.progress[1].startsWith("1/1 Bild_"));
}

TEST(FileDropTarget, AStalledDropIsHandedOverByTheWatchdog)
{
    // Occupy every worker so that the image data cannot be written yet.
    QThreadPool *pool = &boundedWorkPool();
    const int threads = pool->maxThreadCount();
    // Shared with the tasks, so that the semaphores outlive this function if an assertion ends it
    // early.
    auto gate = std::make_shared<QSemaphore>(0);
    auto started = std::make_shared<QSemaphore>(0);
    for (int i = 0; i < threads; ++i)
        pool->start([gate, started] {
            started->release();
            gate->acquire();
        });
    // Waits until each thread holds a blocking task. Before that a free thread could still take up
    // the write.
    started->acquire(threads);

    FileDropTarget target;
    target.setWatchdogForTesting(10, 150);
    Recorder recorder(target);
    QMimeData data;
    data.setData("image/png", pngBytes());
    EXPECT_TRUE(target.handleDrop(&data));
    const bool handedOver = waitUntil([&] { return !recorder.drops.isEmpty(); });
    // Opened before the assertions, as a failure there would otherwise leave the pool blocked for
    // the following tests.
    gate->release(threads);

    ASSERT_TRUE(handedOver);
    EXPECT_TRUE(recorder.drops[0].urls.isEmpty()) << "handed over with what had arrived";
    EXPECT_EQ(recorder.progress, QStringList{"0/1 Wird vorbereitet..."});
    // The late file still reports its progress but is not handed over again.
    ASSERT_TRUE(waitUntil([&] { return recorder.progress.size() == 2; }));
    EXPECT_EQ(recorder.drops.size(), 1);
    // The late write must be over before its folder is removed.
    pool->waitForDone();
    removeTemporaryImportFolder(recorder.drops[0].folder);
}
