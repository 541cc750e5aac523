/*
 * Holds the state of the persons screen and runs its loading, scanning, grouping and naming as
 * coroutines over the app's person operations. Setters and finished coroutines change the fields
 * and raise signals; a handler connected in the constructor answers six of these by dropping stale
 * card state and rebuilding the row model. Loading comes before grouping, and naming leads back to
 * loading. Since the screen can be destroyed during a wait, the coroutines check a QPointer to it
 * after resuming and before they touch members.
 */
#include "views/Persons/PersonsViewModel.hpp"

#include "app/AppState.hpp"

#include <QLocale>
#include <QPointer>
#include <QSettings>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace orvalis {

PersonsViewModel::PersonsViewModel(QObject *parent) : AppStateViewModel(parent)
{
    bool ok = false;
    // A missing or unreadable setting leaves ok false, and text such as "nan" would parse, so
    // finiteness is tested too. In both cases the default threshold stays.
    const double stored = QSettings().value(QLatin1String(kClusterThresholdKey)).toDouble(&ok);
    if (ok && std::isfinite(stored))
        clusterThreshold_ = stored;

    // Must exist before the connections below, which use it as context object; the model takes
    // this screen as its parent.
    rows_ = new PersonsRowModel(*this);
    const auto rebuild = [this] {
        // A card's typed name and expanded strip live only while its group is listed.
        QSet<QString> listed;
        for (const Cluster &cluster : faceClusters_)
            if (!dismissedClusterIds_.contains(cluster.id))
                listed.insert(cluster.id);
        // erase returns the following iterator, so the loop advances either by next or by erase,
        // never by both.
        for (auto it = clusterNameInputs_.begin(); it != clusterNameInputs_.end();)
            it = listed.contains(it.key()) ? std::next(it) : clusterNameInputs_.erase(it);
        for (auto it = expandedClusterIds_.begin(); it != expandedClusterIds_.end();)
            it = listed.contains(*it) ? std::next(it) : expandedClusterIds_.erase(it);
        // Runs after the pruning, so no card is built from text or expansion of a group that has
        // gone.
        rows_->rebuild();
    };
    // A new field shown in the rows must raise one of these signals or call rebuild itself, or the
    // list keeps its old content.
    for (const auto signal : {&PersonsViewModel::namedPersonsChanged, &PersonsViewModel::unnamedFacesChanged,
                              &PersonsViewModel::selectionChanged, &PersonsViewModel::narrowingChanged,
                              &PersonsViewModel::clustersChanged, &PersonsViewModel::clusteringChanged})
        connect(this, signal, rows_, rebuild);
}

// A running grouping holds its own share of this flag and reads it between batches, even after the
// screen is destroyed.
PersonsViewModel::~PersonsViewModel() { *alive_ = false; }

// Null while there is no app state, so callers test the result before use.
PersonsOperations *PersonsViewModel::persons() const { return appState() ? appState()->persons() : nullptr; }

bool PersonsViewModel::isScanning() const { return persons() && persons()->isScanning(); }

AppStateViewModel::Connections PersonsViewModel::connectAppState(AppState &state)
{
    Connections connections;
    PersonsOperations *operations = state.persons();
    if (!operations)
        return connections;
    connections << connect(operations, &PersonsOperations::scanningChanged, this, &PersonsViewModel::scanningChanged);
    connections << connect(operations, &PersonsOperations::scanProgressChanged, this, [this, operations] {
        setScanStatus(operations->scanProgress(), operations->scanStatusText());
    });
    // A scan that another screen started: this screen shows what it found too.
    connections << connect(operations, &PersonsOperations::scanFinished, this, [this] {
        // A scan started here is followed up by scan() itself; without this test the lists would
        // be loaded twice.
        if (!ownsScan_)
            afterScan();
    });
    // A scan may already be running when the state is connected, so its present progress is taken
    // over without waiting for the next signal.
    if (operations->isScanning())
        setScanStatus(operations->scanProgress(), operations->scanStatusText());
    return connections;
}

void PersonsViewModel::appStateReplaced() { emit scanningChanged(); }

QString PersonsViewModel::dataRoot() const { return appState() ? appState()->settings().dataDirectoryPath : QString(); }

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

// German grouping: 1234 becomes 1.234.
QString PersonsViewModel::formatCount(int count) { return QLocale(QLocale::German).toString(count); }

int PersonsViewModel::scanPercent(double progress)
{
    // The fraction is cut and not rounded, so 0.999 gives 99. NaN and infinity give 0, because
    // converting them to int is undefined.
    const float percent = float(progress) * 100.0f;
    return std::isfinite(percent) ? int(percent) : 0;
}

