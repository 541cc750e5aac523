#include "services/import/ImportService.hpp"

#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"
#include "models/ImageRecord.hpp"
#include "models/MediaExtensions.hpp"
#include "platform/TextRecognition.hpp"
#include "services/embedding/AutoTaggingService.hpp"
#include "services/embedding/SigLIPService.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "services/import/ImportMetadata.hpp"
#include "services/import/ThumbnailService.hpp"
#include "services/import/UndecodableNames.hpp"
#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"
#include "support/RegularFile.hpp"
#include "tensor/Threads.hpp"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvalis {

namespace {

void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Whether two paths name one file, also through symbolic links.
bool sameFile(const QString &a, const QString &b)
{
    const QFileInfo first(a);
    const QFileInfo second(b);
    if (QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath()))
        return true;
    return first.exists() && second.exists() && first.canonicalFilePath() == second.canonicalFilePath();
}

bool recorded(DatabaseService &database, const QString &relativeFilename)
{
    try {
        return database.imageExists(relativeFilename);
    } catch (...) {
        return false;
    }
}

void removeEntry(const QString &path) { ::unlink(QFile::encodeName(path).constData()); }

// Whether path (or what its link names) is a regular file; the readers would wait on a FIFO.
bool isRegularSource(const QString &path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

// Copies source to a new file at staged (an entry already there is replaced, never written
// through) and flushes it to disk. Sets *error and leaves nothing at staged on failure.
bool copyFile(const QString &source, const QString &staged, QString *error)
{
    // Opened without waiting: a FIFO or device handed in is refused, never read.
    RegularFile regular(QFile::encodeName(source));
    QFile in;
    if (!regular.isOpen() || !in.open(regular.descriptor(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) {
        *error = regular.isOpen() ? in.errorString() : regular.errorString();
        return false;
    }
    removeEntry(staged);
    QFile out(staged);
    // NewOnly creates the file exclusively, so a link planted at the name is not followed.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *error = out.errorString();
        return false;
    }
    const auto fail = [&](const QString &message) {
        *error = message;
        out.close();
        removeEntry(staged);
        return false;
    };
    QString copyError;
    if (!copyContents(in, out, &copyError))
        return fail(copyError);
    // The row that follows must never name a copy that is not on disk.
    if (!out.flush() || ::fsync(out.handle()) != 0)
        return fail(out.errorString());
    out.close();
    return true;
}

// Creates the staging folder; sets *error when it cannot be made or something other than a
// folder (a link, for example) holds its name.
bool makeStagingFolder(const QString &path, QString *error)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if ((::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) || ::lstat(name.constData(), &info) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    if (!S_ISDIR(info.st_mode)) {
        *error = QString::fromLocal8Bit(std::strerror(ENOTDIR));
        return false;
    }
    return true;
}

// What is read from a file ahead of its turn: its metadata (none when it is no image) and its
// recognised text. The working image is dropped once the text is read.
struct Reading {
    std::optional<ImportMetadata> metadata;
    std::optional<QString> ocrText;
};

// Removes the run's staging folder when the run is done with it (only when it is empty).
struct StagingFolder {
    QString path;
    ~StagingFolder()
    {
        if (!path.isEmpty())
            ::rmdir(QFile::encodeName(path).constData());
    }
};

}  // namespace

ImportService::ImportService()
    : ImportService(SigLIPService::shared(), AutoTaggingService::shared(), ThumbnailService::shared())
{
}

ImportService::ImportService(SigLIPService &encoder, AutoTaggingService &tagging, ThumbnailService &thumbnails)
    : encoder_(encoder),
      tagging_(tagging),
      thumbnails_(thumbnails)
{
}

ImportService::~ImportService() { workers_.waitForDone(); }

std::optional<QString> ImportService::recognizeText(const QImage &image)
{
    std::unique_ptr<TextRecognizer> recognizer;
    {
        std::lock_guard lock(recognizersMutex_);
        if (!idleRecognizers_.empty()) {
            recognizer = std::move(idleRecognizers_.back());
            idleRecognizers_.pop_back();
        }
    }
    if (!recognizer)
        recognizer = std::make_unique<TextRecognizer>();
    std::optional<QString> text = recognizer->recognize(image);
    std::lock_guard lock(recognizersMutex_);
    idleRecognizers_.push_back(std::move(recognizer));
    return text;
}

ImportService &ImportService::shared()
{
    static ImportService instance;
    return instance;
}

QStringList ImportService::discoverImageFiles(const QList<QUrl> &urls, QStringList *undecodable)
{
    QStringList files;
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            continue;
        if (QFileInfo(path).isDir()) {
            QDirIterator it(path, QDir::AllEntries | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                if (isImportableExtension(it.fileInfo().suffix().toLower()))
                    files << it.filePath();
            }
            if (undecodable)
                collectUndecodable(QFile::encodeName(path), false, *undecodable);
        } else if (isImportableExtension(QFileInfo(path).suffix().toLower())) {
            files << path;
        }
    }
    return files;
}

