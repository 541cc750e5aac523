#include "views/Persons/PersonsViewModel.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"
#include "platform/ImageHelpers.hpp"
#include "services/embedding/VectorSearchEngine.hpp"
#include "services/faces/FaceDetectionService.hpp"
#include "support/Async.hpp"
#include "support/DataPath.hpp"

#include <QCoreApplication>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>

namespace orvalis {

namespace {

// Posts work to the main thread from a service's thread; it runs only while the view model
// exists.
template <typename Fn> void postToMain(QPointer<PersonsViewModel> self, Fn fn)
{
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, fn = std::move(fn)] {
            if (self)
                fn(*self);
        },
        Qt::QueuedConnection);
}

// The vector divided by its length; none when its sum of squares is not above 0.
std::optional<std::vector<float>> unitLength(const std::vector<float> &vector)
{
    double q = 0;
    for (float v : vector)
        q += double(v) * double(v);
    if (!(q > 0) || !std::isfinite(q))
        return std::nullopt;
    const double length = std::sqrt(q);
    std::vector<float> out(vector.size());
    for (size_t i = 0; i < vector.size(); ++i)
        out[i] = float(vector[i] / length);
    return out;
}

}  // namespace

PersonsViewModel::PersonsViewModel(QObject *parent)
    : AppStateViewModel(parent), detection_(&FaceDetectionService::shared()), clustering_(&FaceClusteringService::shared())
{
    bool ok = false;
    const double stored = QSettings().value(QLatin1String(kClusterThresholdKey)).toDouble(&ok);
    if (ok && std::isfinite(stored))
        clusterThreshold_ = stored;

    rows_ = new PersonsRowModel(*this);
    const auto rebuild = [this] {
        // A card's typed name and expanded strip live only while its group is listed.
        QSet<QString> listed;
        for (const Cluster &cluster : faceClusters_)
            if (!dismissedClusterIds_.contains(cluster.id))
                listed.insert(cluster.id);
        for (auto it = clusterNameInputs_.begin(); it != clusterNameInputs_.end();)
            it = listed.contains(it.key()) ? std::next(it) : clusterNameInputs_.erase(it);
        for (auto it = expandedClusterIds_.begin(); it != expandedClusterIds_.end();)
            it = listed.contains(*it) ? std::next(it) : expandedClusterIds_.erase(it);
        rows_->rebuild();
    };
    for (const auto signal : {&PersonsViewModel::namedPersonsChanged, &PersonsViewModel::unnamedFacesChanged,
                              &PersonsViewModel::selectionChanged, &PersonsViewModel::narrowingChanged,
                              &PersonsViewModel::clustersChanged, &PersonsViewModel::clusteringChanged})
        connect(this, signal, rows_, rebuild);
}

PersonsViewModel::~PersonsViewModel() { *alive_ = false; }

void PersonsViewModel::setFaceServicesForTesting(FaceDetectionService *detection, FaceClusteringService *clustering)
{
    detection_ = detection;
    clustering_ = clustering;
}

QString PersonsViewModel::dataRoot() const
{
    return appState() ? appState()->settings().dataDirectoryPath : QString();
}

QString PersonsViewModel::emptyStateDescription()
{
    return QStringLiteral("Orvalis nutzt dlib und ein neuronales Gesichtsnetz, um Gesichter lokal auf deinem Rechner "
                          "zu erkennen und Personen zu organisieren.");
}

QStringList PersonsViewModel::knownNames() const
{
    QStringList names;
    for (const PersonSummary &person : namedPersons_)
        names.append(person.name);
    return names;
}

QString PersonsViewModel::formatCount(int count) { return QLocale(QLocale::German).toString(count); }

int PersonsViewModel::scanPercent(double progress)
{
    const float percent = float(progress) * 100.0f;
    return std::isfinite(percent) ? int(percent) : 0;
}

QString PersonsViewModel::formatStrictness(double threshold) { return strictnessText(float(threshold)); }

// Fields

void PersonsViewModel::setScanning(bool value) { assign(isScanning_, value, &PersonsViewModel::scanningChanged); }

void PersonsViewModel::setNarrowing(bool value) { assign(isNarrowing_, value, &PersonsViewModel::scanningChanged); }

