#pragma once

// The batch editor: what the selection holds (count, the first thumbnails, the tag overview) and
// the actions that change every selected item at once through the state's batch operations.
//
// The overview and the strip are computed once per change of the selection or of the records
// (changes within one turn of the event loop are taken together), never when the view redraws.
// After an action the feedback line says what was done, or, when the operation failed, its
// error; an action started with nothing selected does nothing and says nothing.

#include "views/Common/AppStateViewModel.hpp"
#include "views/Tags/TagCountModel.hpp"

#include <QCoro/QCoroTask>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <optional>

namespace orvalis {

struct OperationResult;

class BatchEditorController : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectionChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY selectionChanged)
    Q_PROPERTY(QString addTagsToolTip READ addTagsToolTip NOTIFY selectionChanged)
    Q_PROPERTY(QString deleteButtonText READ deleteButtonText NOTIFY selectionChanged)
    Q_PROPERTY(QString deleteDialogTitle READ deleteDialogTitle NOTIFY selectionChanged)
    Q_PROPERTY(QString deleteDialogMessage READ deleteDialogMessage NOTIFY deleteWordingChanged)
    Q_PROPERTY(QString deleteConfirmText READ deleteConfirmText NOTIFY deleteWordingChanged)
    Q_PROPERTY(QVariantList stripTiles READ stripTiles NOTIFY recordsChanged)
    Q_PROPERTY(int extraTileCount READ extraTileCount NOTIFY recordsChanged)
    Q_PROPERTY(orvalis::TagCountModel *tagCounts READ tagCounts CONSTANT)
    Q_PROPERTY(QString newTagInput READ newTagInput WRITE setNewTagInput NOTIFY newTagInputChanged)
    Q_PROPERTY(bool canAddTags READ canAddTags NOTIFY newTagInputChanged)
    Q_PROPERTY(QString batchDescription READ batchDescription WRITE setBatchDescription NOTIFY batchDescriptionChanged)
    Q_PROPERTY(bool canApplyDescription READ canApplyDescription NOTIFY batchDescriptionChanged)
    Q_PROPERTY(bool appendDescription READ appendDescription WRITE setAppendDescription NOTIFY appendDescriptionChanged)
    Q_PROPERTY(QStringList albumNames READ albumNames NOTIFY albumChoiceChanged)
    Q_PROPERTY(int albumIndex READ albumIndex WRITE chooseAlbum NOTIFY albumChoiceChanged)
    Q_PROPERTY(QString feedbackMessage READ feedbackMessage NOTIFY feedbackChanged)
    Q_PROPERTY(bool feedbackIsError READ feedbackIsError NOTIFY feedbackChanged)

public:
    static constexpr int kFeedbackMilliseconds = 2500;

    explicit BatchEditorController(QObject *parent = nullptr);

    int selectedCount() const;
    QString countText() const;
    QString addTagsToolTip() const;
    QString deleteButtonText() const;
    QString deleteDialogTitle() const;
    QString deleteDialogMessage() const;
    QString deleteConfirmText() const;

    // One entry per tile, at most 20: the record's "id" and its "thumbnailSource".
    QVariantList stripTiles() const { return stripTiles_; }
    // The records beyond the tiles; 0 shows no count tile.
    int extraTileCount() const { return extraTileCount_; }
    TagCountModel *tagCounts() const { return tagCounts_; }

    QString newTagInput() const { return newTagInput_; }
    void setNewTagInput(const QString &text);
    bool canAddTags() const { return !newTagInput_.trimmed().isEmpty(); }
    QString batchDescription() const { return batchDescription_; }
    void setBatchDescription(const QString &text);
    bool canApplyDescription() const { return !batchDescription_.trimmed().isEmpty(); }
    bool appendDescription() const { return appendDescription_; }
    void setAppendDescription(bool append);

    // The manual albums by name; the picker shows the chosen one, else the first.
    QStringList albumNames() const;
    int albumIndex() const;
    void chooseAlbum(int index);
    // The album the album action links to: the chosen one while it is a manual album, else the
    // first manual album; none without manual albums.
    std::optional<int64_t> albumToUse() const;

    QString feedbackMessage() const { return feedbackMessage_; }
    bool feedbackIsError() const { return feedbackIsError_; }
    // Shows the message; 2.5 seconds later it goes unless another message replaced it.
    void showFeedback(const QString &message, bool isError = false);
    void setFeedbackMillisecondsForTesting(int milliseconds) { feedbackMilliseconds_ = milliseconds; }

    // Recomputes the strip and the tag overview from the state's selected records now.
    void refresh();

    // Each starts its action and returns at once.
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void setFavorite(bool isFavorite) { setFavoriteTask(isFavorite); }
    Q_INVOKABLE void setRating(int rating) { setRatingTask(rating); }
    Q_INVOKABLE void addTags() { addTagsTask(); }
    Q_INVOKABLE void removeTag(const QString &tag) { removeTagTask(tag); }
    Q_INVOKABLE void applyDescription() { applyDescriptionTask(); }
    // Empties the description text, then applies it: in replace mode every description goes.
    Q_INVOKABLE void clearDescription();
    Q_INVOKABLE void addToAlbum() { addToAlbumTask(); }
    Q_INVOKABLE void deleteSelection() { deleteSelectionTask(); }

    // The tasks behind the actions, for tests that wait for them.
    QCoro::Task<> setFavoriteTask(bool isFavorite);
    QCoro::Task<> setRatingTask(int rating);
    QCoro::Task<> addTagsTask();
    QCoro::Task<> removeTagTask(QString tag);
    QCoro::Task<> applyDescriptionTask();
    QCoro::Task<> addToAlbumTask();
    QCoro::Task<> deleteSelectionTask();

signals:
    void selectionChanged();
    void recordsChanged();
    void deleteWordingChanged();
    void newTagInputChanged();
    void batchDescriptionChanged();
    void appendDescriptionChanged();
    void albumChoiceChanged();
    void feedbackChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    // Asks for one refresh after the changes of this turn of the event loop.
    void invalidate();
    bool hasSelection() const;
    // Shows the success text, or the operation's error.
    void report(const OperationResult &result, const QString &successText);

    TagCountModel *tagCounts_ = nullptr;
    QVariantList stripTiles_;
    int extraTileCount_ = 0;
    bool refreshPending_ = false;

    QString newTagInput_;
    QString batchDescription_;
    bool appendDescription_ = true;
    std::optional<int64_t> selectedAlbumId_;
    QString feedbackMessage_;
    bool feedbackIsError_ = false;
    int feedbackMilliseconds_ = kFeedbackMilliseconds;
};

}  // namespace orvalis
