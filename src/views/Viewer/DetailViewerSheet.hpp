#pragma once

// The state behind the viewer window: the item shown, its decoded picture, zoom, the quarter
// turns with their deferred save, Live Text flags and stepping through a list of items.
//
// Main thread only. The picture is decoded off the main thread and applied only while the load
// generation it was started under is current. While a new item decodes, its stored thumbnail
// stands in for it. A picture is decoded no larger than the view draws it (at least as large as
// the text recognition reads it); once the view magnifies it beyond that, a sharper copy for the
// whole zoom range is decoded and takes its place. Saves of turns go through AppState, which runs the
// rotations of one item one after another for every viewer; a save outlives its viewer.

#include "models/ImageRecord.hpp"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace orvalis {

class AppState;

class DetailViewerSheet : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Built by the viewer window manager")

    Q_PROPERTY(qint64 currentImageId READ currentImageId NOTIFY currentImageChanged)
    Q_PROPERTY(QString title READ title NOTIFY currentImageChanged)
    Q_PROPERTY(QString dateText READ dateText NOTIFY currentImageChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY currentImageChanged)
    Q_PROPERTY(QString filename READ filename NOTIFY currentImageChanged)
    Q_PROPERTY(bool isVideo READ isVideo NOTIFY currentImageChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QImage fullImage READ fullImage NOTIFY fullImageChanged)
    Q_PROPERTY(QImage picture READ picture NOTIFY pictureChanged)
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY pictureChanged)
    Q_PROPERTY(bool hasPicture READ hasPicture NOTIFY pictureChanged)
    Q_PROPERTY(int displayQuarters READ displayQuarters NOTIFY displayQuartersChanged)
    Q_PROPERTY(QUrl videoSource READ videoSource NOTIFY videoSourceChanged)
    Q_PROPERTY(double zoomScale READ zoomScale WRITE setZoomScale NOTIFY zoomScaleChanged)
    Q_PROPERTY(QString zoomText READ zoomText NOTIFY zoomScaleChanged)
    Q_PROPERTY(int rotationQuarters READ rotationQuarters NOTIFY rotationChanged)
    Q_PROPERTY(int savedQuarters READ savedQuarters NOTIFY rotationChanged)
    Q_PROPERTY(int loadedQuarters READ loadedQuarters NOTIFY rotationChanged)
    Q_PROPERTY(int pendingQuarters READ pendingQuarters NOTIFY rotationChanged)
    Q_PROPERTY(bool isSavingRotation READ isSavingRotation NOTIFY isSavingRotationChanged)
    Q_PROPERTY(bool isLiveTextEnabled READ isLiveTextEnabled WRITE setLiveTextEnabled NOTIFY liveTextChanged)
    Q_PROPERTY(bool highlightAllText READ highlightAllText WRITE setHighlightAllText NOTIFY liveTextChanged)
    Q_PROPERTY(bool hasLiveText READ hasLiveText NOTIFY liveTextChanged)
    Q_PROPERTY(QString liveTextExtracted READ liveTextExtractedText NOTIFY liveTextChanged)
    Q_PROPERTY(int loadGeneration READ loadGeneration NOTIFY loadGenerationChanged)
    Q_PROPERTY(bool canNavigatePrevious READ canNavigatePrevious NOTIFY navigationChanged)
    Q_PROPERTY(bool canNavigateNext READ canNavigateNext NOTIFY navigationChanged)

