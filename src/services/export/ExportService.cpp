#include "services/export/ExportService.hpp"

#include "services/metadata/FileRewriteLocks.hpp"
#include "services/metadata/XMPService.hpp"
#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"
#include "support/RegularFile.hpp"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <numeric>
#include <string>

namespace orvalis {

namespace {

const QString kRefusedFolder = QStringLiteral("Der Zielordner liegt im Datenverzeichnis der Bibliothek.");

// The file names one run may write, without regard to letter case: none that the run has used
// and none of a file that was in the folder when it began (a folder in the way is left to fail).
class RunNames {
public:
    explicit RunNames(QString folder) : folder_(std::move(folder))
    {
        // Files and links of any kind, dangling ones too; folders are not in the way of a name.
        for (const QString &name : QDir(folder_).entryList(QDir::Files | QDir::System | QDir::Hidden))
            existing_.insert(name.toLower());
    }

    // The path in the folder under which the run writes a file of that name: the name itself,
    // or base_1.ext, base_2.ext, … when an earlier record of the run or (unless the run only
    // pairs sidecars with the name) a file there took it.
    QString reserve(const QString &name, bool writesTheFile = true)
    {
        const auto [base, ext] = splitFileName(name);
        QString candidate = name;
        for (int i = 1; writesTheFile ? taken(candidate) : used_.contains(candidate.toLower()); ++i)
            candidate =
                base + QLatin1Char('_') + QString::number(i) + (ext.isEmpty() ? QString() : QLatin1Char('.') + ext);
        if (writesTheFile && candidate != name && isExistingFile(name))
            ++keptFiles_;
        used_.insert(candidate.toLower());
        return QDir(folder_).filePath(candidate);
    }

    void claim(const QString &path) { used_.insert(QFileInfo(path).fileName().toLower()); }

    // The sidecar of a media file in the folder: its usual name unless the run already wrote
    // that name (IMG_1.jpg and IMG_1.heic both make IMG_1.xmp) or a file has it, else the media
    // name with ".xmp".
    QString reserveSidecar(const QString &mediaPath)
    {
        const QString usual = XMPService::shared().sidecarURL(mediaPath);
        const QString name = QFileInfo(usual).fileName();
        if (!taken(name)) {
            used_.insert(name.toLower());
            return usual;
        }
        if (isExistingFile(name))
            ++keptFiles_;
        return reserve(QFileInfo(mediaPath).fileName() + QStringLiteral(".xmp"));
    }

    // Files of the folder whose name the run gave to none of its own.
    int64_t keptFiles() const { return keptFiles_; }

    bool isExistingFile(const QString &name) const { return existing_.contains(name.toLower()); }

private:
    bool taken(const QString &name) const { return used_.contains(name.toLower()) || isExistingFile(name); }