void PersonsViewModel::setScanStatus(std::optional<float> progress, const QString &text)
{
    if (progress)
        scanProgress_ = *progress;
    scanStatusText_ = text;
    emit scanProgressChanged();
}

void PersonsViewModel::setClusterStatusText(const QString &text)
{
    assign(clusterStatusText_, text, &PersonsViewModel::clusteringChanged);
}

void PersonsViewModel::setSelectedFaceIds(const QSet<int64_t> &ids)
{
    assign(selectedFaceIds_, ids, &PersonsViewModel::selectionChanged);
}

void PersonsViewModel::toggleFaceSelection(qint64 faceId)
{
    QSet<int64_t> ids = selectedFaceIds_;
    if (!ids.remove(faceId))
        ids.insert(faceId);
    setSelectedFaceIds(ids);
}

QList<int64_t> PersonsViewModel::displayedSelection() const
{
    QList<int64_t> ids;
    if (selectedFaceIds_.isEmpty())
        return ids;
    for (const FaceOnImage &entry : displayedUnnamedFaces())
        if (selectedFaceIds_.contains(entry.face.id))
            ids.append(entry.face.id);
    return ids;
}

void PersonsViewModel::pruneSelection()
{
    const QList<int64_t> shown = displayedSelection();
    setSelectedFaceIds(QSet<int64_t>(shown.cbegin(), shown.cend()));
}

void PersonsViewModel::setShowBulkNameDialog(bool value)
{
    assign(showBulkNameDialog_, value, &PersonsViewModel::dialogsChanged);
}

void PersonsViewModel::setBulkNameInput(const QString &text)
{
    assign(bulkNameInput_, text, &PersonsViewModel::dialogsChanged);
}

void PersonsViewModel::setNameInput(const QString &text)
{
    assign(nameInput_, text, &PersonsViewModel::dialogsChanged);
}

void PersonsViewModel::setShowNameDialog(bool value)
{
    assign(showNameDialog_, value, &PersonsViewModel::dialogsChanged);
}

void PersonsViewModel::setRenameInput(const QString &text)
{
    assign(renameInput_, text, &PersonsViewModel::dialogsChanged);
}

void PersonsViewModel::setShowRenameDialog(bool value)
{
    assign(showRenameDialog_, value, &PersonsViewModel::dialogsChanged);
}

void PersonsViewModel::setFilterThreshold(double value)
{
    if (!std::isfinite(value) || float(value) == filterThreshold_)
        return;
    filterThreshold_ = float(value);
    emit narrowingChanged();
    // While a narrowing is shown, each new strictness narrows again.
    if (filteredPersonName_)
        recalculate();
}

void PersonsViewModel::setDismissedClusterIds(const QSet<QString> &ids)
{
    assign(dismissedClusterIds_, ids, &PersonsViewModel::clustersChanged);
}

void PersonsViewModel::setExcludedClusterFaces(const QHash<QString, QSet<int64_t>> &faces)
{
    assign(excludedClusterFaces_, faces, &PersonsViewModel::clustersChanged);
}

void PersonsViewModel::setClusterThreshold(double value)
{
    if (!std::isfinite(value) || value == clusterThreshold_)
        return;
    clusterThreshold_ = value;
    QSettings().setValue(QLatin1String(kClusterThresholdKey), value);
    emit clusterThresholdChanged();
}

// Derived lists

std::vector<PersonsViewModel::Cluster> PersonsViewModel::visibleClusters() const
{
    std::vector<Cluster> visible;
    for (const Cluster &cluster : faceClusters_)
        if (!dismissedClusterIds_.contains(cluster.id))
            visible.push_back(cluster);
    return visible;
}

std::vector<FaceOnImage> PersonsViewModel::displayedUnnamedFaces() const
{
    std::vector<FaceOnImage> shown;
    if (filteredFaceIds_) {
        for (const FaceOnImage &entry : unnamedFaces_)
            if (filteredFaceIds_->contains(entry.face.id))
                shown.push_back(entry);
        std::stable_sort(shown.begin(), shown.end(), [this](const FaceOnImage &a, const FaceOnImage &b) {
            return faceSimilarityScores_.value(a.face.id, 0.0f) > faceSimilarityScores_.value(b.face.id, 0.0f);
        });
        return shown;
    }
    QSet<int64_t> grouped;
    for (const Cluster &cluster : faceClusters_) {
        if (dismissedClusterIds_.contains(cluster.id))
            continue;
        for (const FaceRecord &face : cluster.faces)
            grouped.insert(face.id);
    }
    if (grouped.isEmpty())
        return unnamedFaces_;
    for (const FaceOnImage &entry : unnamedFaces_)
        if (!grouped.contains(entry.face.id))
            shown.push_back(entry);
    return shown;
}

