/*
 * Holds the choices of an image export (format, scaling, watermark, scope and target folder) and
 * runs the export from them. The constructor chains the change signals, so a new scope, folder or
 * running state recomputes whether the export may start and the hint that says why not. The images
 * to export are not stored: targetImages() derives them from the AppState at each call.
 * performExport() freezes all choices into one ExportRequest and awaits runExport(). Progress
 * comes back through queued calls, and the final numbers and the message are set after the run.
 */
#include "views/Export/ExportSheetViewModel.hpp"

#include "app/AppState.hpp"
#include "support/DataPath.hpp"
#include "views/Common/ResultDetails.hpp"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace orvalis {

// The one source for the values, the labels and the index: their positions agree because all of
// them walk this list. It is built at the first call and lives on, so the returned reference stays
// valid.
const QList<ExportSheetViewModel::ScalePreset> &ExportSheetViewModel::scalePresets()
{
    static const QList<ScalePreset> presets{
        {1080, QStringLiteral("1080 px (HD Standard)")},
        {1920, QStringLiteral("1920 px (Full HD Web)")},
        {2560, QStringLiteral("2560 px (2K QHD)")},
        {3840, QStringLiteral("3840 px (4K Ultra HD)")},
    };
    return presets;
}

ExportSheetViewModel::ExportSheetViewModel(QObject *parent) : AppStateViewModel(parent)
{
    // The progress text holds both the count and the number of targets, so either change must
    // announce it.
    connect(this, &ExportSheetViewModel::exportedCountChanged, this, &ExportSheetViewModel::progressTextChanged);
    connect(this, &ExportSheetViewModel::targetsChanged, this, &ExportSheetViewModel::progressTextChanged);
    connect(this, &ExportSheetViewModel::targetsChanged, this, &ExportSheetViewModel::refreshCanStart);
    connect(this, &ExportSheetViewModel::targetFolderChanged, this, &ExportSheetViewModel::refreshCanStart);
    connect(this, &ExportSheetViewModel::isExportingChanged, this, &ExportSheetViewModel::refreshCanStart);
    // Signal to signal: a change of scope counts as a change of targets and so reaches the
    // progress text and refreshCanStart() through the connections above.
    connect(this, &ExportSheetViewModel::exportSelectedOnlyChanged, this, &ExportSheetViewModel::targetsChanged);
}

AppStateViewModel::Connections ExportSheetViewModel::connectAppState(AppState &state)
{
    return {
        connect(&state, &AppState::imagesChanged, this, &ExportSheetViewModel::targetsChanged),
        connect(&state, &AppState::selectedImageIdsChanged, this, &ExportSheetViewModel::targetsChanged),
    };
}

void ExportSheetViewModel::appStateReplaced()
{
    // A new state presets the scope: with a selection only the selected images are exported,
    // without one all of them. This replaces an earlier choice of the user.
    const bool selectedOnly = appState() && !appState()->selectedImageIds().isEmpty();
    if (exportSelectedOnly_ != selectedOnly) {
        exportSelectedOnly_ = selectedOnly;
        emit exportSelectedOnlyChanged();
    }
    // Needed even when the scope stays the same, because the images behind it belong to another
    // state.
    emit targetsChanged();
}

// Follows the order of allCases, as do the icons and selectedFormatIndex(), so one index fits all
// three.
QStringList ExportSheetViewModel::formatTitles() const
{
    QStringList titles;
    for (ExportFormat format : ExportFormats::allCases)
        titles << ExportFormats::rawValue(format);
    return titles;
}

QStringList ExportSheetViewModel::formatIcons() const
{
    QStringList icons;
    for (ExportFormat format : ExportFormats::allCases)
        icons << ExportFormats::icon(format);
    return icons;
}

void ExportSheetViewModel::setSelectedFormat(ExportFormat format)
{
    if (selectedFormat_ == format)
        return;
    selectedFormat_ = format;
    emit selectedFormatChanged();
}

int ExportSheetViewModel::selectedFormatIndex() const
{
    const auto &cases = ExportFormats::allCases;
    return static_cast<int>(std::find(cases.begin(), cases.end(), selectedFormat_) - cases.begin());
}