    QString folder_;
    QSet<QString> used_;
    // The folder's files when the run began, in lower case.
    QSet<QString> existing_;
    int64_t keptFiles_ = 0;
};

// What the result says about files that were in the folder before the run.
QString keptFilesText(int64_t kept)
{
    if (kept == 0)
        return QString();
    return QLatin1Char(' ') + QString::number(kept) +
           QStringLiteral(" Dateien lagen schon im Zielordner und wurden nicht ersetzt; die neuen tragen den Zusatz "
                          "„_1“, „_2“, …");
}

bool writeSidecar(const ImageRecord &record, const QString &sidecarPath, QString *error)
{
    return writeFileAtomically(sidecarPath, XMPService::shared().generateXMP(record).toUtf8(), error, FileOwner::user);
}

// Why a record failed; the summary names the kinds that occurred.
enum class FailureKind { missing, unreadable, undecodable, unwritable };

struct Failure {
    FailureKind kind;
    QString reason;
};

Failure missingFile() { return {FailureKind::missing, QStringLiteral("Die Datei fehlt.")}; }

// A stored name that mediaFilePath refuses: outside the media area, or no regular file there.
Failure refusedPath()
{
    return {FailureKind::unreadable,
            QStringLiteral("Der gespeicherte Pfad führt auf keine Mediendatei der Bibliothek.")};
}

Failure unwritable(const QString &what, const QString &cause)
{
    return {FailureKind::unwritable, what + QStringLiteral(" ist nicht schreibbar") +
                                         (cause.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + cause)};
}

Failure unwritableFile(const QString &cause) { return unwritable(QStringLiteral("Die Zieldatei"), cause); }
Failure unwritableSidecar(const QString &cause) { return unwritable(QStringLiteral("Der XMP-Sidecar"), cause); }

// What keeps a source from being read: nothing at its path, or no reading allowed.
std::optional<Failure> sourceFailure(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::stat(native.constData(), &info) != 0) {
        if (errno == ENOENT)
            return missingFile();
        return Failure{FailureKind::unreadable,
                       QStringLiteral("Die Datei ist nicht lesbar: ") + systemErrorText(errno)};
    }
    if (const RegularFile file(native); !file.isOpen())
        return Failure{FailureKind::unreadable, QStringLiteral("Die Datei ist nicht lesbar: ") + file.errorString()};
    return std::nullopt;
}

// Why a conversion or copy of source failed: told by the source first (gone, unreadable), then
// by the error (content the decoder cannot read, or a destination that cannot be written).
Failure failureOf(const QString &source, const std::exception *error)
{
    if (std::optional<Failure> failure = sourceFailure(source))
        return *failure;
    if (const auto *exportError = dynamic_cast<const ImageExportError *>(error)) {
        switch (exportError->code()) {
        case ImageExportError::sourceMissing:
            return missingFile();
        case ImageExportError::cannotRead:
        case ImageExportError::scalingFailed:
        case ImageExportError::cannotLoad:
            return {FailureKind::undecodable, QStringLiteral("Die Datei ließ sich nicht als Bild lesen.")};
        default:
            return unwritableFile(exportError->cause().isEmpty() ? exportError->errorDescription()
                                                                 : exportError->cause());
        }
    }
    if (const auto *replaceError = dynamic_cast<const FileReplaceError *>(error))
        return unwritableFile(replaceError->errorDescription());
    return unwritableFile(error ? QString::fromUtf8(error->what()) : QString());
}

// The failed records of a run: a count per kind, and the first ones with their reasons.
class Failures {
public:
    void add(const ImageRecord &record, const Failure &failure)
    {
        counts_[static_cast<size_t>(failure.kind)] += 1;
        if (listed_.size() < ExportResult::detailLimit)
            listed_.append({record.filename, failure.reason});
    }
    int64_t total() const { return std::accumulate(counts_.begin(), counts_.end(), int64_t(0)); }
    bool any(FailureKind kind) const { return counts_[static_cast<size_t>(kind)] > 0; }
    const QList<ExportFailure> &listed() const { return listed_; }

private:
    std::array<int64_t, 4> counts_{};
    QList<ExportFailure> listed_;
};

// Runs one conversion or copy of source; the path written, or none with the failure added. When
// source only stands in for a missing original (its thumbnail), the original counts as missing
// unless the destination could not be written.
template <typename Fn>
std::optional<QString> attempt(Failures &failures, const ImageRecord &record, const QString &source, bool standIn,
                               Fn fn)
{
    std::optional<Failure> failure;
    try {
        return fn();
    } catch (const std::exception &error) {
        failure = failureOf(source, &error);
    } catch (...) {
        failure = failureOf(source, nullptr);
    }
    failures.add(record, standIn && failure->kind != FailureKind::unwritable ? missingFile() : *failure);
    return std::nullopt;
}

// The summary as it always reads: the files that could not be read (missing, unreadable or not
// decodable), or the target that could not be written; each failure's own reason is in the
// result's details.
QString resultText(int64_t total, const Failures &failures)
{
    if (failures.total() == 0)
        return QString::number(total) + QStringLiteral(" Einträge erfolgreich exportiert!");
    const bool read = failures.any(FailureKind::missing) || failures.any(FailureKind::unreadable) ||
                      failures.any(FailureKind::undecodable);
    const bool write = failures.any(FailureKind::unwritable);
    const QString reason = !read   ? QStringLiteral("Zieldatei oder XMP-Sidecar nicht schreibbar")
                           : write ? QStringLiteral("Datei fehlt, nicht lesbar oder nicht schreibbar")
                                   : QStringLiteral("Datei fehlt oder nicht lesbar");
    return QString::number(total - failures.total()) + QStringLiteral(" von ") + QString::number(total) +
           QStringLiteral(" Einträgen exportiert – ") + QString::number(failures.total()) +
           QStringLiteral(" fehlgeschlagen (") + reason + QStringLiteral(").");
}

QString statusText(int64_t exported)
{
    return QString::number(exported) + QStringLiteral(" Bilder/Metadaten exportiert");
}

std::string jsonScalar(const nlohmann::json &value)
{
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!value.is_string())
        return text;
    // Slashes are escaped, as the usual record encoders write them.
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (c == '/')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

}  // namespace