// Loading

QCoro::Task<> PersonsViewModel::start()
{
    const QPointer<PersonsViewModel> self(this);
    co_await reloadData();
    if (!self)
        co_return;
    co_await self->refreshClusters(true);
}

QCoro::Task<> PersonsViewModel::reloadData()
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (!state)
        co_return;
    const auto db = state->database();

    std::vector<PersonSummary> persons;
    try {
        auto reading = runOnWorker([db] { return db->fetchNamedPersons(); });
        persons = co_await std::move(reading);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    namedPersons_ = std::move(persons);
    emit namedPersonsChanged();

    std::vector<FaceOnImage> faces;
    try {
        auto reading = runOnWorker([db] { return db->fetchUnnamedFaces(kUnnamedFaceLimit); });
        faces = co_await std::move(reading);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    unnamedFaces_ = std::move(faces);
    emit unnamedFacesChanged();
    pruneSelection();

    int total = 0;
    try {
        auto counting = runOnWorker([db] { return db->countTotalFaces(); });
        total = co_await std::move(counting);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    if (totalFacesCount_ != total) {
        totalFacesCount_ = total;
        emit totalFacesCountChanged();
    }
}

// Scan and regrouping

void PersonsViewModel::startFaceScan() { scan(); }

QCoro::Task<> PersonsViewModel::scan()
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    // The service runs one scan at a time, also for a screen that did not start it.
    if (isScanning_ || isNarrowing_ || !state || detection_->isScanning())
        co_return;
    setScanning(true);
    setScanStatus(0.0f, QStringLiteral("Starte Gesichtserkennung..."));

    const auto db = state->database();
    const QString root = dataRoot();
    FaceDetectionService *detection = detection_;
    const FaceDetectionService::Progress progress = [self](float fraction, const QString &text) {
        postToMain(self, [fraction, text](PersonsViewModel &model) { model.setScanStatus(fraction, text); });
    };
    std::optional<FaceDetectionService::ScanResult> result;
    try {
        auto scanning = runOnWorker([detection, db, root, progress] {
            return detection->scanLibraryForFaces(*db, root, progress);
        });
        result = co_await std::move(scanning);
    } catch (const std::exception &) {
    }
    if (self)
        self->setScanning(false);
    if (!result)
        co_return;  // another scan ran: it reports its own result
    if (state)
        state->setStatusMessage(QString::number(result->facesFound) + QStringLiteral(" neue Gesichter in ") +
                                QString::number(result->imagesScanned) + QStringLiteral(" Bildern erfasst"));
    if (!self)
        co_return;
    co_await self->reloadData();
    if (!self)
        co_return;
    co_await self->refreshClusters(true);
}

QCoro::Task<> PersonsViewModel::refreshClusters(bool computeMissing)
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (isClustering_ || !state)
        co_return;
    isClustering_ = true;
    emit clusteringChanged();
    const auto db = state->database();
    const QString root = dataRoot();
    FaceClusteringService *clustering = clustering_;

    if (computeMissing) {
        setClusterStatusText(QStringLiteral("Analysiere Gesichter…"));
        const FaceClusteringService::Progress progress = [self](int64_t done, int64_t total) {
            postToMain(self, [done, total](PersonsViewModel &model) {
                model.setClusterStatusText(QStringLiteral("Analysiere Gesichter %1/%2…").arg(done).arg(total));
            });
        };
        // The computation stops between batches once the screen is gone.
        const FaceClusteringService::Cancelled cancelled = [alive = alive_] { return !alive->load(); };
        int computed = 0;
        try {
            auto computing = runOnWorker([clustering, db, root, progress, cancelled] {
                return clustering->computeMissingEmbeddings(*db, root, progress, cancelled);
            });
            computed = co_await std::move(computing);
        } catch (const std::exception &) {
        }
        if (computed >= 1 && state)
            state->setStatusMessage(QString::number(computed) +
                                    QStringLiteral(" Gesichter für die automatische Gruppierung analysiert"));
        if (!self)
            co_return;
    }

    setClusterStatusText(QStringLiteral("Gruppiere…"));
    const float threshold = float(clusterThreshold_);
    std::vector<Cluster> groups;
    try {
        auto grouping = runOnWorker([clustering, db, threshold] {
            return clustering->clusters(*db, threshold, kMinClusterSize, kMaxClusterFaces);
        });
        groups = co_await std::move(grouping);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;

    QHash<int64_t, ImageRecord> images = clusterImages_;
    std::vector<int64_t> missing;
    QSet<int64_t> seen;
    for (const Cluster &group : groups)
        for (const FaceRecord &face : group.faces)
            if (!images.contains(face.imageId) && !seen.contains(face.imageId)) {
                seen.insert(face.imageId);
                missing.push_back(face.imageId);
            }
    if (!missing.empty()) {
        std::vector<ImageRecord> found;
        try {
            auto reading = runOnWorker([db, missing] {
                std::vector<ImageRecord> records;
                for (int64_t id : missing) {
                    try {
                        if (auto record = db->fetchImage(id))
                            records.push_back(std::move(*record));
                    } catch (const std::exception &) {
                    }
                }
                return records;
            });
            found = co_await std::move(reading);
        } catch (const std::exception &) {
        }
        if (!self)
            co_return;
        for (ImageRecord &record : found)
            images.insert(record.id, std::move(record));
    }

    clusterImages_ = std::move(images);
    faceClusters_ = std::move(groups);
    QSet<QString> ids;
    for (const Cluster &group : faceClusters_)
        ids.insert(group.id);
    for (auto it = excludedClusterFaces_.begin(); it != excludedClusterFaces_.end();) {
        if (ids.contains(it.key()))
            ++it;
        else
            it = excludedClusterFaces_.erase(it);
    }
    emit clustersChanged();
    isClustering_ = false;
    emit clusteringChanged();
}

// Narrowing

float PersonsViewModel::narrowingStrictness(std::optional<float> bestProbeScore)
{
    if (!bestProbeScore)
        return kStrictnessWithoutProbeHits;
    return std::max(std::min(*bestProbeScore - kStrictnessMargin, kStrictnessCeiling), kStrictnessFloor);
}

QString PersonsViewModel::strictnessText(float threshold) { return QString::number(double(threshold), 'f', 2); }

void PersonsViewModel::filterUnnamedFaces(const QString &name, const ImageRecord &sampleImage)
{
    narrow(name, sampleImage);
}

void PersonsViewModel::filterUnnamedFacesForPerson(const QString &name)
{
    for (const PersonSummary &person : namedPersons_) {
        if (person.name == name) {
            narrow(person.name, person.sampleImage);
            return;
        }
    }
}

QCoro::Task<> PersonsViewModel::narrow(QString name, ImageRecord sampleImage)
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (!state)
        co_return;
    setNarrowing(true);
    setScanStatus(std::nullopt, QStringLiteral("Ermittle Bildmerkmale für '") + name + QStringLiteral("'..."));
    const auto db = state->database();
    const auto engine = state->vectorEngine();
    const QString root = dataRoot();

    std::vector<std::vector<float>> vectors;
    try {
        auto gathering = runOnWorker([db, name, sampleId = sampleImage.id] {
            std::vector<int64_t> ids = db->fetchImageIdsForPerson(name);
            if (ids.empty())
                ids.push_back(sampleId);
            std::vector<std::vector<float>> found;
            for (int64_t id : ids) {
                try {
                    const auto record = db->fetchEmbedding(id, EmbeddingRecord::standardKind());
                    if (!record)
                        continue;
                    if (auto unit = unitLength(record->vector))
                        found.push_back(std::move(*unit));
                } catch (const std::exception &) {
                }
            }
            return found;
        });
        vectors = co_await std::move(gathering);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;

    if (vectors.empty()) {
        // The sample picture itself, through the image model.
        QImage picture;
        if (const auto path = mediaFilePath(root, sampleImage.filename)) {
            try {
                auto loading = runOnWorker([path = *path] { return loadOriented(path, 0).value_or(QImage()); });
                picture = co_await std::move(loading);
            } catch (const std::exception &) {
            }
        }
        if (!self || !state)
            co_return;
        if (!picture.isNull()) {
            try {
                auto encoding = state->imageSearchVector(picture, sampleImage.id);
                const std::vector<float> vector = co_await std::move(encoding);
                if (auto unit = unitLength(vector))
                    vectors.push_back(std::move(*unit));
            } catch (const std::exception &) {
            }
        }
        if (!self)
            co_return;
    }
    if (vectors.empty()) {
        setNarrowing(false);
        if (state)
            state->setStatusMessage(QStringLiteral("Keine Bildvektoren für '") + name + QStringLiteral("' gefunden."));
        co_return;
    }

    const size_t dimension = vectors.front().size();
    std::vector<float> sum(dimension, 0.0f);
    for (const std::vector<float> &vector : vectors) {
        if (vector.size() != dimension)
            continue;
        for (size_t i = 0; i < dimension; ++i)
            sum[i] += vector[i];
    }
    std::vector<float> centroid = unitLength(sum).value_or(sum);

    std::vector<VectorSearchEngine::Hit> probe;
    try {
        auto searching = runOnWorker(
            [engine, centroid] { return engine->search(centroid, kProbeThreshold, kSearchLimit, std::nullopt); });
        probe = co_await std::move(searching);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    const float strictness =
        narrowingStrictness(probe.empty() ? std::nullopt : std::optional<float>(probe.front().score));

    activeCentroidVector_ = std::move(centroid);
    filteredPersonName_ = name;
    filterThreshold_ = strictness;
    emit narrowingChanged();
    setNarrowing(false);
    co_await recalculate();
}

QCoro::Task<> PersonsViewModel::recalculate()
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (!activeCentroidVector_ || !filteredPersonName_ || !state)
        co_return;
    const std::vector<float> centroid = *activeCentroidVector_;
    const QString name = *filteredPersonName_;
    const float threshold = filterThreshold_;
    const auto engine = state->vectorEngine();

    std::vector<VectorSearchEngine::Hit> hits;
    try {
        auto searching = runOnWorker(
            [engine, centroid, threshold] { return engine->search(centroid, threshold, kSearchLimit, std::nullopt); });
        hits = co_await std::move(searching);
    } catch (const std::exception &) {
    }
    // A narrowing that ended meanwhile takes no result.
    if (!self || !activeCentroidVector_ || !filteredPersonName_)
        co_return;

    QHash<int64_t, float> imageScores;
    for (const VectorSearchEngine::Hit &hit : hits)
        if (!imageScores.contains(hit.imageId))
            imageScores.insert(hit.imageId, hit.score);
    struct Match {
        int64_t faceId;
        float score;
    };
    std::vector<Match> matches;
    QHash<int64_t, float> scores;
    for (const FaceOnImage &entry : unnamedFaces_) {
        const auto found = imageScores.constFind(entry.image.id);
        if (found == imageScores.cend())
            continue;
        matches.push_back({entry.face.id, *found});
        scores.insert(entry.face.id, *found);
    }
    std::stable_sort(matches.begin(), matches.end(), [](const Match &a, const Match &b) { return a.score > b.score; });
    QSet<int64_t> narrowed;
    for (size_t i = 0; i < matches.size() && i < size_t(kMaxNarrowedFaces); ++i)
        narrowed.insert(matches[i].faceId);

    faceSimilarityScores_ = std::move(scores);
    filteredFaceIds_ = narrowed;
    emit narrowingChanged();
    setSelectedFaceIds(narrowed);
    if (!state)
        co_return;
    if (!narrowed.isEmpty())
        state->setStatusMessage(QString::number(narrowed.size()) + QStringLiteral(" ähnliche Gesichter zu '") + name +
                                QStringLiteral("' eingegrenzt (Strenge: ") + strictnessText(threshold) +
                                QStringLiteral(")."));
    else
        state->setStatusMessage(QStringLiteral("Keine unbenannten Gesichter mit Ähnlichkeit >= ") +
                                strictnessText(threshold) + QStringLiteral(" zu '") + name + QStringLiteral("'."));
}

void PersonsViewModel::clearFaceFilter()
{
    const bool changed = filteredPersonName_ || filteredFaceIds_ || activeCentroidVector_ || !faceSimilarityScores_.isEmpty();
    filteredPersonName_.reset();
    filteredFaceIds_.reset();
    activeCentroidVector_.reset();
    faceSimilarityScores_.clear();
    if (changed)
        emit narrowingChanged();
    setSelectedFaceIds({});
}

// Naming

QCoro::Task<> PersonsViewModel::nameFace(int64_t faceId, QString name)
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (!state)
        co_return;
    const auto db = state->database();
    try {
        auto writing = runOnWorker([db, faceId, name] { db->setPersonName(faceId, name); });
        co_await std::move(writing);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    co_await self->reloadData();
}

QCoro::Task<> PersonsViewModel::nameFaces(QList<int64_t> faceIds, QString name)
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (!state)
        co_return;
    const auto db = state->database();
    const std::vector<int64_t> ids(faceIds.cbegin(), faceIds.cend());
    try {
        auto writing = runOnWorker([db, ids, name] { db->setPersonName(ids, name); });
        co_await std::move(writing);
    } catch (const std::exception &) {
    }
    if (self)
        self->setSelectedFaceIds({});
    if (state)
        state->setStatusMessage(QString::number(faceIds.size()) + QStringLiteral(" Gesichter als '") + name +
                                QStringLiteral("' benannt"));
    if (!self)
        co_return;
    co_await self->reloadData();
    if (!self)
        co_return;
    co_await self->refreshClusters(false);
}

