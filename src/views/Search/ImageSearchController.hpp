#pragma once

// The search-by-image panel ("Suche nach Bild"): one query picture (handed over from another
// screen, dropped, pasted or opened, optionally cut down to an object), its search against the
// library's image vectors with strictness, hit limit and text modifier, the hits with their
// untagged filter and the hand-over to the gallery; the hits themselves, their tiles' actions
// and the tagging dialog are the shared results part.
//
// One search is current: each new one, a cancel and the panel's end renew the request id, and a
// search that finds another id after a wait changes nothing. Pictures are decoded on workers;
// an intake that ends after a newer one (or a cleared query) is dropped.

#include "app/AppState.hpp"
#include "views/Common/AppStateViewModel.hpp"
#include "views/Search/SearchResults.hpp"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <QtQml/qqmlregistration.h>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class QMimeData;

namespace orvalis {

class ImageSearchController : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool hasQuery READ hasQuery NOTIFY queryChanged)
    Q_PROPERTY(QImage queryImage READ queryImage NOTIFY queryChanged)
    Q_PROPERTY(QImage originalImage READ originalImage NOTIFY queryChanged)
    Q_PROPERTY(QString queryName READ queryName NOTIFY queryChanged)
    Q_PROPERTY(QString queryImageDimensions READ queryImageDimensions NOTIFY queryChanged)
    Q_PROPERTY(bool isCropped READ isCropped NOTIFY queryChanged)
    Q_PROPERTY(bool showObjectSelection READ showObjectSelection WRITE setShowObjectSelection NOTIFY
                   showObjectSelectionChanged)
    Q_PROPERTY(QString searchError READ searchErrorText NOTIFY searchErrorChanged)
    Q_PROPERTY(double similarityThreshold READ similarityThreshold WRITE setSimilarityThreshold NOTIFY
                   similarityThresholdChanged)
    Q_PROPERTY(QString thresholdText READ thresholdText NOTIFY similarityThresholdChanged)
    Q_PROPERTY(int searchLimit READ searchLimit WRITE setSearchLimit NOTIFY searchLimitChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(bool isDropTargeted READ isDropTargeted WRITE setIsDropTargeted NOTIFY isDropTargetedChanged)
    Q_PROPERTY(bool hasSearched READ hasSearched NOTIFY hasSearchedChanged)
    Q_PROPERTY(QString textModifier READ textModifier WRITE setTextModifier NOTIFY textModifierChanged)
    Q_PROPERTY(bool filterOnlyUntagged READ filterOnlyUntagged WRITE setFilterOnlyUntagged NOTIFY resultsChanged)
    // "searching", "error", "results", "empty" or "none": what the results area shows.
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(orvalis::SearchResults *results READ results CONSTANT)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY resultsChanged)
    Q_PROPERTY(int untaggedResultsCount READ untaggedResultsCount NOTIFY resultsChanged)
    Q_PROPERTY(QString allResultsText READ allResultsText NOTIFY resultsChanged)
    Q_PROPERTY(QString untaggedResultsText READ untaggedResultsText NOTIFY resultsChanged)
    Q_PROPERTY(QString untaggedButtonText READ untaggedButtonText NOTIFY resultsChanged)
    Q_PROPERTY(QString selectedButtonText READ selectedButtonText NOTIFY selectedCountChanged)
    Q_PROPERTY(QStringList sourceImageTags READ sourceImageTags NOTIFY resultsChanged)

