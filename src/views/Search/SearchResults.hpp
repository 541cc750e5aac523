#pragma once

// The hits of a search panel, shared by the text search and the search by image: the published
// list with its display filters and counts, the tiles' actions, the tagging dialog's fields,
// the refresh of hits edited elsewhere and the hand-over to the gallery. The panel publishes
// its hits here and builds its own texts from the counts.
//
// Tile actions go through AppState; a hit is patched only when the operation worked, and a
// failure is kept in actionError (beside the state's own status text) until the next action
// works or the panel publishes new hits.

#include "app/TextSearchRules.hpp"
#include "models/ImageRecord.hpp"
#include "models/SemanticSearchResult.hpp"
#include "views/Common/AppStateViewModel.hpp"
#include "views/Search/SearchResultCommands.hpp"
#include "views/Search/SearchResultListModel.hpp"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace orvalis {

class SearchResults : public AppStateViewModel, public SearchResultActions {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the search panels")
    Q_PROPERTY(SearchResultListModel *displayed READ displayedModel CONSTANT)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY resultsChanged)
    Q_PROPERTY(int displayedCount READ displayedCount NOTIFY resultsChanged)
    Q_PROPERTY(int untaggedCount READ untaggedCount NOTIFY resultsChanged)
    Q_PROPERTY(bool multiSelection READ multiSelection CONSTANT)
    Q_PROPERTY(qint64 focusedId READ focusedId NOTIFY focusedIdChanged)
    Q_PROPERTY(int selectedCount READ selectedCount NOTIFY selectedCountChanged)
    Q_PROPERTY(orvalis::TileCommands *commands READ commands CONSTANT)
    Q_PROPERTY(QVariantList albums READ albums NOTIFY albumsChanged)
    Q_PROPERTY(bool showTagDialog READ showTagDialog WRITE setShowTagDialog NOTIFY showTagDialogChanged)
    Q_PROPERTY(int tagDialogTargetCount READ tagDialogTargetCount NOTIFY showTagDialogChanged)
    Q_PROPERTY(QString tagInput READ tagInput WRITE setTagInput NOTIFY tagInputChanged)
    Q_PROPERTY(QString actionError READ actionError NOTIFY actionErrorChanged)

public:
    // What a panel's tiles offer beyond select, open, find similar, favourite, rating and tags.
    struct Options {
        // Plain clicks and toggles work on the multi-selection, and tiles show it.
        bool multiSelection = false;
        bool deletes = false;
        // The tiles offer the manual albums.
        bool albums = false;
    };
    using FindSimilar = std::function<void(const ImageRecord &)>;

    explicit SearchResults(Options options, QObject *parent = nullptr);

    // What the tile's "Ähnliche suchen" does with the hit's record.
    void setFindSimilar(FindSimilar handler) { findSimilar_ = std::move(handler); }

    // The list
    const QList<SemanticSearchResult> &searchResults() const { return searchResults_; }
    // A new search's hits (or none): replaces the list and forgets the last failure.
    void publish(const QList<SemanticSearchResult> &results);
    const TextSearchRules::DisplayFilters &filters() const { return filters_; }
    void setFilters(const TextSearchRules::DisplayFilters &filters);
    // The hits that pass the filters, in list order.
    QList<SemanticSearchResult> displayedResults() const;
    SearchResultListModel *displayedModel() const { return displayed_; }
    int resultCount() const { return int(searchResults_.size()); }
    int displayedCount() const { return displayed_->count(); }
    // Untagged hits among all of them, shown or not.
    int untaggedCount() const { return TextSearchRules::untaggedCount(searchResults_); }
    // Puts fresh records into the hits of the same id, keeping the scores.
    void replaceRecords(const QList<ImageRecord> &records);

    bool multiSelection() const { return options_.multiSelection; }
    qint64 focusedId() const;
    int selectedCount() const;
    TileCommands *commands() const { return commands_; }
    QVariantList albums() const;
    const QString &actionError() const { return actionError_; }

    // Tagging dialog
    bool showTagDialog() const { return showTagDialog_; }
    void setShowTagDialog(bool value);
    const QList<int64_t> &tagDialogTargetIDs() const { return tagDialogTargetIDs_; }
    int tagDialogTargetCount() const { return int(tagDialogTargetIDs_.size()); }
    const QString &tagInput() const { return tagInput_; }
    void setTagInput(const QString &text);
    // Opens the dialog for every untagged hit, shown or not; nothing when there is none.
    Q_INVOKABLE void tagUntaggedResults();
    // Opens the dialog for the selected items, hits or not.
    Q_INVOKABLE void tagSelectedResults();
    Q_INVOKABLE void addTagToInput(const QString &tag);
    Q_INVOKABLE void performBatchTagging() { batchTagging(); }

    // Every hit into the gallery under "Suchergebnisse für '<title>' (n Treffer)".
    void showInMainWindow(const QString &title);

    // Tile actions
    void selectResult(int64_t id) override;
    void toggleResultSelection(int64_t id) override;
    void openResult(int64_t id) override;
    void findSimilar(int64_t id) override;
    void deleteResult(int64_t id) override;
    void toggleFavorite(int64_t id) override;
    void setRating(int64_t id, int rating) override;
    void editTags(int64_t id) override;
    void addResultToAlbum(int64_t id, int64_t albumId) override;
    std::optional<ImageRecord> resultRecord(int64_t id) const override;

    // The tasks behind the actions, for tests that await them.
    QCoro::Task<> favoriteTask(ImageRecord record);
    QCoro::Task<> ratingTask(ImageRecord record, int rating);
    QCoro::Task<> deleteTask(int64_t id);
    QCoro::Task<> albumTask(ImageRecord record, int64_t albumId);
    QCoro::Task<> batchTagging();

signals:
    void resultsChanged();
    void focusedIdChanged();
    void selectedCountChanged();
    void albumsChanged();
    void showTagDialogChanged();
    void tagInputChanged();
    void actionErrorChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    void setList(const QList<SemanticSearchResult> &results);
    void refreshDisplayed();
    void refreshSelectedResult();
    void openTagDialog(const QList<int64_t> &ids);
    // Changes the record of the first hit with the id, if there is one.
    void patchHit(int64_t id, const std::function<void(ImageRecord &)> &change);
    // An action's outcome: a failure is shown as the state's status text shows it (prefix and
    // reason), a success clears it.
    void report(bool ok, const QString &failure);
    void setActionError(const QString &text);

    const Options options_;
    FindSimilar findSimilar_;
    QList<SemanticSearchResult> searchResults_;
    TextSearchRules::DisplayFilters filters_;
    bool showTagDialog_ = false;
    QList<int64_t> tagDialogTargetIDs_;
    QString tagInput_;
    QString actionError_;
    SearchResultListModel *displayed_;
    SearchResultCommands *commands_;
};

}  // namespace orvalis
