/*
 * Runs the model download against a local HTTP server and checks which files it asks for, what
 * lands on disk and what the service reports. A run goes through the required files in order,
 * skips those that are large enough already, fetches the rest and stops at the first error or
 * cancel; files finished before that stay. Overlapping runs are tested from slots connected to the
 * service's own signals, which act while a run is under way. Since a present file is judged by its
 * size, sparse files can take the place of real ones.
 */
#include "services/embedding/ModelDownloadService.hpp"

#include "testing/ModelFileServer.hpp"
#include "testing/RunTask.hpp"
#include "testing/TempLibrary.hpp"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvalis {
namespace {

using test::FileServer;
using test::runTask;
using test::TempLibrary;

class ModelDownloadTest : public ::testing::Test {
protected:
    ModelDownloadTest() { service.setBaseUrlForTesting(server.baseUrl()); }

    QString modelsDir() const { return library.file(QStringLiteral("models")); }
    QString modelFile(const char *name) const
    {
        // The service keeps its files in this folder below the models folder, so a file placed
        // here is one that a run will find.
        return QDir(modelsDir()).filePath(QStringLiteral("siglip2-so400m-patch16-naflex/") + QString::fromLatin1(name));
    }
    void writeFile(const char *name, const QByteArray &content) const
    {
        QDir().mkpath(QFileInfo(modelFile(name)).path());
        QFile file(modelFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // A sparse file of the given size.
    void writeSizedFile(const char *name, int64_t size) const
    {
        QDir().mkpath(QFileInfo(modelFile(name)).path());
        QFile file(modelFile(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Resizing sets the length without writing data, so even a gigabyte of weights costs
        // little where the file system supports sparse files.
        ASSERT_TRUE(file.resize(size));
    }
    QByteArray readFile(const char *name) const
    {
        QFile file(modelFile(name));
        // A file that cannot be opened reads as empty, so only a comparison with real content
        // proves that it exists.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    std::vector<std::string> allNames() const
    {
        std::vector<std::string> names;
        for (const auto &info : ModelDownloadService::requiredFiles)
            names.emplace_back(info.fileName);
        return names;
    }

    // Members are destroyed in reverse order, so the service goes before the server it talks to
    // and the folder it writes into.
    TempLibrary library;
    FileServer server;
    ModelDownloadService service;
};

TEST_F(ModelDownloadTest, FetchesAllFilesInOrderWithTheUserAgent)
{
    EXPECT_TRUE(runTask(service.downloadModel(modelsDir())));

    EXPECT_EQ(server.requests(), allNames());
    for (const auto &agent : server.userAgents())
        EXPECT_EQ(agent, "Orvalis/1.0 (Linux)");
    for (const auto &info : ModelDownloadService::requiredFiles)
        EXPECT_EQ(readFile(info.fileName), QByteArray("body of ") + info.fileName);
    EXPECT_FALSE(service.isDownloading());
    EXPECT_EQ(service.overallProgress(), 1.0);
    EXPECT_EQ(service.statusMessage(), QStringLiteral("SigLIP-2 Modell erfolgreich heruntergeladen und bereit!"));
    EXPECT_FALSE(service.errorMessage().has_value());
    // The index counts from 1, so 7 is the last file, the weights.
    EXPECT_EQ(service.currentFileIndex(), 7);
    EXPECT_EQ(service.currentFileName(), QStringLiteral("model.safetensors"));
    // No temporary file is left beside the targets.
    EXPECT_EQ(QDir(QFileInfo(modelFile("config.json")).path()).entryList(QDir::Files | QDir::Hidden).size(), 7);
}

TEST_F(ModelDownloadTest, CompleteFilesAreSkippedAndShortOnesFetchedAgain)
{
    for (const auto &info : ModelDownloadService::requiredFiles)
        writeSizedFile(info.fileName, info.expectedBytes);
    writeSizedFile("config.json", 591);  // larger than expected: complete
    writeSizedFile("tokenizer.json", 34500000 - 1);

    EXPECT_TRUE(runTask(service.downloadModel(modelsDir())));
    EXPECT_EQ(server.requests(), std::vector<std::string>{"tokenizer.json"});
    EXPECT_EQ(readFile("tokenizer.json"), QByteArray("body of tokenizer.json"));

    // Now everything is present: no request at all, and the status stays at the preparation.
    writeSizedFile("tokenizer.json", 34500000);
    server.clearRequests();
    EXPECT_TRUE(runTask(service.downloadModel(modelsDir())));
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(service.statusMessage(), QStringLiteral("SigLIP-2 Modell erfolgreich heruntergeladen und bereit!"));
    // Skipped files count with their real size, so the extra byte of config.json shows here, while
    // the progress stops at 1.
    EXPECT_EQ(service.downloadedBytesTotal(), ModelDownloadService::totalDownloadBytes + 1);
    EXPECT_EQ(service.overallProgress(), 1.0);
}

TEST_F(ModelDownloadTest, StatusStaysAtPreparationWhenNothingIsFetched)
{
    for (const auto &info : ModelDownloadService::requiredFiles)
        writeSizedFile(info.fileName, info.expectedBytes);
    std::vector<QString> statuses;
    // Connected before the run, as the first status is set at its start. No text about a single
    // file may appear between the two expected ones.
    QObject::connect(&service, &ModelDownloadService::statusMessageChanged,
                     [&] { statuses.push_back(service.statusMessage()); });
    EXPECT_TRUE(runTask(service.downloadModel(modelsDir())));
    EXPECT_EQ(statuses,
              (std::vector<QString>{QStringLiteral("Vorbereitung des Downloads..."),
                                    QStringLiteral("SigLIP-2 Modell erfolgreich heruntergeladen und bereit!")}));
}

TEST_F(ModelDownloadTest, HttpErrorKeepsTheOlderFile)
{
    // Two bytes are fewer than expected, so the run asks for the file. The old content must
    // survive the 404 and not be replaced by the error's body.
    writeFile("config.json", "{}");
    server.answer("config.json", {404, "not here", FileServer::Mode::full});

    EXPECT_FALSE(runTask(service.downloadModel(modelsDir())));
    EXPECT_EQ(service.errorMessage(), QStringLiteral("Server antwortete mit HTTP 404 für config.json"));
    EXPECT_EQ(readFile("config.json"), QByteArray("{}"));
    EXPECT_FALSE(service.isDownloading());
    // config.json is the first file, and its failure ends the run before another one is requested.
    EXPECT_EQ(server.requests(), std::vector<std::string>{"config.json"});
}

TEST_F(ModelDownloadTest, TruncatedBodyIsNeverPlacedAtTheTarget)
{
    server.answer("tokenizer.model", {200, "", FileServer::Mode::truncated});

    EXPECT_FALSE(runTask(service.downloadModel(modelsDir())));
    ASSERT_TRUE(service.errorMessage().has_value());
    EXPECT_TRUE(service.errorMessage()->startsWith(QStringLiteral("Download-Fehler: ")))
        << service.errorMessageText().toStdString();
    EXPECT_FALSE(QFileInfo::exists(modelFile("tokenizer.model")));
    EXPECT_EQ(readFile("tokenizer_config.json"), QByteArray("body of tokenizer_config.json"));
    // The four files before tokenizer.model stay; a fifth entry, hidden ones included, would be a
    // leftover of the broken transfer.
    EXPECT_EQ(QDir(QFileInfo(modelFile("config.json")).path()).entryList(QDir::Files | QDir::Hidden).size(), 4);
}

TEST_F(ModelDownloadTest, CancelDuringTheWeightsKeepsTheSmallerFilesAndRefusesAnOverlappingRun)
{
    for (const auto &info : ModelDownloadService::requiredFiles)
        if (info.fileName != std::string("model.safetensors"))
            writeSizedFile(info.fileName, info.expectedBytes);
    // The body never ends, so the run can finish only through the cancel.
    server.answer("model.safetensors", {200, "", FileServer::Mode::endless});
    std::vector<QString> progressTexts;
    bool secondRunRefused = false;
    QObject::connect(&service, &ModelDownloadService::statusMessageChanged, [&] {
        const QString status = service.statusMessage();
        // The slot is called for other texts too, such as the one set by the cancel, and must not
        // count them.
        if (!status.startsWith(QStringLiteral("Lade model.safetensors: ")))
            return;
        progressTexts.push_back(status);
        // Testing for exactly 3 lets the cancel and the second run happen only once, even if more
        // progress texts follow.
        if (progressTexts.size() == 3) {
            service.cancelDownload();
            // The cancelled run has not returned yet: a new one must not start beside it.
            auto second = service.downloadModel(modelsDir());
            secondRunRefused = !runTask(std::move(second));
        }
    });

    EXPECT_FALSE(runTask(service.downloadModel(modelsDir())));
    EXPECT_TRUE(secondRunRefused);
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Download abgebrochen."));
    // A cancel is no error: the run gives false, but the error message stays unset.
    EXPECT_FALSE(service.errorMessage().has_value());
    EXPECT_FALSE(service.isDownloading());
    EXPECT_FALSE(QFileInfo::exists(modelFile("model.safetensors")));
    EXPECT_EQ(QDir(QFileInfo(modelFile("config.json")).path()).entryList(QDir::Files | QDir::Hidden).size(), 6);

    // Progress counts against the whole run, formatted, with a percentage of at most 100.
    ASSERT_GE(progressTexts.size(), 3u);
    const QString total = ModelDownloadService::formatByteCount(ModelDownloadService::totalDownloadBytes);
    for (const QString &text : progressTexts) {
        EXPECT_TRUE(text.contains(QStringLiteral(" von ") + total + QStringLiteral(" ("))) << text.toStdString();
        EXPECT_TRUE(text.endsWith(QStringLiteral("%)")));
    }

    // The next run fetches the weights only.
    server.answer("model.safetensors", {200, "weights", FileServer::Mode::full});
    server.clearRequests();
    // The slot is still connected, but the list already holds at least three texts, so a further
    // one makes it four or more and does not cancel this run.
    EXPECT_TRUE(runTask(service.downloadModel(modelsDir())));
    EXPECT_EQ(server.requests(), std::vector<std::string>{"model.safetensors"});
    EXPECT_EQ(readFile("model.safetensors"), QByteArray("weights"));
}

TEST_F(ModelDownloadTest, CancelWithoutRunAndBusyRefusal)
{
    service.cancelDownload();
    EXPECT_EQ(service.statusMessage(), QStringLiteral("Download abgebrochen."));
    EXPECT_FALSE(service.isDownloading());

    // The next run clears the mark; a call while it is going changes nothing.
    int changes = 0;
    bool refusedWhileRunning = false;
    QObject::connect(&service, &ModelDownloadService::currentFileIndexChanged, [&] {
        // Index 2 means that the run has reached its second file. The counter is connected around
        // the refused call alone, so the run's own changes to the error message do not count.
        if (service.currentFileIndex() != 2)
            return;
        const QString status = service.statusMessage();
        auto counter = QObject::connect(&service, &ModelDownloadService::errorMessageChanged, [&] { ++changes; });
        auto second = service.downloadModel(modelsDir());
        refusedWhileRunning =
            !runTask(std::move(second)) && service.statusMessage() == status && service.isDownloading();
        QObject::disconnect(counter);
    });
    EXPECT_TRUE(runTask(service.downloadModel(modelsDir())));
    EXPECT_TRUE(refusedWhileRunning);
    EXPECT_EQ(changes, 0);
}

TEST_F(ModelDownloadTest, InvalidBaseAddress)
{
    service.setBaseUrlForTesting(QStringLiteral("not a url"));
    EXPECT_FALSE(runTask(service.downloadModel(modelsDir())));
    EXPECT_EQ(service.errorMessage(), QStringLiteral("Ungültige Download-URL für config.json"));
}

TEST_F(ModelDownloadTest, FolderThatCannotBeCreated)
{
    // A plain file takes the place of the models folder, so no folder can be made below it.
    QFile blocker(modelsDir());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(runTask(service.downloadModel(modelsDir())));
    ASSERT_TRUE(service.errorMessage().has_value());
    EXPECT_TRUE(service.errorMessage()->startsWith(QStringLiteral("Konnte Modellordner nicht erstellen: ")));
    EXPECT_FALSE(service.isDownloading());
}

TEST_F(ModelDownloadTest, InstalledCheckAndSizeText)
{
    EXPECT_FALSE(ModelDownloadService::isModelInstalled(modelsDir()));
    EXPECT_FALSE(ModelDownloadService::installedModelSizeString(modelsDir()).has_value());
    QDir().mkpath(QFileInfo(modelFile("config.json")).path());
    // A folder without files gives no size either, just like a missing one.
    EXPECT_FALSE(ModelDownloadService::installedModelSizeString(modelsDir()).has_value());

    writeSizedFile("model.safetensors", 1000000000);
    writeFile("tokenizer.json", "{}");
    writeFile("config.json", "{}");
    // The weights must be larger than 1,000,000,000 bytes: exactly that is too small, one byte
    // more is enough. For the JSON files two bytes will do, but config.json has to exist, as its
    // removal below shows.
    EXPECT_FALSE(ModelDownloadService::isModelInstalled(modelsDir()));
    writeSizedFile("model.safetensors", 1000000001);
    EXPECT_TRUE(ModelDownloadService::isModelInstalled(modelsDir()));
    QFile::remove(modelFile("config.json"));
    EXPECT_FALSE(ModelDownloadService::isModelInstalled(modelsDir()));

    writeFile(".hidden", QByteArray(999, 'h'));
    // The sum covers the weights, the two bytes of tokenizer.json and the hidden file; config.json
    // was removed above.
    EXPECT_EQ(ModelDownloadService::installedModelSizeString(modelsDir()),
              ModelDownloadService::formatByteCount(1000000001 + 2 + 999));
}

}  // namespace
}  // namespace orvalis