public:
    static constexpr float kDefaultThreshold = 0.7f;
    static constexpr float kMinThreshold = 0.4f;
    static constexpr float kMaxThreshold = 0.9f;
    static constexpr float kLoweredThreshold = 0.5f;
    static constexpr int kDefaultLimit = 100;
    // The image's share when the text modifier is blended in.
    static constexpr float kModifierImageWeight = 0.6f;

    explicit ImageSearchController(QObject *parent = nullptr);
    ~ImageSearchController() override;

    // Query
    bool hasQuery() const { return !queryImage_.isNull(); }
    const QImage &queryImage() const { return queryImage_; }
    const QImage &originalImage() const { return originalImage_; }
    const std::optional<QString> &queryImageFilename() const { return queryImageFilename_; }
    // The name shown: the query's name, else "Eingefügtes Bild".
    QString queryName() const;
    QString queryImageDimensions() const { return queryImageDimensions_.value_or(QString()); }
    std::optional<int64_t> sourceImageID() const { return sourceImageID_; }
    bool isCropped() const { return isCropped_; }
    const std::optional<std::vector<float>> &cachedVector() const { return cachedVector_; }
    QUuid requestID() const { return requestID_; }
    bool showObjectSelection() const { return showObjectSelection_; }
    void setShowObjectSelection(bool value);

    const std::optional<QString> &searchError() const { return searchError_; }
    QString searchErrorText() const { return searchError_.value_or(QString()); }

    // Settings
    float similarityThreshold() const { return similarityThreshold_; }
    // Kept within 0.40 … 0.90 on the slider's steps of 0.05.
    void setSimilarityThreshold(double value);
    // The threshold with two decimals ("0.70").
    QString thresholdText() const;
    int searchLimit() const { return searchLimit_; }
    // 50, 100, 200 or 500; other values are refused.
    void setSearchLimit(int limit);
    const QString &textModifier() const { return textModifier_; }
    void setTextModifier(const QString &text);

    bool isSearching() const { return isSearching_; }
    bool hasSearched() const { return hasSearched_; }
    bool isDropTargeted() const { return isDropTargeted_; }
    void setIsDropTargeted(bool value);
    QString content() const;

    // Results
    SearchResults *results() const { return results_; }
    // While on, the grid shows only the untagged hits.
    bool filterOnlyUntagged() const { return results_->filters().onlyUntagged; }
    void setFilterOnlyUntagged(bool value);
    int resultCount() const { return results_->resultCount(); }
    int untaggedResultsCount() const { return results_->untaggedCount(); }
    QString allResultsText() const;
    QString untaggedResultsText() const;
    QString untaggedButtonText() const;
    QString selectedButtonText() const;
    // The reference picture's tags: those of its hit, else of the handed-over record; none
    // for a picture from outside the library.
    QStringList sourceImageTags() const;

    // Search
    // Starts a search for the current picture; nothing without one.
    Q_INVOKABLE void performSearch() { search(); }
    Q_INVOKABLE void cancelSearch();
    Q_INVOKABLE void clearQuery();
    // "Suchstrenge auf 0,50 senken & erneut suchen".
    Q_INVOKABLE void lowerThresholdAndSearch();
    // "Ganzes Bild verwenden".
    Q_INVOKABLE void useWholeImage();

    // Intake
    // Replaces the query by the picture (upright) and searches; a picture without a source id
    // comes from outside the library and forgets the handed-over record.
    void setQueryImage(const QImage &image, const std::optional<QString> &filename, std::optional<int64_t> sourceID);
    Q_INVOKABLE void pasteFromClipboard();
    // The open dialog, modal; the chosen file goes to openImageFile.
    Q_INVOKABLE void openImagePicker();
    Q_INVOKABLE void openImageFile(const QUrl &url);
    // True when the data holds a local file or image data.
    static bool canAcceptDrop(const QMimeData *data);
    // Takes the first dropped item: a local file, else image data ("Gedropptes Bild"). False
    // when it holds neither.
    bool handleDrop(const QMimeData *data);

    // Object selection (the sheet over originalImage)
    // Where the whole picture is drawn in an area of that size.
    Q_INVOKABLE QRectF displayedPictureRect(QSizeF area) const;
    // The normalised selection of a drag over the displayed picture; a null rectangle for none.
    Q_INVOKABLE QRectF selectionForDrag(QPointF start, QPointF current, QSizeF displayedSize) const;
    // Cuts the selection out of the whole picture and searches for it; nothing when the cut
    // gives no picture.
    Q_INVOKABLE void searchSelection(const QRectF &selection);
    // The crop handler: the cut picture becomes the query, the sheet closes, and it is searched.
    void applyCrop(const QImage &cropped);

    // "Im Hauptfenster anzeigen": every hit into the gallery under a banner.
    Q_INVOKABLE void showInMainWindow();

    // A record's picture, upright, read now: the media file, or for a video its poster
    // thumbnail; null when it cannot be read.
    static QImage recordPicture(const QString &dataDirectory, const ImageRecord &record);

    // The tasks behind the actions, for tests that await them.
    QCoro::Task<> search();
    QCoro::Task<> handOverSource();
    QCoro::Task<> paste(const QMimeData *data);
    QCoro::Task<> openFile(QUrl url);
    QCoro::Task<> findSimilarTask(ImageRecord record);

signals:
    void queryChanged();
    void showObjectSelectionChanged();
    void searchErrorChanged();
    void similarityThresholdChanged();
    void searchLimitChanged();
    void isSearchingChanged();
    void isDropTargetedChanged();
    void hasSearchedChanged();
    void textModifierChanged();
    void contentChanged();
    void resultsChanged();
    void selectedCountChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    void notifyContent(const QString &before);
    void setIsSearching(bool value);
    void setHasSearched(bool value);
    void setSearchError(const std::optional<QString> &error);
    void setSearchResults(const QList<SemanticSearchResult> &results);
    // Ends every intake still decoding.
    int newIntake() { return ++intakeGeneration_; }

    QImage originalImage_;
    std::optional<int64_t> sourceImageID_;
    bool isCropped_ = false;
    bool showObjectSelection_ = false;
    std::optional<std::vector<float>> cachedVector_;
    // Set to stop the running search.
    std::shared_ptr<std::atomic<bool>> searchCancel_;
    QUuid requestID_ = QUuid::createUuid();
    std::optional<QString> searchError_;
    QImage queryImage_;
    std::optional<QString> queryImageFilename_;
    std::optional<QString> queryImageDimensions_;
    float similarityThreshold_ = kDefaultThreshold;
    int searchLimit_ = kDefaultLimit;
    bool isSearching_ = false;
    bool isDropTargeted_ = false;
    bool hasSearched_ = false;
    QString textModifier_;

    int intakeGeneration_ = 0;
    SearchResults *results_;
};

}  // namespace orvalis
