#pragma once

// The export sheet's state: format, scope, image adjustments, target folder, and the run with
// its progress and result. One instance per presentation of the sheet; every presentation
// starts from the defaults. The run works on a worker thread; its progress and result come back
// to the main thread and are dropped when the sheet has gone (the status line still gets the
// result).

#include "app/AppState.hpp"
#include "app/export/ExportRun.hpp"
#include "models/ImageRecord.hpp"
#include "views/Common/AppStateViewModel.hpp"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class ExportSheetViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QStringList formatTitles READ formatTitles CONSTANT)
    Q_PROPERTY(QStringList formatIcons READ formatIcons CONSTANT)
    Q_PROPERTY(
        int selectedFormatIndex READ selectedFormatIndex WRITE setSelectedFormatIndex NOTIFY selectedFormatChanged)
    Q_PROPERTY(bool showsImageAdjustments READ showsImageAdjustments NOTIFY selectedFormatChanged)

    Q_PROPERTY(bool enableScaling READ enableScaling WRITE setEnableScaling NOTIFY enableScalingChanged)
    Q_PROPERTY(QVariantList scalePresetValues READ scalePresetValues CONSTANT)
    Q_PROPERTY(QStringList scalePresetLabels READ scalePresetLabels CONSTANT)
    Q_PROPERTY(qint64 selectedScalePreset READ selectedScalePreset WRITE setSelectedScalePreset NOTIFY
                   selectedScalePresetChanged)
    Q_PROPERTY(int selectedScalePresetIndex READ selectedScalePresetIndex WRITE setSelectedScalePresetIndex NOTIFY
                   selectedScalePresetChanged)

    Q_PROPERTY(bool enableWatermark READ enableWatermark WRITE setEnableWatermark NOTIFY enableWatermarkChanged)
    Q_PROPERTY(QString watermarkText READ watermarkText WRITE setWatermarkText NOTIFY watermarkTextChanged)
    Q_PROPERTY(QStringList watermarkPositionTitles READ watermarkPositionTitles CONSTANT)
    Q_PROPERTY(int watermarkPositionIndex READ watermarkPositionIndex WRITE setWatermarkPositionIndex NOTIFY
                   watermarkPositionChanged)
    Q_PROPERTY(double watermarkOpacity READ watermarkOpacity WRITE setWatermarkOpacity NOTIFY watermarkOpacityChanged)
    Q_PROPERTY(QString opacityText READ opacityText NOTIFY watermarkOpacityChanged)

    Q_PROPERTY(
        bool exportSelectedOnly READ exportSelectedOnly WRITE setExportSelectedOnly NOTIFY exportSelectedOnlyChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY targetsChanged)
    Q_PROPERTY(int targetCount READ targetCount NOTIFY targetsChanged)
    Q_PROPERTY(QString scopeText READ scopeText NOTIFY targetsChanged)
    Q_PROPERTY(QString targetCountText READ targetCountText NOTIFY targetsChanged)

    Q_PROPERTY(QString targetFolder READ targetFolder WRITE setTargetFolder NOTIFY targetFolderChanged)
    // Where the folder dialog opens: the chosen folder, else the pictures or home folder.
    Q_PROPERTY(QUrl dialogFolder READ dialogFolder NOTIFY targetFolderChanged)

    Q_PROPERTY(bool isExporting READ isExporting NOTIFY isExportingChanged)
    Q_PROPERTY(double exportProgress READ exportProgress NOTIFY exportProgressChanged)
    Q_PROPERTY(qint64 exportedCount READ exportedCount NOTIFY exportedCountChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressTextChanged)
    Q_PROPERTY(QString resultMessage READ resultMessageText NOTIFY resultMessageChanged)
    Q_PROPERTY(bool hasResult READ hasResult NOTIFY resultMessageChanged)
    Q_PROPERTY(bool resultIsSuccess READ resultIsSuccess NOTIFY resultMessageChanged)
    Q_PROPERTY(QString resultDetails READ resultDetails NOTIFY resultMessageChanged)
    Q_PROPERTY(bool detailsExpanded READ detailsExpanded WRITE setDetailsExpanded NOTIFY detailsExpandedChanged)

    Q_PROPERTY(bool canStartExport READ canStartExport NOTIFY canStartExportChanged)
    Q_PROPERTY(QString startHint READ startHint NOTIFY canStartExportChanged)