void ExportSheetViewModel::setSelectedFormatIndex(int index)
{
    // An index outside the list, such as -1 for no choice, is ignored and the format stays.
    if (index >= 0 && index < static_cast<int>(ExportFormats::allCases.size()))
        setSelectedFormat(ExportFormats::allCases[index]);
}

void ExportSheetViewModel::setEnableScaling(bool value)
{
    if (enableScaling_ == value)
        return;
    enableScaling_ = value;
    emit enableScalingChanged();
}

QVariantList ExportSheetViewModel::scalePresetValues() const
{
    QVariantList values;
    for (const ScalePreset &preset : scalePresets())
        values << QVariant::fromValue(preset.pixels);
    return values;
}

QStringList ExportSheetViewModel::scalePresetLabels() const
{
    QStringList labels;
    for (const ScalePreset &preset : scalePresets())
        labels << preset.label;
    return labels;
}

void ExportSheetViewModel::setSelectedScalePreset(qint64 pixels)
{
    const auto &presets = scalePresets();
    // Only widths from the preset list are accepted: 1920 is taken, 2000 is ignored. Each value
    // set here can therefore be found again by selectedScalePresetIndex().
    const bool known =
        std::any_of(presets.begin(), presets.end(), [&](const ScalePreset &p) { return p.pixels == pixels; });
    if (!known || selectedScalePreset_ == pixels)
        return;
    selectedScalePreset_ = pixels;
    emit selectedScalePresetChanged();
}

int ExportSheetViewModel::selectedScalePresetIndex() const
{
    const auto &presets = scalePresets();
    for (int i = 0; i < presets.size(); ++i) {
        if (presets[i].pixels == selectedScalePreset_)
            return i;
    }
    // No preset has the held value; -1 marks no entry as chosen.
    return -1;
}

void ExportSheetViewModel::setSelectedScalePresetIndex(int index)
{
    if (index >= 0 && index < scalePresets().size())
        setSelectedScalePreset(scalePresets()[index].pixels);
}

void ExportSheetViewModel::setEnableWatermark(bool value)
{
    if (enableWatermark_ == value)
        return;
    enableWatermark_ = value;
    emit enableWatermarkChanged();
}

void ExportSheetViewModel::setWatermarkText(const QString &text)
{
    if (watermarkText_ == text)
        return;
    watermarkText_ = text;
    emit watermarkTextChanged();
}

QStringList ExportSheetViewModel::watermarkPositionTitles() const
{
    QStringList titles;
    for (WatermarkPosition position : WatermarkPositions::allCases)
        titles << WatermarkPositions::rawValue(position);
    return titles;
}

int ExportSheetViewModel::watermarkPositionIndex() const
{
    const auto &cases = WatermarkPositions::allCases;
    return static_cast<int>(std::find(cases.begin(), cases.end(), watermarkPosition_) - cases.begin());
}

void ExportSheetViewModel::setWatermarkPositionIndex(int index)
{
    if (index < 0 || index >= static_cast<int>(WatermarkPositions::allCases.size()))
        return;
    const WatermarkPosition position = WatermarkPositions::allCases[index];
    if (watermarkPosition_ == position)
        return;
    watermarkPosition_ = position;
    emit watermarkPositionChanged();
}

void ExportSheetViewModel::setWatermarkOpacity(double value)
{
    // NaN would slip through clamp and, never being equal to itself, would emit a change at each
    // call.
    if (!std::isfinite(value))
        return;
    // The lower bound keeps the watermark visible: 0 becomes 0.1.
    value = std::clamp(value, 0.1, 1.0);
    if (watermarkOpacity_ == value)
        return;
    watermarkOpacity_ = value;
    emit watermarkOpacityChanged();
}

QString ExportSheetViewModel::opacityText() const
{
    // Cut, not rounded: an opacity of 0.456 reads 45%.
    return QStringLiteral("Deckkraft: ") + QString::number(static_cast<int>(std::trunc(watermarkOpacity_ * 100))) +
           QStringLiteral("%");
}

