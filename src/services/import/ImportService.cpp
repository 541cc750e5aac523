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
#include "services/import/MediaWalk.hpp"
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

// What a file was when it was looked at: a change of its content changes its size or time.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t seconds = 0;
    long nanoseconds = 0;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};

FileStamp stampOf(const struct stat &info)
{
    return FileStamp{info.st_dev, info.st_ino, int64_t(info.st_size), int64_t(info.st_mtim.tv_sec),
                     info.st_mtim.tv_nsec};
}

// The stamp of path (or what its link names) when it is a regular file; nothing is opened, so
// a FIFO or device is never read or waited on.
std::optional<FileStamp> regularStamp(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return stampOf(info);
}

const QString kChangedWhileCopied = QStringLiteral("Die Datei hat sich während des Kopierens verändert.");

// Why source cannot be imported, told from what it is without opening it; nothing when it is
// a regular file with content.
std::optional<QString> refusal(const QString &source)
{
    struct stat info {};
    if (::stat(QFile::encodeName(source).constData(), &info) != 0) {
        if (errno == ENOENT)
            return QStringLiteral("Die Datei fehlt.");
        return QStringLiteral("Die Datei ist nicht lesbar: ") + systemErrorText(errno);
    }
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("Der Eintrag ist keine reguläre Datei.");
    if (info.st_size == 0)
        return QStringLiteral("Die Datei ist leer (0 Byte).");
    return std::nullopt;
}

struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies source to a new file at staged (an entry already there is replaced, never written
// through) from one open descriptor and flushes it to disk. The copy counts only when its
// length is the source's size and the source kept its size and time from before the open to
// after the last byte, under its path too; *stamp is then what it was. Sets *error (German,
// for the user) and leaves nothing at staged on failure. afterChunk, when set, is called after
// each piece written with the bytes copied so far.
bool copyFile(const QString &source, const QString &staged, FileStamp *stamp, QString *error,
              const std::function<void(const QString &, int64_t)> &afterChunk)
{
    const auto failed = [error](const QString &what, int code) {
        *error = what + systemErrorText(code);
        return false;
    };
    const QByteArray sourcePath = QFile::encodeName(source);
    const std::optional<FileStamp> before = regularStamp(source);
    if (!before) {
        *error = refusal(source).value_or(kChangedWhileCopied);
        return false;
    }
    // Opened without waiting and checked again on the descriptor: a FIFO or device that took
    // the file's place is refused, never read.
    QString openError;
    Descriptor in{openRegularFile(sourcePath, O_RDONLY, &openError)};
    if (in.fd < 0) {
        *error = refusal(source).value_or(QStringLiteral("Die Datei ist nicht lesbar: ") + openError);
        return false;
    }
    struct stat opened {};
    if (::fstat(in.fd, &opened) != 0)
        return failed(QStringLiteral("Die Datei ist nicht lesbar: "), errno);
    if (stampOf(opened) != *before) {
        *error = kChangedWhileCopied;
        return false;
    }

    removeEntry(staged);
    const QByteArray stagedPath = QFile::encodeName(staged);
    // O_EXCL creates the file itself, so a link planted at the name is not followed.
    Descriptor out{::open(stagedPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666)};
    if (out.fd < 0)
        return failed(QStringLiteral("Kopieren fehlgeschlagen: "), errno);
    const auto fail = [&](const QString &what, int code) {
        failed(what, code);
        ::unlink(stagedPath.constData());
        return false;
    };

    constexpr size_t chunk = size_t(1) << 20;
    std::vector<char> buffer(chunk);
    int64_t copied = 0;
    while (true) {
        const ssize_t read = ::read(in.fd, buffer.data(), chunk);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            return fail(QStringLiteral("Die Datei ist nicht lesbar: "), errno);
        if (read == 0)
            break;
        for (ssize_t written = 0; written < read;) {
            const ssize_t step = ::write(out.fd, buffer.data() + written, size_t(read - written));
            if (step < 0 && errno == EINTR)
                continue;
            if (step < 0)
                return fail(QStringLiteral("Kopieren fehlgeschlagen: "), errno);
            written += step;
        }
        copied += read;
        if (afterChunk)
            afterChunk(source, copied);
    }

    // A file cut short or grown while it was copied gives a copy of none of its versions.
    struct stat after {};
    if (::fstat(in.fd, &after) != 0)
        return fail(QStringLiteral("Die Datei ist nicht lesbar: "), errno);
    const std::optional<FileStamp> underPath = regularStamp(source);
    if (copied != int64_t(after.st_size) || stampOf(after) != *before || underPath != *before) {
        *error = kChangedWhileCopied;
        ::unlink(stagedPath.constData());
        return false;
    }
    // The row that follows must never name a copy that is not on disk.
    if (::fsync(out.fd) != 0)
        return fail(QStringLiteral("Kopieren fehlgeschlagen: "), errno);
    const int closing = out.fd;
    out.fd = -1;
    if (::close(closing) != 0)
        return fail(QStringLiteral("Kopieren fehlgeschlagen: "), errno);
    *stamp = *before;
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
    // The source before and after it was read: what was read belongs to the copy only when
    // both are the copy's.
    std::optional<FileStamp> before;
    std::optional<FileStamp> after;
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

ImportService::DiscoveredFiles ImportService::discoverImageFiles(const QList<QUrl> &urls)
{
    DiscoveredFiles found;
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            continue;
        if (!QFileInfo(path).isDir()) {
            if (isImportableExtension(QFileInfo(path).suffix().toLower()))
                found.files << path;
            continue;
        }
        // Every media entry is handed on, whatever it is: the run says why it takes none but
        // the regular files with content.
        const MediaWalkResult walked = walkMedia(QFile::encodeName(path), [&found](const MediaEntry &entry) {
            if (entry.decodable)
                found.files << entry.path();
            else
                found.undecodable << entry.path();
        });
        for (const SkippedFile &folder : walked.unsearched) {
            if (found.unsearchedFolders.size() < ImportResult::detailLimit)
                found.unsearchedFolders << folder;
        }
        found.unsearchedCount += walked.unsearchedCount;
    }
    return found;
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
    DiscoveredFiles found = discoverImageFiles(urls);
    const QStringList &files = found.files;
    const QStringList undecodable = undecodableFound + found.undecodable;
    ImportResult result;
    result.unsearchedFolders = found.unsearchedFolders;
    result.unsearchedCount = found.unsearchedCount;
    for (const SkippedFile &folder : found.unsearchedFolders)
        printLine(QStringLiteral("Import-Ordnerfehler für ") + folder.path + QStringLiteral(": ") + folder.reason);
    const auto skip = [&result](const QString &path, const QString &reason) {
        ++result.skipped;
        if (result.skippedFiles.size() < ImportResult::detailLimit)
            result.skippedFiles.append(SkippedFile{path, reason});
    };
    // Names that are no UTF-8 are counted first, as skipped.
    for (const QString &path : undecodable) {
        printLine(undecodableNameLine(path));
        skip(path, undecodableNameReason());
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
                reading.before = regularStamp(path);
                if (!reading.before || reading.before->size == 0)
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
                reading.after = regularStamp(path);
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
            skip(source, QStringLiteral("Die Datei ist bereits importiert."));
            continue;
        }
        if (progressHandler)
            progressHandler(ImportProgress{handled + int(i) + 1, total, targetName, result.imported, result.skipped});
        const auto copyFailed = [&](const QString &reason) {
            printLine(QStringLiteral("Import-Kopierfehler für ") + source + QStringLiteral(" nach ") + target +
                      QStringLiteral(": ") + reason);
            takeReading();
            skip(source, reason);
        };

        // The copy is staged and gets its name only once its row exists.
        QString staged;
        std::optional<FileStamp> copied;
        if (inPlace) {
            copied = regularStamp(source);
            if (const std::optional<QString> reason = refusal(source)) {
                copyFailed(*reason);
                continue;
            }
        } else {
            staged = staging.path + QLatin1Char('/') + targetName;
            QString error;
            if (const std::optional<QString> reason = refusal(source)) {
                copyFailed(*reason);
                continue;
            }
            if (!stagingMade)
                stagingMade = makeStagingFolder(staging.path, &error);
            FileStamp stamp;
            if (!stagingMade || !copyFile(source, staged, &stamp, &error, copyChunkHook_)) {
                copyFailed(error);
                continue;
            }
            copied = stamp;
        }
        const auto dropCopy = [&] {
            if (!inPlace)
                removeEntry(staged);
        };

        const bool video = isImportableVideoExtension(extension.toLower());
        Reading reading = takeReading();
        // What was read ahead must be what was copied.
        if (reading.before != copied || reading.after != copied) {
            dropCopy();
            printLine(QStringLiteral("Import-Kopierfehler für ") + source + QStringLiteral(" nach ") + target +
                      QStringLiteral(": ") + kChangedWhileCopied);
            skip(source, kChangedWhileCopied);
            continue;
        }
        if (!reading.metadata) {
            dropCopy();
            skip(source, QStringLiteral("Die Datei ließ sich nicht als Bild lesen."));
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
            skip(source, QStringLiteral("Datenbankfehler: ") + QString::fromUtf8(error.what()));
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
            skip(source, QStringLiteral("Kopieren fehlgeschlagen: ") + reason);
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