public:
    // Decodes the file at a path, upright, its longer side at most maxPixelSize; none when it
    // cannot be read.
    using Decoder = std::function<QCoro::Task<std::optional<QImage>>(QString path, int maxPixelSize)>;
    // The item's thumbnail as it is kept (never rendered anew); null when it has none.
    using PreviewLoader = std::function<QCoro::Task<QImage>(ImageRecord record, QString dataRoot)>;
    // Turns an item's file; the updated record, or none on failure.
    using Rotator = std::function<QCoro::Task<std::optional<ImageRecord>>(ImageRecord record, int quarters)>;

    DetailViewerSheet(const ImageRecord &image, AppState &state, std::optional<QList<ImageRecord>> playlist,
                      bool isStandaloneWindow, std::function<void()> onDismiss, QObject *parent = nullptr);
    ~DetailViewerSheet() override;

    // Seams for tests; set before start().
    void setDecoderForTesting(Decoder decoder) { decoder_ = std::move(decoder); }
    void setPreviewLoaderForTesting(PreviewLoader loader) { previewLoader_ = std::move(loader); }
    void setCommitDelayForTesting(int milliseconds) { commitTimer_.setInterval(milliseconds); }

    // The window whose title follows the item (standalone case).
    void setWindow(QWindow *window) { window_ = window; }

    // The first item start; the view calls it once when shown.
    Q_INVOKABLE void start();

    const ImageRecord &currentImage() const { return currentImage_; }
    qint64 currentImageId() const { return currentImage_.id; }
    QString title() const { return currentImage_.displayTitle(); }
    QString dateText() const { return currentImage_.date.value_or(QString()); }
    QString sizeText() const;
    QString filename() const { return currentImage_.filename; }
    bool isVideo() const { return currentImage_.isVideo(); }
    bool isLoading() const { return isLoading_; }
    // The decoded picture of the current load; null before it arrives.
    const QImage &fullImage() const { return fullImage_; }
    // What the view shows: the decoded picture, or the thumbnail until it arrives.
    const QImage &picture() const { return fullImage_.isNull() ? previewImage_ : fullImage_; }
    bool isShowingPreview() const { return fullImage_.isNull() && !previewImage_.isNull(); }
    // The upright size the view fits the picture by (the whole file's shape).
    QSize pictureSize() const { return pictureSize_; }
    bool hasPicture() const { return !picture().isNull(); }
    // The longer side the running or last decode was bounded to.
    int decodeBound() const { return decodeBound_; }
    // Clockwise quarter turns the picture is shown turned by: those it does not contain yet.
    int displayQuarters() const;
    // The displayed picture, turned (for tests and grabs; the view turns it on screen).
    QImage displayedImage() const;
    QUrl videoSource() const { return videoSource_; }
    double zoomScale() const { return zoomScale_; }
    void setZoomScale(double zoom);
    QString zoomText() const;
    int rotationQuarters() const { return rotationQuarters_; }
    int savedQuarters() const { return savedQuarters_; }
    int loadedQuarters() const { return loadedQuarters_; }
    int pendingQuarters() const { return pendingQuarters_; }
    bool isSavingRotation() const { return savingCount_ > 0; }
    bool isLiveTextEnabled() const { return isLiveTextEnabled_; }
    void setLiveTextEnabled(bool enabled);
    bool highlightAllText() const { return highlightAllText_; }
    void setHighlightAllText(bool highlight);
    bool hasLiveText() const { return hasLiveText_; }
    const std::optional<QString> &liveTextExtracted() const { return liveTextExtracted_; }
    QString liveTextExtractedText() const { return liveTextExtracted_.value_or(QString()); }
    int loadGeneration() const { return loadGeneration_; }
    // The current item's file in the library; none when its stored name leaves the data directory.
    std::optional<QString> currentFilePath() const;

    // The view draws the picture's longer side with fittedPixels device pixels when fitted, at
    // this magnification; a sharper copy is decoded when the picture shown is too coarse for it.
    Q_INVOKABLE void setDrawnSize(double fittedPixels, double magnification);

    // The image view's Live Text report, stored as it comes.
    void reportLiveText(bool hasText, const std::optional<QString> &text);
    // Puts the whole recognised text on the clipboard; nothing happens without one.
    Q_INVOKABLE void copyLiveText();

    // The playlist when it holds the current item, else the gallery page.
    QList<ImageRecord> navigationList() const;
    std::optional<int> currentIndex() const;
    bool canNavigatePrevious() const;
    bool canNavigateNext() const;

    Q_INVOKABLE void navigateToPrevious();
    Q_INVOKABLE void navigateToNext();
    // Makes the record the current item.
    void show(const ImageRecord &record);
    // The page's copy of a record by id, else the record.
    ImageRecord latestRecord(const ImageRecord &record) const;

    // Turns by signed quarters; saved after a pause, or at once when the item is left.
    Q_INVOKABLE void rotate(int quarters);
    Q_INVOKABLE void flushPendingRotation();

    Q_INVOKABLE void zoomIn();
    Q_INVOKABLE void zoomOut();
    Q_INVOKABLE void fit();

    // The close command: flushes, pauses the video, then dismisses.
    Q_INVOKABLE void close();
    // The view left the screen.
    Q_INVOKABLE void disappeared();

