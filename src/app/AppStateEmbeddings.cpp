// Embedding index maintenance: vectors for items that have none, and vectors computed anew for
// items whose file carries a rotation.

#include "app/AppState.hpp"

#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"
#include "platform/ImageIO.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"

#include <QFileInfo>

#include <cstdio>

namespace orvalis {

namespace {

// The file's own orientation value, read from its properties without decoding pixels, is set
// and not upright.
bool carriesRotation(const QString &path)
{
    // A file that cannot be opened counts as not rotated, so it is left out of the repair.
    const auto source = ImageSource::open(path);
    if (!source)
        return false;
    const auto properties = source->properties();
    // A missing value and 1 (upright) both give false; a value of 6, for instance, gives true.
    return properties && properties->orientation && *properties->orientation != 1;
}

// The vector of the file, or none when it cannot be computed (no model, unreadable file).
QCoro::Task<std::optional<std::vector<float>>> encodeFile(QString path, QString modelsDir)
{
    // An exception, a missing vector and an empty vector all end as nullopt, so callers have a
    // single case to test.
    try {
        auto encoding = SigLIPService::shared().encodeImage(path, modelsDir);
        auto vector = co_await encoding;
        if (vector && !vector->empty())
            co_return vector;
    } catch (const std::exception &) {
        // Not computed: the callers count and report it as such.
    }
    co_return std::nullopt;
}

}  // namespace

QString AppState::modelsDirectory() const { return settings_.modelsDirectoryURL(); }

// Returns true only after the write has finished. The error text goes to the console, and the
// result is what tells the caller to leave the index alone.
QCoro::Task<bool> AppState::saveVector(int64_t id, std::vector<float> vector)
{
    const auto db = database_;
    try {
        auto saving = runOnWorker([db, id, vector] {
            db->saveEmbedding(EmbeddingRecord{id, vector, EmbeddingRecord::standardKind(), std::nullopt});
        });
        co_await std::move(saving);
    } catch (const std::exception &error) {
        std::printf("Fehler beim Speichern der KI-Einbettung: %s\n", debugDescription(error).toUtf8().constData());
        co_return false;
    }
    co_return true;
}

QCoro::Task<> AppState::indexVector(int64_t id, std::vector<float> vector)
{
    auto indexing =
        runOnWorker([engine = vectorEngine_, id, vector = std::move(vector)] { engine->update(id, vector); });
    co_await std::move(indexing);
}

// Returns how many vectors were computed, saved and indexed. That is 0 when the database is
// closed, when the ids cannot be read and when nothing is missing.
QCoro::Task<int> AppState::indexMissingEmbeddings(EmbeddingProgress progress)
{
    if (!isDatabaseOpen_)
        co_return 0;
    // Taken before the first suspension; comparing it after later ones shows whether the library
    // was switched while this coroutine was waiting.
    const int64_t library = libraryGeneration();
    setIsIndexingVectors(true);
    // The worker calls below use this copy, so they stay with the database the ids came from even
    // if the member is replaced.
    const auto db = database_;
    std::vector<int64_t> ids;
    try {
        auto reading = runOnWorker([db] { return db->readImageIdsWithoutEmbeddings(EmbeddingRecord::standardKind()); });
        ids = co_await std::move(reading);
    } catch (const std::exception &error) {
        setStatusMessage(QStringLiteral("Fehler beim Suchen fehlender KI-Einbettungen: ") +
                         localizedDescription(error));
        setIsIndexingVectors(false);
        co_return 0;
    }
    const int total = static_cast<int>(ids.size());
    setMissingEmbeddingsCount(total);
    if (total == 0) {
        setStatusMessage(QStringLiteral("Alle Bilder verfügen bereits über KI-Einbettungen"));
        setIsIndexingVectors(false);
        co_return 0;
    }

    const QString dataRoot = settings_.dataDirectoryPath;
    const QString modelsDir = modelsDirectory();
    int computed = 0;
    for (int i = 0; i < total; ++i) {
        // Ids of a library that was switched away from mean other items now.
        if (libraryGeneration() != library)
            co_return computed;
        // Reported before the item is worked on and counted from 1: three items give 1 of 3, 2 of
        // 3, 3 of 3, even when some are skipped.
        if (progress)
            progress(i + 1, total);
        setStatusMessage(QStringLiteral("Berechne KI-Einbettung %1 von %2...").arg(i + 1).arg(total));
        const int64_t id = ids[static_cast<size_t>(i)];
        std::optional<ImageRecord> record;
        try {
            auto reading = runOnWorker([db, id] { return db->fetchImage(id); });
            record = co_await std::move(reading);
        } catch (const std::exception &) {
            // One unreadable record does not end the run. It still has no vector, so a later run
            // finds it again.
            continue;
        }
        if (!record)
            continue;
        const auto path = mediaFilePath(dataRoot, record->filename);
        if (!path || !QFileInfo::exists(*path))
            continue;
        auto encoding = encodeFile(*path, modelsDir);
        auto vector = co_await std::move(encoding);
        // Encoding suspends, so the library is compared again before anything is saved. After a
        // switch the vector is dropped, and the check at the head of the loop, or the one after
        // it, ends the run.
        if (!vector || libraryGeneration() != library)
            continue;
        // Only a saved vector counts and goes into the index: the index must match the store.
        auto saving = saveVector(id, *vector);
        if (!co_await std::move(saving))
            continue;
        auto indexing = indexVector(id, std::move(*vector));
        co_await std::move(indexing);
        ++computed;
    }
    // Covers a switch during the last item, where the loop head is not reached again; the count
    // and message below would otherwise land on another library.
    if (libraryGeneration() != library)
        co_return computed;
    // Counted anew rather than set to zero, because skipped items are still missing. The closing
    // message follows it and gives only the computed ones.
    co_await refreshMissingEmbeddingsCount();
    setStatusMessage(QStringLiteral("%1 fehlende KI-Einbettungen erfolgreich berechnet").arg(computed));
    setIsIndexingVectors(false);
    co_return computed;
}

// Selects by the file's orientation and not by whether a vector exists, so existing vectors are
// replaced. Nothing marks an item as done: a second run computes the same files again.
QCoro::Task<int> AppState::repairOrientationEmbeddings()
{
    const int64_t library = libraryGeneration();
    setIsIndexingVectors(true);
    const QString dataRoot = settings_.dataDirectoryPath;
    const QString modelsDir = modelsDirectory();
    const auto db = database_;
    // The orientation of each file is read on a worker: a large library has many files.
    std::vector<ImageRecord> selected;
    try {
        auto selecting = runOnWorker([db, dataRoot] {
            std::vector<ImageRecord> rotated;
            for (ImageRecord &record : db->fetchImages(SearchFilter(), 1000000, 0)) {
                const auto path = mediaFilePath(dataRoot, record.filename);
                // The path is worked out before the record is moved into the result, since the
                // move may empty its filename.
                if (path && carriesRotation(*path))
                    rotated.push_back(std::move(record));
            }
            return rotated;
        });
        selected = co_await std::move(selecting);
    } catch (const std::exception &error) {
        setStatusMessage(QStringLiteral("Fehler beim Lesen der Bilder: ") + localizedDescription(error));
        setIsIndexingVectors(false);
        co_return 0;
    }
    if (selected.empty()) {
        setStatusMessage(QStringLiteral("Keine Bilder mit Orientierungs-Flag gefunden"));
        setIsIndexingVectors(false);
        co_return 0;
    }

    const int total = static_cast<int>(selected.size());
    int repaired = 0;
    for (int i = 0; i < total; ++i) {
        if (libraryGeneration() != library)
            co_return repaired;
        setStatusMessage(QStringLiteral("Erneuere Einbettung %1 von %2...").arg(i + 1).arg(total));
        // The reference stays valid across the suspensions below because the list lives in the
        // coroutine and is not changed during the loop.
        const ImageRecord &record = selected[static_cast<size_t>(i)];
        const auto path = mediaFilePath(dataRoot, record.filename);
        if (!path)
            continue;
        auto encoding = encodeFile(*path, modelsDir);
        auto vector = co_await std::move(encoding);
        if (!vector || libraryGeneration() != library)
            continue;
        // Saving comes before indexing here too: if it fails, the index keeps its earlier entry,
        // matching what is stored.
        auto saving = saveVector(record.id, *vector);
        if (!co_await std::move(saving))
            continue;
        auto indexing = indexVector(record.id, std::move(*vector));
        co_await std::move(indexing);
        ++repaired;
    }
    // Counts successes only: with 5 rotated files of which 2 could not be encoded, the message
    // says 3.
    setStatusMessage(QStringLiteral("%1 Einbettungen an die Bildlage angepasst").arg(repaired));
    setIsIndexingVectors(false);
    co_return repaired;
}

}  // namespace orvalis
