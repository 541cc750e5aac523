#pragma once

// The text search panel ("KI-Vektorsuche"): the query and its settings, the display filters and
// the texts of the counts; the hits themselves, their tiles' actions, the tagging dialog and the
// hand-over are the shared results part. Nothing of it outlives the panel. Searches and tagging
// runs that end after the panel is gone still write the state (selection cache, status line,
// tags), but nothing of the panel.

#include "app/AppState.hpp"
#include "app/TextSearchRules.hpp"
#include "views/Common/AppStateViewModel.hpp"
#include "views/Search/SearchResults.hpp"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class SemanticSearchViewModel : public AppStateViewModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString searchQuery READ searchQuery WRITE setSearchQuery NOTIFY searchQueryChanged)
    Q_PROPERTY(bool canSearch READ canSearch NOTIFY canSearchChanged)
    Q_PROPERTY(double similarityThreshold READ similarityThreshold WRITE setSimilarityThreshold NOTIFY
                   similarityThresholdChanged)
    Q_PROPERTY(QString thresholdText READ thresholdText NOTIFY similarityThresholdChanged)
    Q_PROPERTY(int searchLimit READ searchLimit WRITE setSearchLimit NOTIFY searchLimitChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(bool hasSearched READ hasSearched NOTIFY hasSearchedChanged)
    Q_PROPERTY(QString lastSearchedQuery READ lastSearchedQuery NOTIFY hasSearchedChanged)
    Q_PROPERTY(QString negativeQuery READ negativeQuery WRITE setNegativeQuery NOTIFY negativeQueryChanged)
    Q_PROPERTY(
        bool showNegativePrompt READ showNegativePrompt WRITE setShowNegativePrompt NOTIFY showNegativePromptChanged)
    Q_PROPERTY(double negativeWeight READ negativeWeight WRITE setNegativeWeight NOTIFY negativeWeightChanged)
    Q_PROPERTY(QString weightText READ weightText NOTIFY negativeWeightChanged)

    Q_PROPERTY(bool filterOnlyFavorites READ filterOnlyFavorites WRITE setFilterOnlyFavorites NOTIFY filtersChanged)
    Q_PROPERTY(int filterMinRating READ filterMinRating WRITE setFilterMinRating NOTIFY filtersChanged)
    // Index into the orientation cases (all, landscape, portrait, square).
    Q_PROPERTY(int filterOrientation READ filterOrientation WRITE setFilterOrientation NOTIFY filtersChanged)
    Q_PROPERTY(bool filterOnlyUntagged READ filterOnlyUntagged WRITE setFilterOnlyUntagged NOTIFY filtersChanged)
    Q_PROPERTY(bool isFilterActive READ isFilterActive NOTIFY filtersChanged)
    Q_PROPERTY(QStringList orientationLabels READ orientationLabels CONSTANT)

    Q_PROPERTY(orvalis::SearchResults *results READ results CONSTANT)
    Q_PROPERTY(int resultCount READ resultCount NOTIFY resultsChanged)
    Q_PROPERTY(int untaggedResultsCount READ untaggedResultsCount NOTIFY resultsChanged)
    Q_PROPERTY(QString countText READ countText NOTIFY resultsChanged)
    Q_PROPERTY(QString untaggedToggleText READ untaggedToggleText NOTIFY resultsChanged)
    Q_PROPERTY(QString untaggedButtonText READ untaggedButtonText NOTIFY resultsChanged)
    // "grid", "empty" or "intro".
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString emptyTitle READ emptyTitle NOTIFY hasSearchedChanged)
    // The no-hit view's text: why nothing was found and what to try.
    Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY modelNoticeChanged)
    // Names the number of vectors in the index.
    Q_PROPERTY(QString introText READ introText NOTIFY introTextChanged)
    // Why the last search ran without the model; empty when it used it.
    Q_PROPERTY(QString modelNotice READ modelNotice NOTIFY modelNoticeChanged)
    // Keyword hits found without the model carry no similarity: their tiles show no score.
    Q_PROPERTY(bool showsScores READ showsScores NOTIFY modelNoticeChanged)
    // The trimmed last query, offered as a tag by the dialog.
    Q_PROPERTY(QString suggestedTag READ suggestedTag NOTIFY hasSearchedChanged)