QString ImportService::dayFolder(const QDate &day)
{
    return QLatin1String(kMediaAreaPath) + QLatin1Char('/') + day.toString(QStringLiteral("yyyy/MM/dd"));
}

QString ImportService::databaseDateString(const QDateTime &date) { return ImportReading::databaseDateString(date); }

ImportResult ImportService::importFiles(const ImportRequest &request, const ProgressHandler &progressHandler)
{
    return run(request.urls, request.undecodableNames, request.dataRoot, request.modelsDir, request.autoOCR,
               request.autoTag, request.maxThumbnailDimension, *request.database, request.vectorEngine.get(),
               progressHandler);
}

ImportService::ImportResult ImportService::importFiles(const QList<QUrl> &urls, const QString &dataRoot,
                                                       const QString &modelsDir, bool autoOCR, bool autoTag,
                                                       int maxThumbnailDimension, DatabaseService &database,
                                                       VectorSearchEngine *vectorEngine,
                                                       const ProgressHandler &progressHandler)
{
    return run(urls, {}, dataRoot, modelsDir, autoOCR, autoTag, maxThumbnailDimension, database, vectorEngine,
               progressHandler);
}

ImportService::ImportResult ImportService::run(const QList<QUrl> &urls, const QStringList &undecodableFound,
                                               const QString &dataRoot, const QString &modelsDir, bool autoOCR,
                                               bool autoTag, int maxThumbnailDimension, DatabaseService &database,
                                               VectorSearchEngine *vectorEngine, const ProgressHandler &progressHandler)
{
    std::lock_guard runLock(runMutex_);
    QStringList undecodable = undecodableFound;
    const QStringList files = discoverImageFiles(urls, &undecodable);
    ImportResult result;
    // Names that are no UTF-8 are counted first, as skipped.
    for (const QString &path : undecodable) {
        printLine(undecodableNameLine(path));
        ++result.skipped;
    }
    const int handled = int(undecodable.size());
    const int total = handled + int(files.size());
    if (files.isEmpty())
        return result;
    if (autoTag)
        tagging_.ensureConceptVectors(modelsDir);

    const QString relativeDay = dayFolder(todayForTesting_ ? todayForTesting_() : QDate::currentDate());
    const QString day = QDir(dataRoot).filePath(relativeDay);

    const StagingFolder staging{day + QLatin1Char('/') + QLatin1String(stagingFolderName)};
    bool stagingMade = false;

    // With the model at work, the pool keeps to the cores its team leaves free, and prepares the
    // model's input of each file too.
    const bool encoding = SigLIPService::isAvailable(modelsDir);
    const int cores = std::max(1, QThread::idealThreadCount());
    workers_.setMaxThreadCount(encoding ? std::max(1, cores - tensor::modelThreadCount()) : cores);

    // Each file is read from its source ahead of its turn (the copy has the same bytes), at
    // most `ahead` files beyond the one in turn, so that the readings held stay few.
    const qsizetype ahead = 2 * qsizetype(workers_.maxThreadCount());
    std::vector<QFuture<Reading>> readings(size_t(files.size()));
    qsizetype submitted = 0;
    const auto readAhead = [&](qsizetype end) {
        for (; submitted < std::min(end, files.size()); ++submitted) {
            readings[size_t(submitted)] = QtConcurrent::run(&workers_, [this, path = files[submitted], autoOCR] {
                const tensor::SingleOpenMpThread single;
                Reading reading;
                if (!isRegularSource(path))
                    return reading;  // refused by the copy, which says why
                const std::optional<QDateTime> fileDate = ImportReading::fileCreationDate(path);
                if (isImportableVideoExtension(QFileInfo(path).suffix().toLower()))
                    reading.metadata = ImportReading::readVideo(path, fileDate);
                else
                    reading.metadata = ImportReading::readImage(path, autoOCR, fileDate);
                if (reading.metadata) {
                    if (autoOCR && !reading.metadata->workingImage.isNull())
                        reading.ocrText = recognizeText(reading.metadata->workingImage);
                    reading.metadata->workingImage = QImage();
                }
                return reading;
            });
        }
    };

    // Thumbnails of recorded items are made on the pool and their vectors by the encoder, which
    // takes one at a time; the vectors are stored, indexed and tagged here, in the items' order.
    struct Finishing {
        int64_t id = 0;
        QString name;
        bool fromPoster = false;
        QFuture<std::vector<float>> posterVector;
        QFuture<std::optional<std::vector<float>>> fileVector;

        bool ready() const { return fromPoster ? posterVector.isFinished() : fileVector.isFinished(); }
        std::optional<std::vector<float>> take()
        {
            try {
                if (fromPoster)
                    return posterVector.takeResult();
                return fileVector.takeResult();
            } catch (...) {
                return std::nullopt;
            }
        }
    };
    std::deque<Finishing> finishing;
    const auto finish = [&](bool wait) {
        while (!finishing.empty() && (wait || finishing.front().ready())) {
            const int64_t id = finishing.front().id;
            const QString name = finishing.front().name;
            const std::optional<std::vector<float>> vector = finishing.front().take();
            finishing.pop_front();
            if (!vector || vector->empty())
                continue;
            try {
                database.saveEmbedding(EmbeddingRecord{id, *vector, EmbeddingRecord::standardKind(), {}});
            } catch (const std::exception &error) {
                printLine(QStringLiteral("Import-Datenbankfehler für ") + name + QStringLiteral(": ") +
                          QString::fromUtf8(error.what()));
            }
            if (vectorEngine)
                vectorEngine->update(id, *vector);
            if (autoTag) {
                const QStringList tags = tagging_.classify(*vector, autoTagThreshold, autoTagLimit);
                if (!tags.isEmpty()) {
                    try {
                        database.batchAddTags(tags, {id});
                    } catch (const std::exception &error) {
                        printLine(QStringLiteral("Import-Datenbankfehler für ") + name + QStringLiteral(": ") +
                                  QString::fromUtf8(error.what()));
                    }
                }
            }
        }
    };

    for (qsizetype i = 0; i < files.size(); ++i) {
        // Nothing more once the library folder is gone or has moved away, whose old place is
        // never made again: the rest are skipped (the pool is waited for below).
        if (QString error; !makeFolderInDataDirectory(dataRoot, day, &error)) {
            printLine(QStringLiteral("Import abgebrochen: ") + error);
            result.skipped += int(files.size() - i);
            break;
        }
        readAhead(i + 1 + ahead);
        finish(false);
        // Every file's reading is taken in its turn, used or not, so none outlives its file.
        const auto takeReading = [&] { return readings[size_t(i)].takeResult(); };
        const QString &source = files[i];
        const QFileInfo sourceInfo(source);
        const QString name = sourceInfo.fileName();
        const QString extension = sourceInfo.suffix();
        const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
        const QString suffix = extension.isEmpty() ? QString() : QLatin1Char('.') + extension;

        QString targetName = name;
        QString target;
        QString relative;
        bool inPlace = false;
        for (int counter = 1;; ++counter) {
            target = day + QLatin1Char('/') + targetName;
            relative = relativeDay + QLatin1Char('/') + targetName;
            const bool taken = existsAt(target);
            if (taken && sameFile(target, source)) {
                inPlace = true;
                break;
            }
            if (!taken && !recorded(database, relative))
                break;
            targetName = base + QLatin1Char('_') + QString::number(counter) + suffix;
        }
        if (recorded(database, relative)) {
            takeReading();
            ++result.skipped;
            continue;
        }
        if (progressHandler)
            progressHandler(ImportProgress{handled + int(i) + 1, total, targetName, result.imported, result.skipped});

        // The copy is staged and gets its name only once its row exists.
        QString staged;
        if (!inPlace) {
            staged = staging.path + QLatin1Char('/') + targetName;
            QString error;
            if (!stagingMade)
                stagingMade = makeStagingFolder(staging.path, &error);
            if (!stagingMade || !copyFile(source, staged, &error)) {
                printLine(QStringLiteral("Import-Kopierfehler für ") + source + QStringLiteral(" nach ") + target +
                          QStringLiteral(": ") + error);
                takeReading();
                ++result.skipped;
                continue;
            }
        }
        const auto dropCopy = [&] {
            if (!inPlace)
                removeEntry(staged);
        };

        const bool video = isImportableVideoExtension(extension.toLower());
        Reading reading = takeReading();
        if (!reading.metadata) {
            dropCopy();
            ++result.skipped;
            continue;
        }
        const ImportMetadata &metadata = *reading.metadata;

        ImageRecord record;
        record.filename = relative;
        record.width = metadata.width;
        record.height = metadata.height;
        record.colored = metadata.colored;
        record.ocrText = reading.ocrText;
        record.title = ImportReading::title(targetName);
        record.date = metadata.date;
        record.photographer = metadata.photographer;
        record.latitude = metadata.latitude;
        record.longitude = metadata.longitude;
        record.altitude = metadata.altitude;
        record.source = QStringLiteral("Import");
        record.rating = 0;
        record.isFavorite = false;
        record.pickFlag = 0;
        try {
            record.id = database.insertImage(record);
        } catch (const std::exception &error) {
            printLine(QStringLiteral("Import-Datenbankfehler für ") + targetName + QStringLiteral(": ") +
                      QString::fromUtf8(error.what()));
            dropCopy();
            ++result.skipped;
            continue;
        }
        // Replaces whatever appeared at the name since it was chosen, as the copy step would.
        if (!inPlace && ::rename(QFile::encodeName(staged).constData(), QFile::encodeName(target).constData()) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            dropCopy();
            printLine(QStringLiteral("Import-Kopierfehler für ") + source + QStringLiteral(" nach ") + target +
                      QStringLiteral(": ") + reason);
            try {
                database.deleteImage(record.id);
            } catch (const std::exception &error) {
                printLine(QStringLiteral("Import-Datenbankfehler für ") + targetName + QStringLiteral(": ") +
                          QString::fromUtf8(error.what()));
            }
            ++result.skipped;
            continue;
        }

        Finishing item{record.id, targetName, video && !metadata.poster.isNull(), {}, {}};
        if (item.fromPoster) {
            thumbnails_.writePoster(record, dataRoot, metadata.poster);
            item.posterVector = encoder_.encodeImage(metadata.poster, modelsDir);
        } else {
            // A new item: nothing cached or left on disk under its name may stand in for it.
            workers_.start([this, record, dataRoot, maxThumbnailDimension] {
                thumbnails_.regenerateThumbnail(record, dataRoot, maxThumbnailDimension);
            });
            if (encoding) {
                auto prepared = QtConcurrent::run(&workers_, [this, target] {
                    const tensor::SingleOpenMpThread single;
                    return encoder_.prepareImage(target);
                });
                item.fileVector = encoder_.encodeImage(std::move(prepared), modelsDir);
            } else {
                item.fileVector = encoder_.encodeImage(target, modelsDir);
            }
        }
        finishing.push_back(std::move(item));
        ++result.imported;
    }
    finish(true);
    workers_.waitForDone();
    return result;
}

