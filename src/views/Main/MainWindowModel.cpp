/*
 * Derives the frame's texts, numbers and flags from the current AppState on every read and stores
 * nothing of its own. connectAppState() folds the state's signals into four notifications, one for
 * each group of properties, and appStateReplaced() fires all four when the state object is
 * exchanged. The getters accept a missing state and answer with an empty or neutral value. The
 * notice texts build on showsLibraryNotice() and libraryNoticeOffersSettings(), which settle first
 * whether there is a notice and of which kind.
 */
#include "views/Main/MainWindowModel.hpp"

#include "app/AppState.hpp"
#include "app/SectionRules.hpp"

namespace orvalis {

MainWindowModel::MainWindowModel(QObject *parent) : AppStateViewModel(parent) {}

AppStateViewModel::Connections MainWindowModel::connectAppState(AppState &state)
{
    Connections connections;
    // The loop deduces one pointer type from the braces, so a signal added here must have the same
    // signature as the others. The inspector and openImage() fall back from the focused image to
    // the selected records, so a change to either must reach selectionChanged().
    for (auto signal : {&AppState::selectedImageChanged, &AppState::selectedImageIdsChanged,
                        &AppState::selectedImagesCacheChanged, &AppState::imagesChanged})
        connections << connect(&state, signal, this, &MainWindowModel::selectionChanged);
    connections << connect(&state, &AppState::currentSectionChanged, this, &MainWindowModel::sectionChanged);
    for (auto signal :
         {&AppState::isImportingChanged, &AppState::importProgressChanged, &AppState::importPreparationProgressChanged})
        connections << connect(&state, signal, this, &MainWindowModel::importChanged);
    connections << connect(&state, &AppState::libraryUnavailabilityChanged, this,
                           &MainWindowModel::libraryNoticeChanged);
    return connections;
}

void MainWindowModel::appStateReplaced()
{
    // Each property group reads from the state, so a new state can change all of them at once; a
    // group left out would keep showing the old state's values.
    emit selectionChanged();
    emit sectionChanged();
    emit importChanged();
    emit libraryNoticeChanged();
}

QString MainWindowModel::inspectorKind() const
{
    if (!appState())
        return QStringLiteral("none");
    switch (inspectorChoice(appState()->selectedImageIds().size(), appState()->selectedImage().has_value(),
                            !appState()->selectedImages().isEmpty())) {
    case InspectorKind::batch:
        return QStringLiteral("batch");
    case InspectorKind::single:
        return QStringLiteral("single");
    case InspectorKind::none:
        break;
    }
    return QStringLiteral("none");
}

// Follows the same order as openImage(): the focused image first, then the first selected record.
// The batch inspector also yields 0, because only the single kind has one record to name.
qint64 MainWindowModel::inspectorImageId() const
{
    if (!appState() || inspectorKind() != QStringLiteral("single"))
        return 0;
    if (appState()->selectedImage())
        return appState()->selectedImage()->id;
    const auto selected = appState()->selectedImages();
    return selected.isEmpty() ? 0 : selected.first().id;
}

bool MainWindowModel::canOpenImage() const
{
    return appState() && (appState()->selectedImage() || !appState()->selectedImages().isEmpty());
}

bool MainWindowModel::canResetView() const { return appState() && !showsGalleryScreen(appState()->currentSection()); }

bool MainWindowModel::showsImportProgress() const
{
    return appState() && appState()->isImporting() &&
           (appState()->importPreparationProgress() || appState()->importProgress());
}

// Preparation wins when both kinds of progress are present. importProgressTotal() has to keep the
// same order, or the bar would set one phase's value against the other's total.
int MainWindowModel::importProgressValue() const
{
    if (!appState())
        return 0;
    if (const auto &preparation = appState()->importPreparationProgress())
        return preparation->current;
    if (const auto &progress = appState()->importProgress())
        return progress->current;
    return 0;
}

// The lower bound keeps the bar's range from being empty: a reported total of 0 becomes 1, and
// with no progress at all the bar stands at 0 of 1.
int MainWindowModel::importProgressTotal() const
{
    if (!appState())
        return 1;
    if (const auto &preparation = appState()->importPreparationProgress())
        return std::max(preparation->total, 1);
    if (const auto &progress = appState()->importProgress())
        return std::max(progress->total, 1);
    return 1;
}

// Shows the reported total unchanged, so an empty preparation reads 0/0 although the bar's total
// is 1. The last text covers an import that has reported no progress yet, while
// showsImportProgress() is still false.
QString MainWindowModel::importStatusText() const
{
    if (!appState() || !appState()->isImporting())
        return {};
    if (const auto &preparation = appState()->importPreparationProgress())
        return QStringLiteral("Vorbereitung: %1/%2").arg(preparation->current).arg(preparation->total);
    if (const auto &progress = appState()->importProgress())
        return QStringLiteral("Import: %1/%2").arg(progress->current).arg(progress->total);
    return QStringLiteral("Import läuft...");
}

// This is not the opposite of showsLibraryNotice(): without a state both are false.
bool MainWindowModel::canUseLibrary() const { return appState() && !appState()->isLibraryUnavailable(); }

bool MainWindowModel::showsLibraryNotice() const { return appState() && appState()->isLibraryUnavailable(); }

QString MainWindowModel::libraryNoticeSymbol() const
{
    return libraryNoticeOffersSettings() ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("folder");
}

QString MainWindowModel::libraryNoticeTitle() const
{
    if (!showsLibraryNotice())
        return {};
    return AppState::libraryUnavailableMessage(appState()->libraryUnavailability()->reason);
}

QString MainWindowModel::libraryNoticePath() const
{
    return showsLibraryNotice() ? appState()->libraryUnavailability()->path : QString();
}

QString MainWindowModel::libraryNoticeAdvice() const
{
    if (!showsLibraryNotice())
        return {};
    if (libraryNoticeOffersSettings())
        return QStringLiteral("Orvalis schreibt nichts mehr in die Mediathek, damit sie nicht auf zwei Ordner verteilt "
                              "wird. Liegt der Ordner jetzt an einem anderen Ort, öffne ihn dort: Einstellungen, "
                              "Datenverzeichnis, „Ändern...“. Sonst beende Orvalis.");
    return QStringLiteral("Arbeite im anderen Fenster weiter. Dieses Fenster zeigt und ändert nichts an der "
                          "Mediathek, solange sie dort geöffnet ist.");
}

// The order of the two conditions matters, since libraryUnavailability() may be dereferenced only
// once showsLibraryNotice() has confirmed that there is a state with an unavailable library.
bool MainWindowModel::libraryNoticeOffersSettings() const
{
    return showsLibraryNotice() &&
           appState()->libraryUnavailability()->reason == LibraryUnavailability::Reason::movedAway;
}

void MainWindowModel::openImage()
{
    if (!appState())
        return;
    std::optional<ImageRecord> record = appState()->selectedImage();
    if (!record) {
        const auto selected = appState()->selectedImages();
        if (selected.isEmpty())
            return;
        record = selected.first();
    }
    appState()->openViewerWindow(*record);
}

}  // namespace orvalis