QString PersonsViewModel::formatStrictness(double threshold) { return strictnessText(float(threshold)); }

// Fields

void PersonsViewModel::setNarrowing(bool value) { assign(isNarrowing_, value, &PersonsViewModel::scanningChanged); }

void PersonsViewModel::setScanStatus(std::optional<float> progress, const QString &text)
{
    // Without a value the last progress stays, while the text is replaced in any case.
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
    // remove reports whether the id was there, so one call both tests and deselects.
    if (!ids.remove(faceId))
        ids.insert(faceId);
    setSelectedFaceIds(ids);
}

QList<int64_t> PersonsViewModel::displayedSelection() const
{
    QList<int64_t> ids;
    // Spares building the displayed list when nothing is selected.
    if (selectedFaceIds_.isEmpty())
        return ids;
    // Walking the displayed faces gives the ids in display order and leaves out selected faces
    // that are not shown.
    for (const FaceOnImage &entry : displayedUnnamedFaces())
        if (selectedFaceIds_.contains(entry.face.id))
            ids.append(entry.face.id);
    return ids;
}

void PersonsViewModel::pruneSelection()
{
    const QList<int64_t> shown = displayedSelection();
    // Replaces the selection by its displayed part, so faces that left the list cannot be named by
    // a later bulk action.
    setSelectedFaceIds(QSet<int64_t>(shown.cbegin(), shown.cend()));
}

void PersonsViewModel::setShowBulkNameDialog(bool value)
{
    // The dialog fields share dialogsChanged, which is not among the signals that rebuild the
    // rows, so typing in a dialog leaves the list alone.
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
    // The value is compared as float because that is how it is stored: 0.6 as a double differs
    // from its float form and would look like a change each time. NaN is refused because it never
    // equals itself.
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
    // clustersChanged rebuilds the rows, and with them the face grid, which takes back the faces
    // of a dismissed group.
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
    // Stores and saves the value without regrouping; refreshClusters reads it when a grouping
    // starts.
    clusterThreshold_ = value;
    QSettings().setValue(QLatin1String(kClusterThresholdKey), value);
    emit clusterThresholdChanged();
}

// Derived lists

std::vector<PersonsViewModel::Cluster> PersonsViewModel::visibleClusters() const
{
    // Returns copies in the order of faceClusters_, so the result stays usable when the groups are
    // replaced.
    std::vector<Cluster> visible;
    for (const Cluster &cluster : faceClusters_)
        if (!dismissedClusterIds_.contains(cluster.id))
            visible.push_back(cluster);
    return visible;
}

std::vector<FaceOnImage> PersonsViewModel::displayedUnnamedFaces() const
{
    std::vector<FaceOnImage> shown;
    // A narrowing overrides the grouping: its hits are shown even when they also sit in a visible
    // group.
    if (filteredFaceIds_) {
        for (const FaceOnImage &entry : unnamedFaces_)
            if (filteredFaceIds_->contains(entry.face.id))
                shown.push_back(entry);
        // Best score first, and a face without a score counts as 0. The stable sort keeps the
        // loaded order among equals: scores 0.8, 0.9 and none come out as second, first, third.
        std::stable_sort(shown.begin(), shown.end(), [this](const FaceOnImage &a, const FaceOnImage &b) {
            return faceSimilarityScores_.value(a.face.id, 0.0f) > faceSimilarityScores_.value(b.face.id, 0.0f);
        });
        return shown;
    }
    // Faces on a visible group card are left out of the grid, so a face does not appear in both
    // places. Dismissing the group brings its faces back.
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
    // The screen may have been destroyed during the wait; from then on even reading a member would
    // be invalid.
    if (!self)
        co_return;
    // Asks for missing vectors to be computed, unlike the regrouping after a bulk naming.
    co_await self->refreshClusters(true);
}