public:
    static constexpr float kDefaultThreshold = 0.2f;
    static constexpr float kMinThreshold = 0.05f;
    static constexpr float kMaxThreshold = 0.8f;
    static constexpr float kDefaultWeight = 0.5f;
    static constexpr float kMinWeight = 0.2f;
    static constexpr float kMaxWeight = 1.0f;
    static constexpr int kDefaultLimit = 100;

    explicit SemanticSearchViewModel(QObject *parent = nullptr);

    const QString &searchQuery() const { return searchQuery_; }
    void setSearchQuery(const QString &text);
    bool canSearch() const { return !isSearching_ && !searchQuery_.trimmed().isEmpty(); }
    float similarityThreshold() const { return similarityThreshold_; }
    // Kept within 0.05 … 0.8 on the slider's steps of 0.05.
    void setSimilarityThreshold(double value);
    QString thresholdText() const;
    int searchLimit() const { return searchLimit_; }
    // 50, 100, 200 or 500; other values are refused.
    void setSearchLimit(int limit);
    bool isSearching() const { return isSearching_; }
    bool hasSearched() const { return hasSearched_; }
    const QString &lastSearchedQuery() const { return lastSearchedQuery_; }
    const QString &negativeQuery() const { return negativeQuery_; }
    void setNegativeQuery(const QString &text);
    bool showNegativePrompt() const { return showNegativePrompt_; }
    void setShowNegativePrompt(bool value);
    float negativeWeight() const { return negativeWeight_; }
    // Kept within 0.2 … 1.0 on the slider's steps of 0.1.
    void setNegativeWeight(double value);
    QString weightText() const;

    bool filterOnlyFavorites() const { return filters().onlyFavorites; }
    void setFilterOnlyFavorites(bool value);
    int filterMinRating() const { return filters().minRating; }
    void setFilterMinRating(int rating);
    int filterOrientation() const;
    void setFilterOrientation(int index);
    bool filterOnlyUntagged() const { return filters().onlyUntagged; }
    void setFilterOnlyUntagged(bool value);
    bool isFilterActive() const { return filters().isActive(); }
    const TextSearchRules::DisplayFilters &filters() const { return results_->filters(); }
    static QStringList orientationLabels();

    SearchResults *results() const { return results_; }
    int resultCount() const { return results_->resultCount(); }
    int untaggedResultsCount() const { return results_->untaggedCount(); }
    QString countText() const;
    QString untaggedToggleText() const;
    QString untaggedButtonText() const;
    QString content() const;
    QString emptyTitle() const;
    QString emptyDescription() const;
    QString introText() const;
    const QString &modelNotice() const { return modelNotice_; }
    bool showsScores() const { return modelNotice_.isEmpty(); }
    QString suggestedTag() const { return lastSearchedQuery_.trimmed(); }

    // Starts a search of the trimmed query; nothing for an empty one. Does not wait for a
    // running search: the one that ends last decides the list.
    Q_INVOKABLE void performSearch() { search(); }
    Q_INVOKABLE void toggleNegativePrompt();
    // Empties and hides the negative row, and searches again once a search was made.
    Q_INVOKABLE void closeNegativePrompt();
    Q_INVOKABLE void openImageSearch();
    Q_INVOKABLE void resetFilters();
    // Moves every hit into the gallery under a banner and shows the gallery.
    Q_INVOKABLE void showInMainWindow();

    // The task behind a search, for tests that await it.
    QCoro::Task<> search();

signals:
    void searchQueryChanged();
    void canSearchChanged();
    void similarityThresholdChanged();
    void searchLimitChanged();
    void isSearchingChanged();
    void hasSearchedChanged();
    void negativeQueryChanged();
    void showNegativePromptChanged();
    void negativeWeightChanged();
    void filtersChanged();
    void resultsChanged();
    void contentChanged();
    void introTextChanged();
    void modelNoticeChanged();

protected:
    Connections connectAppState(AppState &state) override;
    void appStateReplaced() override;

private:
    void setIsSearching(bool value);
    void setFilters(const TextSearchRules::DisplayFilters &filters);
    void notifyContent();

    QString searchQuery_;
    float similarityThreshold_ = kDefaultThreshold;
    int searchLimit_ = kDefaultLimit;
    bool isSearching_ = false;
    bool hasSearched_ = false;
    QString lastSearchedQuery_;
    QString negativeQuery_;
    bool showNegativePrompt_ = false;
    float negativeWeight_ = kDefaultWeight;
    // Why the last search to end ran without the model, and the threshold it ran with.
    std::optional<QString> modelError_;
    QString modelNotice_;
    float searchedThreshold_ = kDefaultThreshold;

    SearchResults *results_;
    QString shownContent_;
};

}  // namespace orvalis