void ExportSheetViewModel::setExportSelectedOnly(bool value)
{
    if (exportSelectedOnly_ == value)
        return;
    exportSelectedOnly_ = value;
    emit exportSelectedOnlyChanged();
}

int ExportSheetViewModel::selectedCount() const { return appState() ? appState()->selectedCount() : 0; }

QList<ImageRecord> ExportSheetViewModel::targetImages() const
{
    if (!appState())
        return {};
    const QSet<int64_t> &selection = appState()->selectedImageIds();
    // With the scope on "selected only" but nothing selected, all images are taken. Clearing the
    // selection thus widens the export instead of emptying it.
    if (!exportSelectedOnly_ || selection.isEmpty())
        return appState()->images();
    QList<ImageRecord> targets;
    // Walks the images, not the selection, so the targets keep the order of the list. With images
    // 1, 2, 3 and a selection of 3, 1, 8 the result is 1, 3; the 8 is left out because images()
    // does not hold it.
    for (const ImageRecord &record : appState()->images()) {
        if (selection.contains(record.id))
            targets.append(record);
    }
    return targets;
}

QString ExportSheetViewModel::scopeText() const
{
    return QStringLiteral("Nur ausgewählte Bilder exportieren (") + QString::number(selectedCount()) +
           QStringLiteral(" ausgewählt)");
}

QString ExportSheetViewModel::targetCountText() const
{
    return QString::number(targetCount()) + QStringLiteral(" Bilder werden exportiert.");
}

QUrl ExportSheetViewModel::dialogFolder() const
{
    // The folder can have been removed since it was chosen, so it is tested at each call before
    // the dialog opens there.
    if (!targetFolder_.isEmpty() && QFileInfo(targetFolder_).isDir())
        return QUrl::fromLocalFile(targetFolder_);
    return QUrl::fromLocalFile(defaultDialogFolder());
}

void ExportSheetViewModel::setTargetFolder(const QString &path)
{
    if (targetFolder_ == path)
        return;
    targetFolder_ = path;
    emit targetFolderChanged();
}

void ExportSheetViewModel::chooseFolder(const QUrl &url)
{
    // A URL that is not a local file yields an empty path, which leaves the earlier folder in
    // place.
    const QString path = url.isLocalFile() ? url.toLocalFile() : QString();
    if (!path.isEmpty())
        setTargetFolder(path);
}

QString ExportSheetViewModel::progressText() const
{
    return QString::number(exportedCount_) + QStringLiteral(" von ") + QString::number(targetCount()) +
           QStringLiteral(" verarbeitet…");
}

bool ExportSheetViewModel::canStartExport() const
{
    // The cheap tests first; the targets are filtered only when both pass.
    return !targetFolder_.isEmpty() && !isExporting_ && targetCount() > 0;
}

// Gives the first reason that blocks the start, in the order a user can resolve them. It is empty
// when the export can start and also while one runs, when there is nothing for the user to do.
QString ExportSheetViewModel::startHint() const
{
    if (isExporting_)
        return QString();
    if (targetFolder_.isEmpty())
        return QStringLiteral("Bitte zuerst einen Zielordner wählen.");
    if (targetCount() == 0)
        return QStringLiteral("Keine Bilder zum Exportieren.");
    return QString();
}

void ExportSheetViewModel::refreshCanStart()
{
    const bool value = canStartExport();
    const QString hint = startHint();
    // Both values are compared because the hint can change while the answer stays no: after a
    // folder is chosen with no images to export, only the reason differs.
    if (canStartExport_ == value && startHint_ == hint)
        return;
    canStartExport_ = value;
    startHint_ = hint;
    emit canStartExportChanged();
}

void ExportSheetViewModel::setIsExporting(bool value)
{
    if (isExporting_ == value)
        return;
    isExporting_ = value;
    emit isExportingChanged();
}

void ExportSheetViewModel::setProgress(int64_t done, int64_t total)
{
    // A total of 0 gives 0.0 and avoids the division; 3 of 12 gives 0.25. The count and the
    // fraction are signalled separately, each only if it changed.
    const double progress = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
    if (exportedCount_ != done) {
        exportedCount_ = done;
        emit exportedCountChanged();
    }
    if (exportProgress_ != progress) {
        exportProgress_ = progress;
        emit exportProgressChanged();
    }
}