QCoro::Task<> PersonsViewModel::reloadData()
{
    const QPointer<PersonsViewModel> self(this);
    PersonsOperations *operations = persons();
    if (!operations)
        co_return;
    // Held weakly, since the app state too can go away while a read is pending.
    const QPointer<AppState> state = appState();
    // A failed read leaves its list empty and says so in the status line.
    const auto report = [state](const OperationResult &result) {
        if (!result && state)
            state->setStatusMessage(QStringLiteral("Personen konnten nicht geladen werden: ") + result.error);
    };

    auto readingPersons = operations->namedPersons();
    auto persons = co_await std::move(readingPersons);
    // Comes before the report and the assignment, so a result that arrives too late is simply
    // dropped.
    if (!self)
        co_return;
    report(persons.result);
    namedPersons_ = std::move(persons.value);
    emit namedPersonsChanged();

    auto readingFaces = operations->unnamedFaces(kUnnamedFaceLimit);
    auto faces = co_await std::move(readingFaces);
    if (!self)
        co_return;
    report(faces.result);
    unnamedFaces_ = std::move(faces.value);
    // Offers earlier groups just until this screen has grouped once. It needs the persons and
    // faces read above, and runs before unnamedFacesChanged so that the grid is built without the
    // grouped faces.
    if (!hasGrouped_ && faceClusters_.empty())
        takeLastGroups(*operations);
    emit unnamedFacesChanged();
    // Needs the new face list and the groups, because both decide what is displayed.
    pruneSelection();

    auto counting = operations->totalFaceCount();
    const auto total = co_await std::move(counting);
    if (!self)
        co_return;
    report(total.result);
    if (totalFacesCount_ != total.value) {
        totalFacesCount_ = total.value;
        emit totalFacesCountChanged();
    }
}

void PersonsViewModel::takeLastGroups(const PersonsOperations &operations)
{
    // The groups are looked up for the current threshold; null or an empty list means there is
    // nothing to take over.
    const std::vector<Cluster> *last = operations.lastClusters(float(clusterThreshold_));
    if (!last || last->empty())
        return;
    // Maps ids to entries of unnamedFaces_ by pointer, which holds because that vector is not
    // changed in this method.
    QHash<int64_t, const FaceOnImage *> unnamed;
    for (const FaceOnImage &entry : unnamedFaces_)
        unnamed.insert(entry.face.id, &entry);
    QSet<QString> names;
    for (const PersonSummary &person : namedPersons_)
        names.insert(person.name);
    std::vector<Cluster> taken;
    for (const Cluster &cluster : *last) {
        // A group that suggests a person who is no longer listed is skipped whole; one without a
        // suggestion goes on to the next test.
        if (cluster.suggestedName && !names.contains(*cluster.suggestedName))
            continue;
        // One face missing from the loaded unnamed list, for instance because it was named since,
        // rules out the whole group. This also guarantees that the lookup below finds an entry and
        // no null pointer is followed.
        if (std::all_of(cluster.faces.cbegin(), cluster.faces.cend(),
                        [&unnamed](const FaceRecord &face) { return unnamed.contains(face.id); }))
            taken.push_back(cluster);
    }
    if (taken.empty())
        return;
    // The image records come from the loaded faces, so no further read is needed. They are stored
    // before clustersChanged, because the tiles check this map.
    for (const Cluster &cluster : taken)
        for (const FaceRecord &face : cluster.faces)
            clusterImages_.insert(face.imageId, unnamed.value(face.id)->image);
    faceClusters_ = std::move(taken);
    emit clustersChanged();
}

// Scan and regrouping

void PersonsViewModel::startFaceScan() { scan(); }

QCoro::Task<> PersonsViewModel::scan()
{
    const QPointer<PersonsViewModel> self(this);
    PersonsOperations *operations = persons();
    // Another press while this screen's scan runs changes nothing; the operations refuse a
    // scan while another screen's runs, with a text.
    if (ownsScan_ || isNarrowing_ || !operations)
        co_return;
    // Set before the scan begins, so that the scanFinished handler leaves the follow-up to this
    // coroutine.
    ownsScan_ = true;
    auto scanning = operations->scan();
    const auto result = co_await std::move(scanning);
    if (!self)
        co_return;
    ownsScan_ = false;
    // A failed or refused scan brings no reload.
    if (result)
        co_await afterScan();
}

QCoro::Task<> PersonsViewModel::afterScan()
{
    const QPointer<PersonsViewModel> self(this);
    // The lists are read first, so the grouping that follows meets the faces the scan found.
    co_await reloadData();
    if (!self)
        co_return;
    co_await self->refreshClusters(true);
}

