#pragma once

// The comparison sheet's state: the two records side by side, their decoded images, the shared
// zoom and pan, and the favourite, rating and keep-best actions through AppState. The records
// are read again from the library after each change, so a second click acts on fresh values.

#include "app/AppState.hpp"
#include "models/ImageRecord.hpp"
#include "views/Common/AppStateViewModel.hpp"
#include "views/Comparison/ComparisonRules.hpp"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class ComparisonViewerModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasContent READ hasContent NOTIFY recordsChanged)
    Q_PROPERTY(qint64 idA READ idA NOTIFY recordsChanged)
    Q_PROPERTY(qint64 idB READ idB NOTIFY recordsChanged)
    Q_PROPERTY(QString titleA READ titleA NOTIFY recordsChanged)
    Q_PROPERTY(QString titleB READ titleB NOTIFY recordsChanged)
    Q_PROPERTY(bool favoriteA READ favoriteA NOTIFY recordsChanged)
    Q_PROPERTY(bool favoriteB READ favoriteB NOTIFY recordsChanged)
    Q_PROPERTY(int ratingA READ ratingA NOTIFY recordsChanged)
    Q_PROPERTY(int ratingB READ ratingB NOTIFY recordsChanged)
    Q_PROPERTY(QString resolutionA READ resolutionA NOTIFY recordsChanged)
    Q_PROPERTY(QString resolutionB READ resolutionB NOTIFY recordsChanged)
    Q_PROPERTY(QString dateA READ dateA NOTIFY recordsChanged)
    Q_PROPERTY(QString dateB READ dateB NOTIFY recordsChanged)
    Q_PROPERTY(QString photographerA READ photographerA NOTIFY recordsChanged)
    Q_PROPERTY(QString photographerB READ photographerB NOTIFY recordsChanged)
    // 0 neither, 1 image A, 2 image B has the higher resolution.
    Q_PROPERTY(int winner READ winner NOTIFY recordsChanged)
    Q_PROPERTY(QString keepBestLabel READ keepBestLabel NOTIFY recordsChanged)
    Q_PROPERTY(QImage imageA READ imageA NOTIFY imagesChanged)
    Q_PROPERTY(QImage imageB READ imageB NOTIFY imagesChanged)
    Q_PROPERTY(bool hasImageA READ hasImageA NOTIFY imagesChanged)
    Q_PROPERTY(bool hasImageB READ hasImageB NOTIFY imagesChanged)
    Q_PROPERTY(bool isLoadingA READ isLoadingA NOTIFY imagesChanged)
    Q_PROPERTY(bool isLoadingB READ isLoadingB NOTIFY imagesChanged)
    Q_PROPERTY(double zoomScale READ zoomScale NOTIFY zoomChanged)
    Q_PROPERTY(QString zoomText READ zoomText NOTIFY zoomChanged)
    Q_PROPERTY(double offsetX READ offsetX NOTIFY zoomChanged)
    Q_PROPERTY(double offsetY READ offsetY NOTIFY zoomChanged)
    Q_PROPERTY(bool syncZoom READ syncZoom WRITE setSyncZoom NOTIFY syncZoomChanged)

public:
    explicit ComparisonViewerModel(QObject *parent = nullptr);

    // Shows the two records and starts decoding their files; zoom and pan start afresh.
    void setRecords(const ImageRecord &a, const ImageRecord &b);
    // The first two selected records of the state; false (and no content) with fewer than two.
    Q_INVOKABLE bool showSelection();

    const std::optional<ImageRecord> &recordA() const { return a_; }
    const std::optional<ImageRecord> &recordB() const { return b_; }
    bool hasContent() const { return a_ && b_; }
    qint64 idA() const { return a_ ? a_->id : -1; }
    qint64 idB() const { return b_ ? b_->id : -1; }
    QString titleA() const { return a_ ? a_->displayTitle() : QString(); }
    QString titleB() const { return b_ ? b_->displayTitle() : QString(); }
    bool favoriteA() const { return a_ && a_->isFavorite; }
    bool favoriteB() const { return b_ && b_->isFavorite; }
    int ratingA() const { return a_ ? a_->rating : 0; }
    int ratingB() const { return b_ ? b_->rating : 0; }
    QString resolutionA() const;
    QString resolutionB() const;
    QString dateA() const { return a_ ? a_->date.value_or(QString()) : QString(); }
    QString dateB() const { return b_ ? b_->date.value_or(QString()) : QString(); }
    QString photographerA() const { return a_ ? a_->photographer.value_or(QString()) : QString(); }
    QString photographerB() const { return b_ ? b_->photographer.value_or(QString()) : QString(); }
    int winner() const;
    QString keepBestLabel() const;
    QImage imageA() const { return imageA_; }
    QImage imageB() const { return imageB_; }
    bool hasImageA() const { return !imageA_.isNull(); }
    bool hasImageB() const { return !imageB_.isNull(); }
    bool isLoadingA() const { return isLoading_; }
    bool isLoadingB() const { return isLoading_; }
    double zoomScale() const { return zoomScale_; }
    QString zoomText() const { return ComparisonRules::zoomText(zoomScale_); }
    double offsetX() const { return panX_ + dragX_; }
    double offsetY() const { return panY_ + dragY_; }
    bool syncZoom() const { return syncZoom_; }
    void setSyncZoom(bool value);

    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    Q_INVOKABLE void resetZoom();
    // Translation since the drag began; pans only while zoomed in.
    Q_INVOKABLE void dragChanged(double dx, double dy);
    Q_INVOKABLE void dragEnded(double dx, double dy);

    // side 0 is image A, 1 image B.
    Q_INVOKABLE void toggleFavorite(int side);
    Q_INVOKABLE void tapStar(int side, int star);
    // Deletes the lower-resolution image, then asks to close.
    Q_INVOKABLE void keepBest();
    Q_INVOKABLE void keepBoth();

    QCoro::Task<> toggleFavoriteTask(int side);
    QCoro::Task<> tapStarTask(int side, int star);
    QCoro::Task<> keepBestTask();

signals:
    void recordsChanged();
    void imagesChanged();
    void zoomChanged();
    void syncZoomChanged();
    void dismissRequested();

private:
    std::optional<ImageRecord> *side(int index);
    QCoro::Task<> refreshRecords();
    void loadImages();
    void setZoom(double scale, double panX, double panY, double dragX, double dragY);

    std::optional<ImageRecord> a_;
    std::optional<ImageRecord> b_;
    QImage imageA_;
    QImage imageB_;
    bool isLoading_ = true;
    int loadGeneration_ = 0;
    double zoomScale_ = 1.0;
    double panX_ = 0;
    double panY_ = 0;
    double dragX_ = 0;
    double dragY_ = 0;
    bool syncZoom_ = true;
};

}  // namespace orvalis