namespace ExportFormats {

QString rawValue(ExportFormat format)
{
    switch (format) {
    case ExportFormat::original:
        return QStringLiteral("Originaldateien");
    case ExportFormat::originalWithXmp:
        return QStringLiteral("Originale mit XMP-Sidecars (.xmp)");
    case ExportFormat::xmpOnly:
        return QStringLiteral("Nur XMP-Sidecars (.xmp)");
    case ExportFormat::jpeg:
        return QStringLiteral("Optimierte HD-JPEGs");
    case ExportFormat::json:
        return QStringLiteral("Metadaten als JSON-Katalog");
    case ExportFormat::csv:
        return QStringLiteral("Metadaten als CSV-Tabelle");
    }
    return QString();
}

QString icon(ExportFormat format)
{
    switch (format) {
    case ExportFormat::original:
        return QStringLiteral("photo.stack");
    case ExportFormat::originalWithXmp:
        return QStringLiteral("doc.badge.gearshape");
    case ExportFormat::xmpOnly:
        return QStringLiteral("doc.text");
    case ExportFormat::jpeg:
        return QStringLiteral("photo");
    case ExportFormat::json:
        return QStringLiteral("curlybraces");
    case ExportFormat::csv:
        return QStringLiteral("tablecells");
    }
    return QString();
}

std::optional<ExportFormat> fromRawValue(const QString &raw)
{
    for (ExportFormat format : allCases) {
        if (rawValue(format) == raw)
            return format;
    }
    return std::nullopt;
}

bool adjustsImages(ExportFormat format)
{
    return format == ExportFormat::original || format == ExportFormat::originalWithXmp || format == ExportFormat::jpeg;
}

}  // namespace ExportFormats

ImageExportOptions ExportRequest::imageOptions() const
{
    const bool scale = enableScaling || format == ExportFormat::jpeg;
    ImageExportOptions options;
    options.enableScaling = scale;
    options.maxDimension = scale ? scalePreset : 0;
    options.enableWatermark = enableWatermark;
    options.watermarkText = watermarkText;
    options.watermarkPosition = watermarkPosition;
    options.watermarkOpacity = watermarkOpacity;
    options.jpegQuality = 0.9f;
    return options;
}

ExportResult ExportService::run(const ExportRequest &request, const Progress &progress) const
{
    ExportResult result;
    const int64_t n = request.targets.size();
    result.total = n;
    if (request.targetFolder.isEmpty() || isInsideDirectory(request.dataDirectory, request.targetFolder)) {
        const QString reason =
            request.targetFolder.isEmpty() ? QStringLiteral("Kein Zielordner ausgewählt.") : kRefusedFolder;
        result.refused = true;
        result.success = false;
        result.resultMessage =
            request.targetFolder.isEmpty() ? reason : reason + QStringLiteral(" Bitte einen Ordner außerhalb wählen.");
        result.statusMessage = QStringLiteral("Export nicht möglich: ") + reason;
        return result;
    }

    RunNames names(request.targetFolder);
    if (request.format == ExportFormat::json || request.format == ExportFormat::csv) {
        const bool json = request.format == ExportFormat::json;
        const QString path = names.reserve(json ? jsonFileName() : csvFileName());
        const QString name = QFileInfo(path).fileName();
        const QByteArray data = json ? jsonCatalogue(request.targets) : csvTable(request.targets);
        if (writeFileAtomically(path, data, nullptr, FileOwner::user)) {
            result.resultMessage = resultText(n, {}) + keptFilesText(names.keptFiles());
            result.statusMessage = statusText(n);
        } else {
            result.success = false;
            result.failed = n;
            result.resultMessage = QStringLiteral("Export fehlgeschlagen: „") + name +
                                   QStringLiteral("“ konnte nicht geschrieben werden.");
            result.statusMessage = statusText(0);
        }
        return result;
    }

    const ImageExportOptions options = request.imageOptions();
    const bool convertImages = request.enableScaling || request.enableWatermark;
    Failures failures;
    for (int64_t i = 0; i < n; ++i) {
        const ImageRecord &record = request.targets[i];
        // Only the library's media files are exported, never its own files.
        const std::optional<QString> media = mediaFilePath(request.dataDirectory, record.filename);
        const QString mediaName = media ? QFileInfo(*media).fileName() : QString();
        const bool usable = media && !mediaName.isEmpty();
        QString error;

        switch (request.format) {
        case ExportFormat::original:
        case ExportFormat::originalWithXmp: {
            if (!usable) {
                failures.add(record, refusedPath());
                break;
            }
            if (const std::optional<Failure> failure = sourceFailure(*media)) {
                failures.add(record, *failure);
                break;
            }
            const bool convert = convertImages && !ImageExportService::isVideoFile(*media);
            const QString destination =
                names.reserve(convert ? splitFileName(mediaName).first + QStringLiteral(".jpg") : mediaName);
            const std::optional<QString> written = attempt(failures, record, *media, false, [&] {
                if (convert)
                    return ImageExportService::shared().exportImage(*media, destination, options);
                ImageExportService::copyFile(*media, destination);
                return destination;
            });
            if (written && request.format == ExportFormat::originalWithXmp &&
                !writeSidecar(record, names.reserveSidecar(*written), &error))
                failures.add(record, unwritableSidecar(error));
            break;
        }
        case ExportFormat::xmpOnly: {
            if (!usable) {
                failures.add(record, refusedPath());
                break;
            }
            const QString destination = names.reserve(mediaName, false);
            if (!writeSidecar(record, names.reserveSidecar(destination), &error))
                failures.add(record, unwritableSidecar(error));
            break;
        }
        case ExportFormat::jpeg: {
            if (!usable) {
                failures.add(record, refusedPath());
                break;
            }
            const QString thumbnail = thumbnailPathFor(*media);
            // The thumbnail stands in only for an original that is not there.
            const std::optional<Failure> mediaFailure = sourceFailure(*media);
            const bool fromMedia = !mediaFailure || mediaFailure->kind != FailureKind::missing;
            const QString source = fromMedia ? *media : thumbnail;
            // A video is copied under the reserved name with its own extension, which must not
            // be a file that was there either.
            const QString jpegName = splitFileName(mediaName).first + QStringLiteral(".jpg");
            QString destination = names.reserve(jpegName);
            if (ImageExportService::isVideoFile(source)) {
                const QString extension = splitFileName(mediaName).second;
                while (names.isExistingFile(splitFileName(QFileInfo(destination).fileName()).first + QLatin1Char('.') +
                                            extension))
                    destination = names.reserve(jpegName);
            }
            if (!fromMedia && !isPlainFile(thumbnail)) {
                failures.add(record, missingFile());
                break;
            }
            if (const auto written = attempt(failures, record, source, !fromMedia, [&] {
                    return ImageExportService::shared().exportImage(source, destination, options);
                }))
                names.claim(*written);
            break;
        }
        case ExportFormat::json:
        case ExportFormat::csv:
            break;
        }
        result.processed = i + 1;
        if (progress)
            progress(i + 1, n);
    }

    result.failed = failures.total();
    result.failures = failures.listed();
    result.success = result.failed == 0;
    result.resultMessage = resultText(n, failures) + keptFilesText(names.keptFiles());
    result.statusMessage = statusText(n - result.failed);
    return result;
}

