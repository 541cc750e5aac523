#include "app/trash/PermanentDeletion.hpp"

#include "database/DatabaseService.hpp"
#include "platform/SystemTrash.hpp"
#include "services/metadata/XMPService.hpp"
#include "support/AtomicFile.hpp"
#include "support/DataPath.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <optional>
#include <stdexcept>

namespace orvalis::permanentDeletion {

namespace {

constexpr qint64 kMaxPlanBytes = 64 * 1024 * 1024;

QString planFolder(const QString &dataRoot) { return dataRoot + QLatin1Char('/') + QLatin1String(kPlanFolderName); }

// Removes a file or a link (never what it names); a folder stays.
void removeIfPresent(const QString &path)
{
    const QFileInfo info(path);
    if (info.isSymLink() || info.isFile())
        QFile::remove(path);
}

[[noreturn]] void planFailed(const QString &reason)
{
    throw std::runtime_error(
        (QStringLiteral("Der Löschplan konnte nicht gespeichert werden: ") + reason).toUtf8().toStdString());
}

// Writes the plan and returns its path.
QString writePlan(const QString &dataRoot, const QStringList &filenames)
{
    const QString folder = planFolder(dataRoot);
    const QFileInfo info(folder);
    if (info.isSymLink() || (info.exists() && !info.isDir()))
        planFailed(folder);
    if (!makeFolderInDataDirectory(dataRoot, folder))
        planFailed(folder);
    const QString path =
        folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".json");
    QJsonObject plan;
    plan.insert(QStringLiteral("files"), QJsonArray::fromStringList(filenames));
    QString error;
    if (!writeFileAtomically(path, QJsonDocument(plan).toJson(QJsonDocument::Compact), &error))
        planFailed(error);
    return path;
}

// The names of a plan file; nullopt when it is not a plan.
std::optional<QStringList> readPlan(const QString &path)
{
    if (!isPlainFile(path))
        return std::nullopt;
    QFile file(path);
    if (file.size() > kMaxPlanBytes || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonValue files = document.object().value(QStringLiteral("files"));
    if (!files.isArray())
        return std::nullopt;
    QStringList names;
    for (const QJsonValue &name : files.toArray()) {
        if (!name.isString())
            return std::nullopt;
        names << name.toString();
    }
    return names;
}

}  // namespace

void removeFilesOf(const QString &dataRoot, const QStringList &filenames)
{
    for (const QString &filename : filenames) {
        // A stored name that is not a media file of the library touches no file.
        const auto mediaPath = mediaFilePath(dataRoot, filename);
        if (!mediaPath)
            continue;
        const QString sidecar = XMPService::shared().sidecarURL(*mediaPath);
        const QFileInfo media(*mediaPath);
        // Never a folder, also when one took the file's place since the name was checked. A
        // failed move leaves the file where it is; the others still go.
        if (media.isSymLink() || media.isFile())
            moveToSystemTrash(*mediaPath);
        removeIfPresent(thumbnailPathFor(*mediaPath));
        removeIfPresent(sidecar);
    }
}

void deleteRowsAndFiles(DatabaseService &database, const QString &dataRoot, const std::vector<int64_t> &ids,
                        const QList<ImageRecord> &records, bool moveFiles)
{
    QStringList filenames;
    for (const ImageRecord &record : records)
        filenames << record.filename;
    const QString plan = moveFiles && !filenames.isEmpty() ? writePlan(dataRoot, filenames) : QString();
    try {
        database.deleteImages(ids);
    } catch (...) {
        if (!plan.isEmpty())
            QFile::remove(plan);  // the rows stayed: a plan left behind would only be dropped at the next start
        throw;
    }
    if (plan.isEmpty())
        return;
    removeFilesOf(dataRoot, filenames);
    QFile::remove(plan);
    QDir().rmdir(planFolder(dataRoot));  // stays while another deletion's plan is in it
}

InterruptedDeletions finishInterruptedDeletions(const QString &dataRoot, DatabaseService &database)
{
    InterruptedDeletions outcome;
    const QString folder = planFolder(dataRoot);
    const QFileInfo info(folder);
    if (info.isSymLink() || !info.isDir())
        return outcome;
    const QStringList entries = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &entry : entries) {
        const QString path = folder + QLatin1Char('/') + entry;
        if (!entry.endsWith(QLatin1String(".json"))) {
            // A plan's temporary from a kill during its write: its rows were never touched.
            if (isPlainFile(path))
                QFile::remove(path);
            continue;
        }
        const auto names = readPlan(path);
        if (!names) {
            if (isPlainFile(path))
                QFile::remove(path);
            continue;
        }
        QStringList gone;
        bool checked = true;
        for (const QString &name : *names) {
            try {
                if (database.imageExists(name))
                    ++outcome.kept;
                else
                    gone << name;
            } catch (...) {
                checked = false;  // unknown: the plan stays for the next start
                break;
            }
        }
        if (!checked)
            continue;
        removeFilesOf(dataRoot, gone);
        outcome.finished += int(gone.size());
        QFile::remove(path);
    }
    QDir().rmdir(folder);
    return outcome;
}

}  // namespace orvalis::permanentDeletion