public:
    struct ScalePreset {
        int64_t pixels;
        QString label;
    };
    static const QList<ScalePreset> &scalePresets();

    explicit ExportSheetViewModel(QObject *parent = nullptr);

    QStringList formatTitles() const;
    QStringList formatIcons() const;
    ExportFormat selectedFormat() const { return selectedFormat_; }
    void setSelectedFormat(ExportFormat format);
    int selectedFormatIndex() const;
    void setSelectedFormatIndex(int index);
    bool showsImageAdjustments() const { return ExportFormats::adjustsImages(selectedFormat_); }

    bool enableScaling() const { return enableScaling_; }
    void setEnableScaling(bool value);
    QVariantList scalePresetValues() const;
    QStringList scalePresetLabels() const;
    qint64 selectedScalePreset() const { return selectedScalePreset_; }
    void setSelectedScalePreset(qint64 pixels);
    int selectedScalePresetIndex() const;
    void setSelectedScalePresetIndex(int index);

    bool enableWatermark() const { return enableWatermark_; }
    void setEnableWatermark(bool value);
    const QString &watermarkText() const { return watermarkText_; }
    void setWatermarkText(const QString &text);
    QStringList watermarkPositionTitles() const;
    WatermarkPosition watermarkPosition() const { return watermarkPosition_; }
    int watermarkPositionIndex() const;
    void setWatermarkPositionIndex(int index);
    double watermarkOpacity() const { return watermarkOpacity_; }
    // Kept within 0.1 to 1.0.
    void setWatermarkOpacity(double value);
    QString opacityText() const;

    bool exportSelectedOnly() const { return exportSelectedOnly_; }
    void setExportSelectedOnly(bool value);
    int selectedCount() const;
    // The records a run started now would export: the loaded records, limited to the selected
    // ones while the scope says so and a selection exists; in gallery order.
    QList<ImageRecord> targetImages() const;
    int targetCount() const { return static_cast<int>(targetImages().size()); }
    QString scopeText() const;
    QString targetCountText() const;

    const QString &targetFolder() const { return targetFolder_; }
    QUrl dialogFolder() const;
    void setTargetFolder(const QString &path);
    // Takes a folder chosen in the folder dialog; an empty URL changes nothing.
    Q_INVOKABLE void chooseFolder(const QUrl &url);

    bool isExporting() const { return isExporting_; }
    double exportProgress() const { return exportProgress_; }
    qint64 exportedCount() const { return exportedCount_; }
    QString progressText() const;
    const std::optional<QString> &resultMessage() const { return resultMessage_; }
    QString resultMessageText() const { return resultMessage_.value_or(QString()); }
    bool hasResult() const { return resultMessage_.has_value(); }
    bool resultIsSuccess() const { return resultIsSuccess_; }
    // The failed records, one per line with the reason, at most ExportResult::detailLimit, then
    // "… und N weitere"; empty when none failed.
    const QString &resultDetails() const { return resultDetails_; }
    // Whether the details show; each new result opens them when it exported nothing.
    bool detailsExpanded() const { return detailsExpanded_; }
    void setDetailsExpanded(bool expanded);

    bool canStartExport() const;
    // Why the export cannot start, or "" when it can (or while it runs).
    QString startHint() const;

    // The export button and the Return key: starts a run into the chosen folder when one may.
    Q_INVOKABLE void startExport();
    // Runs the export into the folder; completes when the run has ended.
    QCoro::Task<> performExport(QString folder);

signals:
    void selectedFormatChanged();
    void enableScalingChanged();
    void selectedScalePresetChanged();
    void enableWatermarkChanged();
    void watermarkTextChanged();
    void watermarkPositionChanged();
    void watermarkOpacityChanged();
    void exportSelectedOnlyChanged();
    void targetsChanged();
    void targetFolderChanged();
    void isExportingChanged();
    void exportProgressChanged();
    void exportedCountChanged();
    void progressTextChanged();
    void resultMessageChanged();
    void detailsExpandedChanged();
    void canStartExportChanged();

protected:
    Connections connectAppState(AppState &state) override;
    // The sheet sets the state once; the scope starts limited to the selection when one exists.
    void appStateReplaced() override;

private:
    ExportRequest makeRequest(const QString &folder) const;
    void setIsExporting(bool value);
    void setProgress(int64_t done, int64_t total);
    // The last run's result; none while a run goes.
    void setResult(const std::optional<ExportResult> &result);
    void refreshCanStart();

    ExportFormat selectedFormat_ = ExportFormat::original;
    bool exportSelectedOnly_ = false;
    bool isExporting_ = false;
    double exportProgress_ = 0;
    qint64 exportedCount_ = 0;
    QString targetFolder_;
    std::optional<QString> resultMessage_;
    bool resultIsSuccess_ = true;
    QString resultDetails_;
    bool detailsExpanded_ = false;
    bool enableScaling_ = false;
    qint64 selectedScalePreset_ = 1920;
    bool enableWatermark_ = false;
    QString watermarkText_ = QStringLiteral("© Orvalis");
    WatermarkPosition watermarkPosition_ = WatermarkPosition::bottomTrailing;
    double watermarkOpacity_ = 0.6;
    bool canStartExport_ = false;
    QString startHint_;
};

}  // namespace orvalis