namespace {

// A cut-short run can leave the thumbnail writer's temporaries in its day folder: hidden
// regular files named for a thumbnail that no row claims.
void removeThumbnailTemporaries(const std::filesystem::path &day, const QString &relativeDay, DatabaseService &database,
                                ImportService::InterruptedCopies &outcome)
{
    namespace fs = std::filesystem;
    std::error_code error;
    std::vector<fs::path> temporaries;
    for (fs::directory_iterator it(day, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        if (it->symlink_status(entryError).type() != fs::file_type::regular)
            continue;
        const QString name = QFile::decodeName(QByteArray::fromStdString(it->path().filename().string()));
        const std::optional<QString> target = temporaryTargetName(name);
        if (target && target->startsWith(QLatin1String(kThumbnailPrefix)))
            temporaries.push_back(it->path());
    }
    for (const fs::path &temporary : temporaries) {
        const QString name = QFile::decodeName(QByteArray::fromStdString(temporary.filename().string()));
        try {
            if (database.imageExists(relativeDay + QLatin1Char('/') + name))
                continue;
        } catch (...) {
            continue;
        }
        if (::unlink(temporary.c_str()) == 0)
            ++outcome.removed;
    }
}

}  // namespace

ImportService::InterruptedCopies ImportService::finishInterruptedImports(const QString &dataRoot,
                                                                         DatabaseService &database)
{
    namespace fs = std::filesystem;
    InterruptedCopies outcome;
    const fs::path root = QFile::encodeName(dataRoot).toStdString();
    const fs::path media = root / kMediaAreaPath;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(media, error)))
        return outcome;

    // Folders first, then their contents: a folder is not changed while it is being listed.
    // Staging folders lie only in day folders (year/month/day below the media area), so the
    // walk stops there and never lists the media files themselves.
    std::vector<fs::path> days;
    for (fs::recursive_directory_iterator it(media, error), end; !error && it != end; it.increment(error)) {
        std::error_code entryError;
        if (it.depth() < 2 || it->symlink_status(entryError).type() != fs::file_type::directory)
            continue;
        it.disable_recursion_pending();
        days.push_back(it->path());
    }
    for (const fs::path &day : days) {
        const QString relativeFolder =
            QFile::decodeName(QByteArray::fromStdString(day.lexically_relative(root).string()));
        // The thumbnail writer leaves temporaries wherever it was cut short, staged run or not.
        const fs::path folder = day / stagingFolderName;
        std::error_code stagingError;
        if (fs::symlink_status(folder, stagingError).type() != fs::file_type::directory) {
            removeThumbnailTemporaries(day, relativeFolder, database, outcome);
            continue;
        }
        std::vector<fs::path> copies;
        for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            std::error_code entryError;
            if (it->symlink_status(entryError).type() == fs::file_type::regular)
                copies.push_back(it->path());
        }
        for (const fs::path &copy : copies) {
            const QString name = QFile::decodeName(QByteArray::fromStdString(copy.filename().string()));
            const fs::path target = folder.parent_path() / copy.filename();
            bool hasRow = false;
            try {
                hasRow = database.imageExists(relativeFolder + QLatin1Char('/') + name);
            } catch (...) {
                continue;  // unknown: left for the next start
            }
            // RENAME_NOREPLACE leaves anything already at the name alone.
            if (hasRow && ::renameat2(AT_FDCWD, copy.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                ++outcome.finished;
            } else if (::unlink(copy.c_str()) == 0) {
                ++outcome.removed;
            }
        }
        ::rmdir(folder.c_str());
        removeThumbnailTemporaries(folder.parent_path(), relativeFolder, database, outcome);
    }
    return outcome;
}

}  // namespace orvalis