void ExportSheetViewModel::setResult(const std::optional<ExportResult> &result)
{
    // Without a result the message is cleared and the state falls back to success, which removes
    // the outcome of an earlier run.
    const std::optional<QString> message = result ? std::optional(result->resultMessage) : std::nullopt;
    const bool success = !result || result->success;
    QStringList lines;
    // A list that could not be written names no records.
    if (result && !result->failures.isEmpty())
        appendResultDetails(lines, QStringLiteral("Fehlgeschlagen:"), result->failures, result->failed);
    const QString details = lines.join(QLatin1Char('\n'));
    // The details open by themselves only if every image failed: 3 of 3 opens them, 1 of 3 leaves
    // them closed. This comes before the comparison below so that a repeated, equal result still
    // resets what the user folded or unfolded.
    setDetailsExpanded(result && !result->failures.isEmpty() && result->failed == result->total);
    if (resultMessage_ == message && resultIsSuccess_ == success && resultDetails_ == details)
        return;
    resultMessage_ = message;
    resultIsSuccess_ = success;
    resultDetails_ = details;
    emit resultMessageChanged();
}

void ExportSheetViewModel::setDetailsExpanded(bool expanded)
{
    if (detailsExpanded_ == expanded)
        return;
    detailsExpanded_ = expanded;
    emit detailsExpandedChanged();
}

// A snapshot of all choices: what the user changes during the run does not reach the export. The
// data directory is empty when there is no state.
ExportRequest ExportSheetViewModel::makeRequest(const QString &folder) const
{
    ExportRequest request;
    request.targets = targetImages();
    request.dataDirectory = appState() ? appState()->settings().dataDirectoryPath : QString();
    request.targetFolder = folder;
    request.format = selectedFormat_;
    request.enableScaling = enableScaling_;
    request.scalePreset = selectedScalePreset_;
    request.enableWatermark = enableWatermark_;
    request.watermarkText = watermarkText_;
    request.watermarkPosition = watermarkPosition_;
    request.watermarkOpacity = watermarkOpacity_;
    return request;
}

void ExportSheetViewModel::startExport()
{
    // Computed afresh instead of reading canStartExport_, so the start depends on the current
    // images and folder.
    if (!canStartExport())
        return;
    performExport(targetFolder_);
}

QCoro::Task<> ExportSheetViewModel::performExport(QString folder)
{
    if (!appState())
        co_return;
    // From here on canStartExport() is false, so startExport() cannot begin a second run before
    // this one ends.
    setIsExporting(true);
    setProgress(0, 0);
    setResult(std::nullopt);
    // Lives in the coroutine's frame and so outlasts the whole run, even while this function is
    // suspended.
    const ExportRequest request = makeRequest(folder);

    // Nothing of this object is touched after the run unless it still exists.
    const QPointer<ExportSheetViewModel> self(this);
    const QPointer<AppState> state(appState());
    auto progress = [self](int64_t done, int64_t total) {
        // The call is posted to the application object, which outlives the sheet, and self is
        // tested only when the call is carried out on that object's thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, total] {
                if (self)
                    self->setProgress(done, total);
            },
            Qt::QueuedConnection);
    };
    auto running = runExport(*appState(), request, progress);
    const ExportResult result = co_await std::move(running);

    // Comes before the test of self: the outcome reaches the status line even if the sheet was
    // closed during the run.
    if (state)
        state->setStatusMessage(result.statusMessage);
    if (!self)
        co_return;
    setIsExporting(false);
    // With nothing processed, the count last reported stays.
    if (result.processed > 0)
        setProgress(result.processed, result.total);
    // The bar ends full for every finished run, also for one that stopped early: 3 of 5 sets 0.6
    // above and 1.0 here. It must follow setProgress(), which would otherwise put the fraction
    // back.
    if (exportProgress_ != 1.0) {
        exportProgress_ = 1.0;
        emit exportProgressChanged();
    }
    setResult(result);
}

}  // namespace orvalis