QByteArray ExportService::jsonCatalogue(const QList<ImageRecord> &records)
{
    if (records.isEmpty())
        return QByteArrayLiteral("[]");
    std::string out = "[\n";
    for (qsizetype i = 0; i < records.size(); ++i) {
        // The coding's object keeps its members sorted by key.
        const nlohmann::json object = records[i].toJson();
        out += "  {\n";
        bool first = true;
        for (const auto &[key, value] : object.items()) {
            if (!first)
                out += ",\n";
            first = false;
            out += "    " + jsonScalar(nlohmann::json(key)) + " : " + jsonScalar(value);
        }
        out += "\n  }";
        out += i + 1 < records.size() ? ",\n" : "\n";
    }
    out += "]";
    return QByteArray::fromStdString(out);
}

QString ExportService::csvNumber(double value)
{
    if (value == 0)
        return QStringLiteral("0.0");
    char buffer[64];
    const double magnitude = std::fabs(value);
    const bool exponent = !std::isfinite(value) || magnitude < 1e-4 || magnitude >= 1e16;
    auto [end, ec] = exponent ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific)
                              : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc())
        return QStringLiteral("0.0");
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (!exponent && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

QString ExportService::csvText(const QString &text)
{
    QString cell = text;
    if (!cell.isEmpty() && (cell[0] == QLatin1Char('=') || cell[0] == QLatin1Char('+') || cell[0] == QLatin1Char('-') ||
                            cell[0] == QLatin1Char('@')))
        cell.prepend(QLatin1Char('\''));
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

QByteArray ExportService::csvTable(const QList<ImageRecord> &records)
{
    QString out = QStringLiteral("id,filename,title,date,photographer,tags,location,latitude,longitude,width,height,"
                                 "rating,is_favorite\n");
    for (const ImageRecord &r : records) {
        const QString location = r.location ? *r.location : r.locationName.value_or(QString());
        const QStringList fields{
            QString::number(r.id),
            csvText(r.filename),
            csvText(r.displayTitle()),
            csvText(r.date.value_or(QString())),
            csvText(r.photographer.value_or(QString())),
            csvText(r.tags.value_or(QString())),
            csvText(location),
            csvNumber(r.latitude.value_or(0)),
            csvNumber(r.longitude.value_or(0)),
            QString::number(r.width.value_or(0)),
            QString::number(r.height.value_or(0)),
            QString::number(r.rating),
            r.isFavorite ? QStringLiteral("1") : QStringLiteral("0"),
        };
        out += fields.join(QLatin1Char(',')) + QLatin1Char('\n');
    }
    return out.toUtf8();
}

}  // namespace orvalis