signals:
    void currentImageChanged();
    void isLoadingChanged();
    void fullImageChanged();
    void pictureChanged();
    // A new picture is shown (not a sharper copy of the one shown): the view fits it anew.
    void pictureReset();
    void displayQuartersChanged();
    void videoSourceChanged();
    void zoomScaleChanged();
    void rotationChanged();
    void isSavingRotationChanged();
    void liveTextChanged();
    void loadGenerationChanged();
    void navigationChanged();
    // The view pauses its video player.
    void pauseVideoRequested();

private:
    void setCurrentImage(const ImageRecord &record);
    void itemStart();
    void loadOriginalImage(bool withPreview = false);
    void loadSharperImage();
    int wantedSide() const;
    void showPicture(QImage decoded, QImage preview, int quarters, int generation);
    void setLoading(bool loading);
    void setRotationQuarters(int quarters);
    void commitPending();
    void startSave(const ImageRecord &record, int quarters);
    void foreignRotationFinished(qint64 id);

    static QCoro::Task<> waitThenLoad(QPointer<DetailViewerSheet> self, QPointer<AppState> state, int session,
                                      int64_t id);
    static QCoro::Task<> decodeAndApply(QPointer<DetailViewerSheet> self, Decoder decoder, QString path, int bound,
                                        int generation, int quarters, bool sharper);
    static QCoro::Task<> previewAndApply(QPointer<DetailViewerSheet> self, PreviewLoader loader, ImageRecord record,
                                         QString dataRoot, int generation, int quarters);
    static QCoro::Task<> commitRotation(QPointer<DetailViewerSheet> self, Rotator rotator, ImageRecord record,
                                        int quarters, int session);

    QPointer<AppState> state_;
    std::optional<QList<ImageRecord>> playlist_;
    bool isStandaloneWindow_ = false;
    std::function<void()> onDismiss_;
    QPointer<QWindow> window_;
    Decoder decoder_;
    PreviewLoader previewLoader_;
    Rotator rotator_;

    ImageRecord currentImage_;
    QImage fullImage_;
    QImage previewImage_;
    QSize pictureSize_;
    // The generation whose picture (thumbnail or decode) is shown, and whose decode is.
    int shownGeneration_ = 0;
    int decodedGeneration_ = 0;
    // The bound of the running or last decode; whether that decode gave the whole file; whether
    // a sharper copy is being decoded, or could not be.
    int decodeBound_ = 0;
    bool decodedWhole_ = false;
    bool sharpening_ = false;
    bool sharpeningFailed_ = false;
    // What the view last said it draws.
    double fittedPixels_ = 0;
    double magnification_ = 1.0;
    bool isLoading_ = true;
    double zoomScale_ = 1.0;
    QUrl videoSource_;
    int rotationQuarters_ = 0;
    int savedQuarters_ = 0;
    int loadedQuarters_ = 0;
    int pendingQuarters_ = 0;
    QTimer commitTimer_;
    ImageRecord commitRecord_;
    int savingCount_ = 0;
    bool isLiveTextEnabled_ = true;
    bool highlightAllText_ = false;
    bool hasLiveText_ = false;
    std::optional<QString> liveTextExtracted_;
    int loadGeneration_ = 0;
    // Counts item starts; a save's counters apply only to the item start that made it.
    int session_ = 0;
    // Rotation ends of this viewer's own saves not yet seen, by id.
    QList<int64_t> ownSaveEnds_;
    bool started_ = false;
    bool waitingForSaves_ = false;
    bool destroying_ = false;
};

}  // namespace orvalis
