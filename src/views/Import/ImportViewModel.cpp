#include "views/Import/ImportViewModel.hpp"

#include "app/AppState.hpp"
#include "app/TemporaryImportFolder.hpp"
#include "models/MediaExtensions.hpp"
#include "support/DataPath.hpp"

#include <QAbstractItemView>
#include <QFileDialog>

#include <algorithm>
#include <cstdio>

namespace orvalis {

ImportViewModel::ImportViewModel(QObject *parent) : QObject(parent) {}

QObject *ImportViewModel::stateObject() const { return state_; }

void ImportViewModel::setStateObject(QObject *object)
{
    auto *state = qobject_cast<AppState *>(object);
    if (state == state_)
        return;
    if (state_)
        disconnect(state_, nullptr, this, nullptr);
    state_ = state;
    if (state_) {
        for (auto signal : {&AppState::isImportingChanged, &AppState::importProgressChanged,
                            &AppState::importPreparationProgressChanged, &AppState::lastImportResultChanged,
                            &AppState::importErrorMessageChanged})
            connect(state_, signal, this, &ImportViewModel::changed);
    }
    emit stateChanged();
    emit changed();
}

bool ImportViewModel::isImporting() const { return state_ && state_->isImporting(); }

QString ImportViewModel::progressTitle() const
{
    if (state_ && state_->importPreparationProgress())
        return QStringLiteral("Bilder werden aus der Mediathek vorbereitet...");
    if (state_ && state_->importProgress())
        return QStringLiteral("Bilder werden importiert...");
    return QStringLiteral("Bilder werden verarbeitet...");
}

bool ImportViewModel::showsProgressBar() const
{
    return state_ && (state_->importPreparationProgress() || state_->importProgress());
}

int ImportViewModel::progressValue() const
{
    if (!state_)
        return 0;
    if (const auto &p = state_->importPreparationProgress())
        return p->current;
    if (const auto &p = state_->importProgress())
        return p->current;
    return 0;
}

int ImportViewModel::progressTotal() const
{
    int total = 0;
    if (state_ && state_->importPreparationProgress())
        total = state_->importPreparationProgress()->total;
    else if (state_ && state_->importProgress())
        total = state_->importProgress()->total;
    return std::max(total, 1);
}

QString ImportViewModel::progressDetail() const
{
    if (!state_)
        return {};
    const auto detail = [](int current, int total, const QString &name) {
        return QStringLiteral("%1 von %2: ").arg(current).arg(total) + name;
    };
    if (const auto &p = state_->importPreparationProgress())
        return detail(p->current, p->total, p->currentFilename);
    if (const auto &p = state_->importProgress())
        return detail(p->current, p->total, p->currentFilename);
    return {};
}

bool ImportViewModel::showsCounts() const
{
    return state_ && !state_->importPreparationProgress() && state_->importProgress();
}

QString ImportViewModel::addedText() const
{
    if (!showsCounts())
        return {};
    return QString::number(state_->importProgress()->successCount) + QStringLiteral(" hinzugefügt");
}

QString ImportViewModel::skippedText() const
{
    if (!showsCounts() || state_->importProgress()->skippedCount < 1)
        return {};
    return QString::number(state_->importProgress()->skippedCount) + QStringLiteral(" übersprungen");
}

QString ImportViewModel::resultText() const
{
    if (!state_ || !state_->lastImportResult())
        return {};
    const ImportResult &result = *state_->lastImportResult();
    QString text = QString::number(result.imported) + QStringLiteral(" Bilder erfolgreich importiert");
    if (result.skipped >= 1)
        text += QStringLiteral(" (%1 übersprungen)").arg(result.skipped);
    return text;
}

QString ImportViewModel::errorText() const { return state_ ? state_->importErrorMessageText() : QString(); }

void ImportViewModel::openPhotosPicker()
{
    if (state_)
        state_->setShowPhotosPicker(true);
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
        for (auto *view : dialog.findChildren<QAbstractItemView *>())
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Ordner importieren"));
    } else {
        dialog.setFileMode(QFileDialog::ExistingFiles);
        QStringList patterns;
        for (const QString &name : importableExtensions()) {
            patterns << QStringLiteral("*.") + name << QStringLiteral("*.") + name.toUpper();
        }
        dialog.setNameFilter(QStringLiteral("Bilder und Videos (") + patterns.join(QLatin1Char(' ')) +
                             QLatin1Char(')'));
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Bilder importieren"));
    }
    if (dialog.exec() != QDialog::Accepted)
        return;
    importChosen(dialog.selectedUrls());
}

void ImportViewModel::importChosen(const QList<QUrl> &urls)
{
    QStringList shown;
    for (const QUrl &url : urls)
        shown.append(url.toString());
    std::printf("[ImportView] Dateidialog lieferte %lld URLs: [%s]\n", static_cast<long long>(urls.size()),
                shown.join(QStringLiteral(", ")).toUtf8().constData());
    if (state_ && !urls.isEmpty())
        state_->startUserImport(urls);
}

void ImportViewModel::showGallery()
{
    if (state_)
        state_->setCurrentSection(AppSection::gallery);
}

void ImportViewModel::dropProgress(int current, int total, const QString &fileName)
{
    if (!state_)
        return;
    state_->setIsImporting(true);
    state_->setImportPreparationProgress(ImportPreparationProgress{current, total, fileName});
}

void ImportViewModel::dropFinished(const QList<QUrl> &urls, const QString &temporaryFolder)
{
    if (!state_) {
        removeTemporaryImportFolder(temporaryFolder);
        return;
    }
    state_->setImportPreparationProgress(std::nullopt);
    if (!urls.isEmpty()) {
        state_->startUserImport(urls, temporaryFolder);
        return;
    }
    if (!temporaryFolder.isEmpty())
        removeTemporaryImportFolder(temporaryFolder);
    state_->setIsImporting(false);
    state_->setStatusMessage(QStringLiteral("Es konnten keine Dateien übernommen werden"));
}

}  // namespace orvalis