QCoro::Task<> PersonsViewModel::renamePerson(QString oldName, QString newName)
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    if (!state)
        co_return;
    const auto db = state->database();
    try {
        auto writing = runOnWorker([db, oldName, newName] { db->renamePerson(oldName, newName); });
        co_await std::move(writing);
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    // The narrowing names the person under its new name, so that its confirmation names the
    // faces after the renamed person.
    if (self->filteredPersonName_ == oldName) {
        const QString renamed = newName.trimmed();
        if (renamed.isEmpty()) {
            self->clearFaceFilter();
        } else if (renamed != oldName) {
            self->filteredPersonName_ = renamed;
            emit self->narrowingChanged();
            if (self->showBulkNameDialog_ && self->bulkNameInput_ == oldName)
                self->setBulkNameInput(renamed);
        }
    }
    co_await self->reloadData();
}

void PersonsViewModel::openPersonPhotos(const QString &name)
{
    if (appState())
        appState()->showPersonPhotos(name);
}

// The unnamed faces section

std::optional<FaceOnImage> PersonsViewModel::unnamedFace(int64_t faceId) const
{
    for (const FaceOnImage &entry : unnamedFaces_)
        if (entry.face.id == faceId)
            return entry;
    return std::nullopt;
}

bool PersonsViewModel::selectsNone() const
{
    return selectedFaceIds_.size() == qsizetype(displayedUnnamedFaces().size());
}

