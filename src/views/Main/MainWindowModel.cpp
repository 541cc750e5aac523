#include "views/Main/MainWindowModel.hpp"

#include "app/AppState.hpp"
#include "app/SectionRules.hpp"

namespace orvalis {

MainWindowModel::MainWindowModel(QObject *parent) : QObject(parent) {}

QObject *MainWindowModel::stateObject() const { return state_; }

void MainWindowModel::setStateObject(QObject *state) { setState(qobject_cast<AppState *>(state)); }

void MainWindowModel::setState(AppState *state)
{
    if (state_ == state)
        return;
    if (state_)
        disconnect(state_, nullptr, this, nullptr);
    state_ = state;
    if (state_) {
        for (auto signal : {&AppState::selectedImageChanged, &AppState::selectedImageIdsChanged,
                            &AppState::selectedImagesCacheChanged, &AppState::imagesChanged})
            connect(state_, signal, this, &MainWindowModel::selectionChanged);
        connect(state_, &AppState::currentSectionChanged, this, &MainWindowModel::sectionChanged);
        for (auto signal : {&AppState::isImportingChanged, &AppState::importProgressChanged,
                            &AppState::importPreparationProgressChanged})
            connect(state_, signal, this, &MainWindowModel::importChanged);
    }
    emit stateChanged();
    emit selectionChanged();
    emit sectionChanged();
    emit importChanged();
}

QString MainWindowModel::inspectorKind() const
{
    if (!state_)
        return QStringLiteral("none");
    switch (inspectorChoice(state_->selectedImageIds().size(), state_->selectedImage().has_value(),
                            !state_->selectedImages().isEmpty())) {
    case InspectorKind::batch:
        return QStringLiteral("batch");
    case InspectorKind::single:
        return QStringLiteral("single");
    case InspectorKind::none:
        break;
    }
    return QStringLiteral("none");
}

qint64 MainWindowModel::inspectorImageId() const
{
    if (!state_ || inspectorKind() != QStringLiteral("single"))
        return 0;
    if (state_->selectedImage())
        return state_->selectedImage()->id;
    const auto selected = state_->selectedImages();
    return selected.isEmpty() ? 0 : selected.first().id;
}

bool MainWindowModel::canOpenImage() const
{
    return state_ && (state_->selectedImage() || !state_->selectedImages().isEmpty());
}

bool MainWindowModel::canResetView() const { return state_ && !showsGalleryScreen(state_->currentSection()); }

bool MainWindowModel::showsImportProgress() const
{
    return state_ && state_->isImporting() && (state_->importPreparationProgress() || state_->importProgress());
}

int MainWindowModel::importProgressValue() const
{
    if (!state_)
        return 0;
    if (const auto &preparation = state_->importPreparationProgress())
        return preparation->current;
    if (const auto &progress = state_->importProgress())
        return progress->current;
    return 0;
}

int MainWindowModel::importProgressTotal() const
{
    if (!state_)
        return 1;
    if (const auto &preparation = state_->importPreparationProgress())
        return std::max(preparation->total, 1);
    if (const auto &progress = state_->importProgress())
        return std::max(progress->total, 1);
    return 1;
}

QString MainWindowModel::importStatusText() const
{
    if (!state_ || !state_->isImporting())
        return {};
    if (const auto &preparation = state_->importPreparationProgress())
        return QStringLiteral("Vorbereitung: %1/%2").arg(preparation->current).arg(preparation->total);
    if (const auto &progress = state_->importProgress())
        return QStringLiteral("Import: %1/%2").arg(progress->current).arg(progress->total);
    return QStringLiteral("Import läuft...");
}

void MainWindowModel::openImage()
{
    if (!state_)
        return;
    std::optional<ImageRecord> record = state_->selectedImage();
    if (!record) {
        const auto selected = state_->selectedImages();
        if (selected.isEmpty())
            return;
        record = selected.first();
    }
    state_->openViewerWindow(*record);
}

}  // namespace orvalis
