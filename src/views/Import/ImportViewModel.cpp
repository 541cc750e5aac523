/*
 * Derives the import screen's texts and numbers from the application state and passes the user's
 * actions back to it. The getters read the state on each call and fall back to neutral values when
 * there is none; only detailsExpanded_ is kept here. All properties share the changed() signal, so
 * any change in the state makes the bindings read again. Drops go through dropProgress() while
 * files are being written and through dropFinished() once, which starts the import or clears up.
 */
#include "views/Import/ImportViewModel.hpp"

#include "app/AppState.hpp"
#include "app/TemporaryImportFolder.hpp"
#include "models/MediaExtensions.hpp"
#include "support/DataPath.hpp"
#include "views/Common/ResultDetails.hpp"

#include <QAbstractItemView>
#include <QFileDialog>

#include <algorithm>
#include <cstdio>

namespace orvalis {

ImportViewModel::ImportViewModel(QObject *parent) : AppStateViewModel(parent) {}

AppStateViewModel::Connections ImportViewModel::connectAppState(AppState &state)
{
    Connections connections;
    // These signals only cause a new read. A new result goes through resultChanged() instead,
    // because it also resets whether the details are open.
    for (auto signal : {&AppState::isImportingChanged, &AppState::importProgressChanged,
                        &AppState::importPreparationProgressChanged, &AppState::importErrorMessageChanged})
        connections << connect(&state, signal, this, &ImportViewModel::changed);
    connections << connect(&state, &AppState::lastImportResultChanged, this, &ImportViewModel::resultChanged);
    return connections;
}

// Another state may bring another result, or none, so the details are decided afresh as for a new
// result.
void ImportViewModel::appStateReplaced() { resultChanged(); }

void ImportViewModel::resultChanged()
{
    // Set before the signal, so that bindings read the new value. This overrides what the user had
    // opened or closed for the previous result.
    detailsExpanded_ = resultIsWarning();
    emit changed();
}

bool ImportViewModel::isImporting() const { return appState() && appState()->isImporting(); }

QString ImportViewModel::progressTitle() const
{
    // Preparation comes before import when both are set. progressValue(), progressTotal() and
    // progressDetail() use the same order, so title, bar and text describe the same step.
    if (appState() && appState()->importPreparationProgress())
        return QStringLiteral("Bilder werden aus der Mediathek vorbereitet...");
    if (appState() && appState()->importProgress())
        return QStringLiteral("Bilder werden importiert...");
    return QStringLiteral("Bilder werden verarbeitet...");
}

bool ImportViewModel::showsProgressBar() const
{
    return appState() && (appState()->importPreparationProgress() || appState()->importProgress());
}

int ImportViewModel::progressValue() const
{
    if (!appState())
        return 0;
    if (const auto &p = appState()->importPreparationProgress())
        return p->current;
    if (const auto &p = appState()->importProgress())
        return p->current;
    return 0;
}

int ImportViewModel::progressTotal() const
{
    int total = 0;
    if (appState() && appState()->importPreparationProgress())
        total = appState()->importPreparationProgress()->total;
    else if (appState() && appState()->importProgress())
        total = appState()->importProgress()->total;
    // With no progress, or a total of 0, the bar gets 0 of 1 and so never an empty range.
    return std::max(total, 1);
}

QString ImportViewModel::progressDetail() const
{
    if (!appState())
        return {};
    const auto detail = [](int current, int total, const QString &name) {
        // The name is added after the arg() calls, so a percent sign in it stays as it is.
        return QStringLiteral("%1 von %2: ").arg(current).arg(total) + name;
    };
    if (const auto &p = appState()->importPreparationProgress())
        return detail(p->current, p->total, p->currentFilename);
    if (const auto &p = appState()->importProgress())
        return detail(p->current, p->total, p->currentFilename);
    return {};
}

bool ImportViewModel::showsCounts() const
{
    // addedText() and skippedText() rely on this check: once it is true, the state and its import
    // progress can be dereferenced.
    return appState() && !appState()->importPreparationProgress() && appState()->importProgress();
}

QString ImportViewModel::addedText() const
{
    if (!showsCounts())
        return {};
    // Unlike the skipped count, a count of 0 is shown.
    return QString::number(appState()->importProgress()->successCount) + QStringLiteral(" hinzugefügt");
}

QString ImportViewModel::skippedText() const
{
    if (!showsCounts() || appState()->importProgress()->skippedCount < 1)
        return {};
    return QString::number(appState()->importProgress()->skippedCount) + QStringLiteral(" übersprungen");
}

QString ImportViewModel::resultText() const
{
    if (!appState() || !appState()->lastImportResult())
        return {};
    return AppState::importResultSummary(*appState()->lastImportResult());
}

bool ImportViewModel::resultIsWarning() const
{
    // 0 imported and 12 skipped is a warning, 1 imported and 11 skipped is not; without a result
    // there is no warning.
    return appState() && appState()->lastImportResult() && appState()->lastImportResult()->imported == 0;
}

QString ImportViewModel::resultDetails() const
{
    if (!appState() || !appState()->lastImportResult())
        return {};
    const ImportResult &result = *appState()->lastImportResult();
    QStringList lines;
    appendResultDetails(lines, QStringLiteral("Übersprungen:"), result.skippedFiles, result.skipped);
    appendResultDetails(lines, QStringLiteral("Nicht durchsucht:"), result.unsearchedFolders, result.unsearchedCount);
    return lines.join(QLatin1Char('\n'));
}

void ImportViewModel::setDetailsExpanded(bool expanded)
{
    // Writing the present value back must not make every binding on changed() evaluate again.
    if (detailsExpanded_ == expanded)
        return;
    detailsExpanded_ = expanded;
    emit changed();
}

QString ImportViewModel::errorText() const { return appState() ? appState()->importErrorMessageText() : QString(); }

void ImportViewModel::openPhotosPicker()
{
    if (appState())
        appState()->setShowPhotosPicker(true);
}

void ImportViewModel::openFileDialog(bool chooseDirectories)
{
    QFileDialog dialog(nullptr, QString(), defaultDialogFolder());
    dialog.setWindowTitle(chooseDirectories ? QStringLiteral("Ordner auswählen") : QStringLiteral("Dateien auswählen"));
    if (chooseDirectories) {
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        // Only the dialog's own views allow several folders at once.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        // The views exist as widgets only in Qt's own dialog, so they are looked up after the
        // native one is switched off. Directory mode alone would allow just one folder.
        for (auto *view : dialog.findChildren<QAbstractItemView *>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Ordner importieren"));
    } else {
        dialog.setFileMode(QFileDialog::ExistingFiles);
        QStringList patterns;
        for (const QString &name : importableExtensions()) {
            // Both spellings are listed for dialogs that match patterns by case: jpg gives "*.jpg"
            // and "*.JPG".
            patterns << QStringLiteral("*.") + name << QStringLiteral("*.") + name.toUpper();
        }
        dialog.setNameFilter(QStringLiteral("Bilder und Videos (") + patterns.join(QLatin1Char(' ')) +
                             QLatin1Char(')'));
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Bilder importieren"));
    }
    // exec() blocks until the dialog closes; cancelling leaves the state untouched.
    if (dialog.exec() != QDialog::Accepted)
        return;
    importChosen(dialog.selectedUrls());
}

void ImportViewModel::importChosen(const QList<QUrl> &urls)
{
    QStringList shown;
    for (const QUrl &url : urls)
        shown.append(url.toString());
    // The size is cast because the width of qsizetype depends on the platform while %lld expects
    // long long. An empty list is logged too but starts no import.
    std::printf("[ImportView] Dateidialog lieferte %lld URLs: [%s]\n", static_cast<long long>(urls.size()),
                shown.join(QStringLiteral(", ")).toUtf8().constData());
    if (appState() && !urls.isEmpty())
        appState()->startUserImport(urls);
}

void ImportViewModel::showGallery()
{
    if (appState())
        appState()->setCurrentSection(AppSection::gallery);
}

void ImportViewModel::dropProgress(int current, int total, const QString &fileName)
{
    if (!appState())
        return;
    // Raised with every report, so the screen counts as importing while the dropped data is still
    // being written. The first report of one picture reads "0 von 1: Wird vorbereitet...".
    appState()->setIsImporting(true);
    appState()->setImportPreparationProgress(ImportPreparationProgress{current, total, fileName});
}

void ImportViewModel::dropFinished(const QList<QUrl> &urls, const QString &temporaryFolder)
{
    // Without a state nobody can take over the folder, so it is removed here.
    if (!appState()) {
        removeTemporaryImportFolder(temporaryFolder);
        return;
    }
    // Cleared before the import starts, because preparation progress would otherwise hide the
    // import's own title, numbers and counts.
    appState()->setImportPreparationProgress(std::nullopt);
    if (!urls.isEmpty()) {
        // The folder goes along with the URLs, since the files in it are still needed by the
        // import.
        appState()->startUserImport(urls, temporaryFolder);
        return;
    }
    if (!temporaryFolder.isEmpty())
        removeTemporaryImportFolder(temporaryFolder);
    // No import follows that could lower the flag raised by dropProgress(), so it is lowered here.
    appState()->setIsImporting(false);
    appState()->setStatusMessage(QStringLiteral("Es konnten keine Dateien übernommen werden"));
}

}  // namespace orvalis