void PersonsViewModel::selectAllOrNone()
{
    if (selectsNone()) {
        setSelectedFaceIds({});
        return;
    }
    QSet<int64_t> all;
    for (const FaceOnImage &entry : displayedUnnamedFaces())
        all.insert(entry.face.id);
    setSelectedFaceIds(all);
}

void PersonsViewModel::findSimilarForFace(qint64 faceId)
{
    if (const auto entry = unnamedFace(faceId); entry && appState())
        appState()->findSimilarImages(entry->image);
}

bool PersonsViewModel::revealFace(qint64 faceId) const
{
    const auto entry = unnamedFace(faceId);
    if (!entry)
        return false;
    const std::optional<QString> path = mediaFilePath(dataRoot(), entry->image.filename);
    return path && FileManager::reveal(*path, revealBackend_);
}

// The suggested groups section

void PersonsViewModel::dismissCluster(const QString &clusterId)
{
    QSet<QString> ids = dismissedClusterIds_;
    ids.insert(clusterId);
    setDismissedClusterIds(ids);
}

void PersonsViewModel::toggleClusterFaceExclusion(const QString &clusterId, qint64 faceId)
{
    QHash<QString, QSet<int64_t>> excluded = excludedClusterFaces_;
    QSet<int64_t> &faces = excluded[clusterId];
    if (!faces.remove(faceId))
        faces.insert(faceId);
    setExcludedClusterFaces(excluded);
}

