// The settings form: storage, hot folder, metadata, the watched settings and the model.

#include "views/Settings/SettingsViewModel.hpp"

#include "app/AppState.hpp"
#include "app/settings/SettingsJobs.hpp"

#include <QDir>

#include <cmath>

namespace orvalis {

namespace {

// Downloads started from a form and not yet returned, in every form: the form that started one
// loads the vector index when it succeeds, so no other load follows its end.
int pendingFormDownloads = 0;

// The settings whose every change is written to disk.
bool watchedFieldsDiffer(const AppSettings &a, const AppSettings &b)
{
    // A field left out here is not saved by settingsReplaced(); hotFolderPath is one, so
    // chooseHotFolder() calls saveSettings() itself.
    return a.autoWatchHotFolder != b.autoWatchHotFolder || a.writeExifInPlace != b.writeExifInPlace ||
           a.maxThumbnailDimension != b.maxThumbnailDimension || a.autoRunOCR != b.autoRunOCR ||
           a.autoRunAutoTagging != b.autoRunAutoTagging;
}

QString joined(const QString &folder, const QString &name) { return QDir(folder).filePath(name); }

}  // namespace

SettingsViewModel::SettingsViewModel(QObject *parent)
    : AppStateViewModel(parent),
      shownBackups_(new BackupListModel(this))
{
    setDownloadService(&modelFiles::sharedDownloadService());
}

SettingsViewModel::~SettingsViewModel() = default;

AppStateViewModel::Connections SettingsViewModel::connectAppState(AppState &state)
{
    // One signal notifies the can... properties and the missing badge, so a change in any state
    // value they read re-evaluates them all. imagesChanged is connected too because
    // canRegenerate() asks for a non-empty image list.
    const auto rules = [this] { emit rulesChanged(); };
    return {
        connect(&state, &AppState::settingsChanged, this, &SettingsViewModel::settingsReplaced),
        connect(&state, &AppState::isDatabaseOpenChanged, this, rules),
        connect(&state, &AppState::isIndexingVectorsChanged, this, rules),
        connect(&state, &AppState::isVectorEngineReadyChanged, this, rules),
        connect(&state, &AppState::isLibraryJobRunningChanged, this, rules),
        connect(&state, &AppState::isImportingChanged, this, rules),
        connect(&state, &AppState::missingEmbeddingsCountChanged, this, rules),
        connect(&state, &AppState::imagesChanged, this, rules),
    };
}

void SettingsViewModel::appStateReplaced()
{
    // The new state's settings become the base for comparison, so settingsReplaced() saves only
    // what changes after this point. Without a state the base is empty, and the next comparison
    // counts everything as changed.
    seenSettings_ = appState() ? std::optional(appState()->settings()) : std::nullopt;
    emit settingsFieldsChanged();
    emit rulesChanged();
}

void SettingsViewModel::load()
{
    auto appearing = appear();
    Q_UNUSED(appearing);
}

QCoro::Task<> SettingsViewModel::appear()
{
    // Both calls run before the first suspension, so the backup list and the model status are
    // settled when load() returns; only the missing count can come later.
    loadExistingBackups();
    checkModelStatus();
    const QPointer<AppState> state(appState());
    if (state)
        co_await state->refreshMissingEmbeddingsCount();
}

void SettingsViewModel::settingsReplaced()
{
    AppState *state = appState();
    if (!state)
        return;
    const AppSettings now = state->settings();
    // Each of these answers compares with the last seen copy and is true when there is none. They
    // must be taken before seenSettings_ is overwritten below.
    const bool changed = !seenSettings_ || watchedFieldsDiffer(*seenSettings_, now);
    const bool watchChanged = !seenSettings_ || seenSettings_->autoWatchHotFolder != now.autoWatchHotFolder;
    const bool folderChanged = !seenSettings_ || seenSettings_->hotFolderPath != now.hotFolderPath ||
                               seenSettings_->dataDirectoryPath != now.dataDirectoryPath;
    // Stored before any signal or save, so a nested call of this handler compares with the new
    // values and does not repeat the work.
    seenSettings_ = now;
    // The held folder waits for a decision; switching the watch on, or a change of the hot folder
    // or data directory, makes it obsolete.
    if (heldHotFolder_ && (now.autoWatchHotFolder || folderChanged))
        setHeldHotFolder(std::nullopt);
    emit settingsFieldsChanged();
    if (changed)
        state->saveSettings();
    // Only a flip of the watch flag sets the watcher up again here. A new path alone does not, so
    // chooseHotFolder() does it itself.
    if (watchChanged)
        state->setupFolderWatcher();
}

void SettingsViewModel::editSettings(const std::function<void(AppSettings &)> &edit)
{
    AppState *state = appState();
    if (!state)
        return;
    // Works on a copy and hands it over only if something differs: setting writeExifInPlace to the
    // value it already has does not reach setSettings().
    AppSettings next = state->settings();
    edit(next);
    if (next != state->settings())
        state->setSettings(next);
}

bool SettingsViewModel::reveal(const QString &path) const { return FileManager::reveal(path, revealBackend_); }

void SettingsViewModel::setHeldHotFolder(const std::optional<QString> &folder)
{
    if (heldHotFolder_ == folder)
        return;
    heldHotFolder_ = folder;
    emit heldHotFolderChanged();
}

// ---- Storage ----

QString SettingsViewModel::dataDirectoryPath() const
{
    return appState() ? appState()->settings().dataDirectoryPath : QString();
}

QString SettingsViewModel::databaseFileName() const
{
    return appState() ? appState()->settings().databaseFileName : QString();
}

QString SettingsViewModel::modelsDirectoryPath() const
{
    return appState() ? appState()->settings().modelsDirectoryURL() : QString();
}

bool SettingsViewModel::canChangeDataDirectory() const
{
    const AppState *state = appState();
    return state && !state->isLibraryJobRunning() && !state->isIndexingVectors() && !state->isImporting();
}

void SettingsViewModel::chooseDataDirectory(const QUrl &folder)
{
    if (folder.isEmpty() || !folder.isLocalFile())
        return;
    auto switching = switchDataDirectory(folder.toLocalFile());
    Q_UNUSED(switching);
}

QCoro::Task<> SettingsViewModel::switchDataDirectory(QString path)
{
    // A second change, or one under a running job, would let that job write into the new library.
    if (path.isEmpty() || !canChangeDataDirectory())
        co_return;
    const QPointer<SettingsViewModel> self(this);
    const QPointer<AppState> state(appState());
    state->beginLibraryJob();
    // cleanPath() resolves ".." and drops double and trailing slashes: "/a/b/../c/" becomes
    // "/a/c".
    auto switching = state->switchDataDirectory(QDir::cleanPath(path));
    const std::optional<QString> held = co_await std::move(switching);
    // Ended before the form is tested, so closing the form during the switch does not leave the
    // job running in the state.
    if (state)
        state->endLibraryJob();
    if (!self)
        co_return;
    // Set after the switch, because settingsReplaced() drops a held folder when the data directory
    // path changes. No value clears the one held before.
    setHeldHotFolder(held);
    loadExistingBackups();
}

bool SettingsViewModel::revealDataDirectory() const { return reveal(dataDirectoryPath()); }

bool SettingsViewModel::revealDatabaseFile() const
{
    return appState() && reveal(appState()->settings().databaseURL());
}

// ---- Hot folder and metadata ----

bool SettingsViewModel::autoWatchHotFolder() const { return appState() && appState()->settings().autoWatchHotFolder; }

void SettingsViewModel::setAutoWatchHotFolder(bool value)
{
    editSettings([value](AppSettings &s) { s.autoWatchHotFolder = value; });
}

QString SettingsViewModel::hotFolderPath() const
{
    return appState() ? appState()->settings().hotFolderPath.value_or(QString()) : QString();
}

bool SettingsViewModel::hasHotFolder() const { return appState() && appState()->settings().hotFolderPath.has_value(); }

QString SettingsViewModel::hotFolderText() const
{
    return hasHotFolder() ? hotFolderPath() : QStringLiteral("Kein Ordner festgelegt");
}

bool SettingsViewModel::chooseHotFolder(const QUrl &folder)
{
    AppState *state = appState();
    if (!state || folder.isEmpty() || !folder.isLocalFile())
        return false;
    const QString path = QDir::cleanPath(folder.toLocalFile());
    // Watching the library's own folder would import its copies again and again.
    if (AppState::hotFolderOverlapsDataDirectory(path, state->settings().dataDirectoryPath)) {
        state->setStatusMessage(QStringLiteral("Hot-Folder abgelehnt: Er darf weder der Datenordner sein, "
                                               "noch in ihm liegen oder ihn enthalten."));
        return false;
    }
    editSettings([&path](AppSettings &s) {
        s.hotFolderPath = path;
        s.autoWatchHotFolder = true;
    });
    // settingsReplaced() saves only when a watched field changes, and sets the watcher up only
    // when the watch flag does. If watching was already on and only the path is new, these two
    // calls are what store it and move the watch.
    state->saveSettings();
    state->setupFolderWatcher();
    return true;
}

bool SettingsViewModel::revealHotFolder() const { return hasHotFolder() && reveal(hotFolderPath()); }

bool SettingsViewModel::writeExifInPlace() const { return appState() && appState()->settings().writeExifInPlace; }

void SettingsViewModel::setWriteExifInPlace(bool value)
{
    editSettings([value](AppSettings &s) { s.writeExifInPlace = value; });
}

// ---- Thumbnail size ----

const QList<int> &SettingsViewModel::thumbnailDimensions()
{
    // The position in this list is what QML exchanges with the form, so the order must match
    // thumbnailDimensionLabels(): index 1 is 800 here and "800 px" there.
    static const QList<int> values{512, 800, 1024};
    return values;
}

QVariantList SettingsViewModel::thumbnailDimensionValues() const
{
    QVariantList values;
    for (int value : thumbnailDimensions())
        values.append(value);
    return values;
}

QStringList SettingsViewModel::thumbnailDimensionLabels() const
{
    return {QStringLiteral("512 px (Standard)"), QStringLiteral("800 px (HD - Empfohlen)"),
            QStringLiteral("1024 px (Ultra HD)")};
}

int SettingsViewModel::maxThumbnailDimensionIndex() const
{
    if (!appState())
        return -1;
    // indexOf() gives -1 for a stored size outside the list, such as 600, so no entry is selected;
    // 1024 gives 2.
    return static_cast<int>(
        thumbnailDimensions().indexOf(static_cast<int>(appState()->settings().maxThumbnailDimension)));
}

void SettingsViewModel::setMaxThumbnailDimensionIndex(int index)
{
    if (index < 0 || index >= thumbnailDimensions().size())
        return;
    const int64_t value = thumbnailDimensions().at(index);
    editSettings([value](AppSettings &s) { s.maxThumbnailDimension = value; });
}

// ---- Model ----

void SettingsViewModel::setDownloadServiceForTesting(ModelDownloadService *service)
{
    // The address alone is not enough: a new service can lie where a destroyed one was, but
    // downloadObject_ is null by then, so the second comparison tells them apart.
    if (downloadService_ == service && downloadObject_ == modelFiles::object(service))
        return;
    setDownloadService(service);
    emit downloadServiceChanged();
    emit downloadDisplayChanged();
}

void SettingsViewModel::setDownloadService(ModelDownloadService *service)
{
    // Old connections go first, or the former service would go on reporting to this form.
    for (const QMetaObject::Connection &connection : std::as_const(downloadConnections_))
        disconnect(connection);
    downloadService_ = service;
    downloadObject_ = modelFiles::object(service);
    // Needs both fields above, as liveDownloadService() reads them. Starting from the service's
    // present state lets a download that is already running be seen to end.
    sawDownloading_ = modelFiles::isDownloading(liveDownloadService());
    downloadConnections_ = modelFiles::watch(
        service, this, [this] { downloadRunningChanged(); }, [this] { emit downloadDisplayChanged(); });
}

ModelDownloadService *SettingsViewModel::liveDownloadService() const
{
    // downloadObject_ is cleared by Qt when the service object is destroyed, while the raw
    // downloadService_ keeps its old address and must not be used then.
    return downloadObject_ ? downloadService_ : nullptr;
}

void SettingsViewModel::downloadRunningChanged()
{
    const bool downloading = modelFiles::isDownloading(liveDownloadService());
    // Only the step from running to not running counts as an end: true then false runs the checks
    // below, false then false does not.
    const bool ended = sawDownloading_ && !downloading;
    sawDownloading_ = downloading;
    emit downloadDisplayChanged();
    if (!ended)
        return;
    checkModelStatus();
    // A download started from a form loads the index itself once it succeeded.
    if (isModelInstalled_ && pendingFormDownloads == 0 && appState())
        appState()->loadVectorEmbeddings();
}

QString SettingsViewModel::modelFolderPath() const { return joined(modelsDirectoryPath(), modelFiles::folderName()); }

QString SettingsViewModel::downloadStatusText() const
{
    const QString status = modelFiles::statusMessage(liveDownloadService());
    return status.isEmpty() ? QStringLiteral("Lade Modelldateien herunter...") : status;
}

QString SettingsViewModel::downloadPercentText() const
{
    const double progress = modelFiles::overallProgress(liveDownloadService());
    // Rounded down, so 0.999 shows 99% and 100% appears only when the progress is full.
    return QString::number(static_cast<int>(std::floor(progress * 100))) + QLatin1Char('%');
}

QString SettingsViewModel::modelSizeNote() const
{
    return QStringLiteral("Wird für semantische Suche in natürlicher Sprache, Bildähnlichkeit & KI-Tagging benötigt "
                          "(ca. %1).")
        .arg(modelFiles::byteCountText(modelFiles::totalDownloadBytes()));
}

void SettingsViewModel::checkModelStatus()
{
    const QString models = modelsDirectoryPath();
    // Without a state there is no models folder; the status last found is then kept.
    if (models.isEmpty())
        return;
    setModelStatus(modelFiles::isInstalled(models), modelFiles::installedSize(models));
}

void SettingsViewModel::setModelStatus(bool installed, const std::optional<QString> &size)
{
    if (installed == isModelInstalled_ && size == installedModelSize_)
        return;
    isModelInstalled_ = installed;
    installedModelSize_ = size;
    emit modelStatusChanged();
    emit rulesChanged();
}

void SettingsViewModel::startModelDownload()
{
    auto downloading = downloadModel();
    Q_UNUSED(downloading);
}

QCoro::Task<> SettingsViewModel::downloadModel()
{
    ModelDownloadService *service = liveDownloadService();
    const QPointer<AppState> state(appState());
    // The service itself is asked, so a download started by another form that shares it also
    // refuses this one.
    if (!service || !state || modelFiles::isDownloading(service))
        co_return;
    // The models folder lies in the library.
    if (const std::optional<QString> refusal = state->libraryWriteRefusal()) {
        state->setStatusMessage(QStringLiteral("Download nicht gestartet: ") + *refusal);
        co_return;
    }
    const QPointer<SettingsViewModel> self(this);
    // Raised before the download starts and lowered once it has returned. In between,
    // downloadRunningChanged() in every form sees the count above zero and leaves the index load
    // to this coroutine.
    ++pendingFormDownloads;
    auto downloading = modelFiles::download(service, state->settings().modelsDirectoryURL());
    const bool done = co_await std::move(downloading);
    // The counter is shared by all forms, so it is lowered before self is tested; left raised, it
    // would keep downloadRunningChanged() from loading the index after later downloads.
    --pendingFormDownloads;
    if (self)
        checkModelStatus();
    // From here on only the state is needed, so the index is loaded even if the form has closed.
    if (!done || !state)
        co_return;
    state->setStatusMessage(QStringLiteral("SigLIP-2 Modell erfolgreich heruntergeladen"));
    co_await state->loadVectorEmbeddings();
}

void SettingsViewModel::cancelDownload() { modelFiles::cancel(liveDownloadService()); }

bool SettingsViewModel::revealModelFolder() const { return reveal(modelFolderPath()); }

bool SettingsViewModel::autoRunOCR() const { return appState() && appState()->settings().autoRunOCR; }

void SettingsViewModel::setAutoRunOCR(bool value)
{
    editSettings([value](AppSettings &s) { s.autoRunOCR = value; });
}

bool SettingsViewModel::autoRunAutoTagging() const { return appState() && appState()->settings().autoRunAutoTagging; }

void SettingsViewModel::setAutoRunAutoTagging(bool value)
{
    editSettings([value](AppSettings &s) { s.autoRunAutoTagging = value; });
}

QString SettingsViewModel::taxonomyNote() const
{
    // The number comes from settingsJobs, while the example categories in the text are fixed and
    // must be kept in step by hand.
    return QStringLiteral(
               "Klassifiziert alle vorhandenen Vektor-Embeddings gegen eine Standard-Taxonomie (%1 Kategorien "
               "wie Landschaft, Strand, Porträt, Tiere, Architektur, Essen) und vergibt automatisch passende "
               "Schlagwörter.")
        .arg(settingsJobs::taxonomyCategoryCount());
}

}  // namespace orvalis