QCoro::Task<> PersonsViewModel::refreshClusters(bool computeMissing)
{
    const QPointer<PersonsViewModel> self(this);
    PersonsOperations *operations = persons();
    // A call during a running grouping returns at once and is not queued.
    if (isClustering_ || !operations)
        co_return;
    // Set before the first wait, otherwise a second call could slip in and start a parallel
    // grouping.
    isClustering_ = true;
    emit clusteringChanged();

    // The ids of the images already held go along with the request; the records that come back are
    // merged into the map.
    const QList<int64_t> known = clusterImages_.keys();
    const auto status = [self](const QString &text) {
        // The text can arrive after the screen is gone, hence the weak pointer instead of this.
        if (self)
            self->setClusterStatusText(text);
    };
    // Read when the grouping starts, so that a change during the vector computation counts.
    const auto threshold = [self] { return float(self ? self->clusterThreshold_ : kDefaultClusterThreshold); };
    // The computation stops between batches once the screen is gone.
    const auto cancelled = [alive = alive_] { return !alive->load(); };
    auto grouping =
        operations->regroup(computeMissing, QSet<int64_t>(known.cbegin(), known.cend()), status, threshold, cancelled);
    PersonsOperations::Grouping result = co_await std::move(grouping);
    if (!self)
        co_return;

    for (ImageRecord &record : result.images)
        clusterImages_.insert(record.id, std::move(record));
    faceClusters_ = std::move(result.clusters);
    // Exclusions survive a regrouping just for ids that still exist. If groups A and B become A
    // and C, the exclusions of A stay and those of B go.
    QSet<QString> ids;
    for (const Cluster &group : faceClusters_)
        ids.insert(group.id);
    for (auto it = excludedClusterFaces_.begin(); it != excludedClusterFaces_.end();) {
        if (ids.contains(it.key()))
            ++it;
        else
            it = excludedClusterFaces_.erase(it);
    }
    hasGrouped_ = true;
    // Raised while isClustering_ is still true, so the head of the groups stays for this rebuild.
    // If no group was found, clusteringChanged below then removes it.
    emit clustersChanged();
    isClustering_ = false;
    emit clusteringChanged();
}

// Naming

QCoro::Task<> PersonsViewModel::nameFace(int64_t faceId, QString name)
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    PersonsOperations *operations = persons();
    if (!operations)
        co_return;
    auto writing = operations->nameFaces({faceId}, name);
    const OperationResult written = co_await std::move(writing);
    // The app state is checked apart from the screen, so a failure is still reported after the
    // screen has closed.
    if (!written && state)
        state->setStatusMessage(QStringLiteral("Gesicht konnte nicht benannt werden: ") + written.error);
    if (!self)
        co_return;
    // Also runs after a failed write, so the lists show what is stored.
    co_await self->reloadData();
}

QCoro::Task<> PersonsViewModel::nameFaces(QList<int64_t> faceIds, QString name)
{
    // Ids and name are taken by value and live in the coroutine, so they outlast the caller
    // through the waits below.
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    PersonsOperations *operations = persons();
    if (!operations)
        co_return;
    auto writing = operations->nameFaces(std::vector<int64_t>(faceIds.cbegin(), faceIds.cend()), name);
    const OperationResult written = co_await std::move(writing);
    // The selection is cleared whether or not the write succeeded.
    if (self)
        self->setSelectedFaceIds({});
    if (state) {
        if (written)
            state->setStatusMessage(QString::number(faceIds.size()) + QStringLiteral(" Gesichter als '") + name +
                                    QStringLiteral("' benannt"));
        else
            state->setStatusMessage(QStringLiteral("Gesichter konnten nicht benannt werden: ") + written.error);
    }
    if (!self)
        co_return;
    co_await self->reloadData();
    if (!self)
        co_return;
    // Groups again without computing missing vectors, after the reload has dropped the newly named
    // faces.
    co_await self->refreshClusters(false);
}

QCoro::Task<> PersonsViewModel::renamePerson(QString oldName, QString newName)
{
    const QPointer<PersonsViewModel> self(this);
    const QPointer<AppState> state = appState();
    PersonsOperations *operations = persons();
    if (!operations)
        co_return;
    auto writing = operations->renamePerson(oldName, newName);
    const OperationResult written = co_await std::move(writing);
    if (!written && state)
        state->setStatusMessage(QStringLiteral("Person konnte nicht umbenannt werden: ") + written.error);
    if (!self)
        co_return;
    // After a failure the narrowing keeps the old name and only the lists are read again.
    if (!written) {
        co_await self->reloadData();
        co_return;
    }
    // The narrowing names the person under its new name, so that its confirmation names the
    // faces after the renamed person.
    if (self->filteredPersonName_ == oldName) {
        // The trimmed form becomes the narrowing's name: a rename to " Eva " narrows to "Eva". A
        // blank one ends the narrowing.
        const QString renamed = newName.trimmed();
        if (renamed.isEmpty()) {
            self->clearFaceFilter();
        } else if (renamed != oldName) {
            self->filteredPersonName_ = renamed;
            emit self->narrowingChanged();
            // The open bulk dialog follows only while its field still holds the old name, so text
            // the user typed is not overwritten.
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

}  // namespace orvalis