void PersonsViewModel::setClusterNameInput(const QString &clusterId, const QString &text)
{
    if (clusterNameInputs_.value(clusterId) == text)
        return;
    clusterNameInputs_.insert(clusterId, text);
    rows_->rebuild();
}

void PersonsViewModel::toggleClusterExpanded(const QString &clusterId)
{
    if (!expandedClusterIds_.remove(clusterId))
        expandedClusterIds_.insert(clusterId);
    rows_->rebuild();
}

QList<int64_t> PersonsViewModel::includedClusterFaceIds(const QString &clusterId) const
{
    QList<int64_t> ids;
    const QSet<int64_t> excluded = excludedClusterFaces_.value(clusterId);
    for (const Cluster &cluster : faceClusters_) {
        if (cluster.id != clusterId)
            continue;
        for (const FaceRecord &face : cluster.faces)
            if (!excluded.contains(face.id))
                ids.append(face.id);
        break;
    }
    return ids;
}

void PersonsViewModel::assignClusterSuggestion(const QString &clusterId)
{
    for (const Cluster &cluster : faceClusters_) {
        if (cluster.id != clusterId || !cluster.suggestedName)
            continue;
        const QList<int64_t> ids = includedClusterFaceIds(clusterId);
        if (!ids.isEmpty())
            assignCluster(clusterId, *cluster.suggestedName, ids);
        return;
    }
}

void PersonsViewModel::assignClusterTypedName(const QString &clusterId)
{
    const QString name = clusterNameInput(clusterId).trimmed();
    const QList<int64_t> ids = includedClusterFaceIds(clusterId);
    if (name.isEmpty() || ids.isEmpty())
        return;
    assignCluster(clusterId, name, ids);
    clusterNameInputs_.remove(clusterId);
}

void PersonsViewModel::assignCluster(const QString &clusterId, const QString &name, const QList<int64_t> &faceIds)
{
    dismissCluster(clusterId);
    saveBulkPersonName(faceIds, name);
}

// Dialogs

void PersonsViewModel::openBulkNameDialog()
{
    setBulkNameInput(filteredPersonName_.value_or(QString()));
    setShowBulkNameDialog(true);
}

void PersonsViewModel::assignBulkName()
{
    const QString name = bulkNameInput_.trimmed();
    if (name.isEmpty())
        return;
    saveBulkPersonName(displayedSelection(), name);
    setShowBulkNameDialog(false);
}

void PersonsViewModel::confirmNarrowing()
{
    if (!filteredPersonName_)
        return;
    saveBulkPersonName(displayedSelection(), *filteredPersonName_);
    clearFaceFilter();
}

void PersonsViewModel::openNameDialog(qint64 faceId)
{
    std::optional<FaceRecord> face;
    for (const FaceOnImage &entry : unnamedFaces_)
        if (entry.face.id == faceId)
            face = entry.face;
    if (!face)
        return;
    faceToName_ = face;
    setNameInput(QString());
    setShowNameDialog(true);
    emit dialogsChanged();
}

void PersonsViewModel::cancelNameDialog()
{
    faceToName_.reset();
    setShowNameDialog(false);
    emit dialogsChanged();
}

void PersonsViewModel::saveNameDialog()
{
    if (faceToName_ && !nameInput_.trimmed().isEmpty())
        savePersonName(faceToName_->id, nameInput_);
    setShowNameDialog(false);
}

void PersonsViewModel::openRenameDialog(const QString &name)
{
    personToRename_ = name;
    setRenameInput(name);
    setShowRenameDialog(true);
    emit dialogsChanged();
}

void PersonsViewModel::cancelRenameDialog()
{
    personToRename_.reset();
    setShowRenameDialog(false);
    emit dialogsChanged();
}

void PersonsViewModel::confirmRenameDialog()
{
    if (personToRename_ && !renameInput_.trimmed().isEmpty())
        performRenamePerson(*personToRename_, renameInput_);
    setShowRenameDialog(false);
}

}  // namespace orvalis
