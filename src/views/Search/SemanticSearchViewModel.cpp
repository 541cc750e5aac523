/*
 * Turns the text field and the sliders of a search panel into a hybrid text search and derives the
 * German texts shown around its hits. A search passes its query, threshold, limit and negative
 * prompt to AppState, waits in a coroutine and publishes the outcome to the shared results object.
 * That object owns the hits and the display filters, so the filter setters here write through to
 * it, and its change signal comes back to refresh the counts and the choice of view. The app state
 * can be absent, and state and panel can each disappear while a search waits, so both are checked
 * before use.
 */
#include "views/Search/SemanticSearchViewModel.hpp"

#include "app/search/SearchResultOperations.hpp"
#include "support/Async.hpp"

#include <QHash>
#include <QLocale>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>

namespace orvalis {

namespace {

// German digit grouping whatever the system locale is: 12345 becomes "12.345".
QString grouped(qint64 count) { return QLocale(QLocale::German).toString(count); }

// The integer part of value × 100 and "%", computed in single precision.
QString percentText(float value) { return QString::number(int(std::trunc(value * 100.0f))) + QLatin1Char('%'); }

// The value on the slider's grid of `step` within [low, high].
float stepped(double value, float low, float high, double step)
{
    // Rounds to the nearest step, then clamps: with a step of 0.05, 0.43 is 8.6 steps, goes to 9
    // and gives 0.45, while 0.01 rounds to 0 and is lifted to the threshold's minimum of 0.05.
    const double onGrid = std::round(value / step) * step;
    return std::clamp(float(onGrid), low, high);
}

}  // namespace

// content() reads results_ and hasSearched_, so shownContent_ has to stay declared after both in
// the class; members are initialized in declaration order. The first value is "intro" as long as
// there are no hits.
SemanticSearchViewModel::SemanticSearchViewModel(QObject *parent)
    : AppStateViewModel(parent),
      results_(new SearchResults({}, this)),
      shownContent_(content())
{
    // A hit's find-similar makes it the query of the search by image, which replaces this panel.
    results_->setFindSimilar([this](const ImageRecord &record) {
        if (AppState *state = appState())
            state->findSimilarImages(record);
    });
    // The hits can change without a search, for instance through a filter, so the counts and the
    // grid or empty view follow this signal rather than the end of a search.
    connect(results_, &SearchResults::resultsChanged, this, [this] {
        emit resultsChanged();
        notifyContent();
    });
}

AppStateViewModel::Connections SemanticSearchViewModel::connectAppState(AppState &state)
{
    return {connect(&state, &AppState::isVectorEngineReadyChanged, this, &SemanticSearchViewModel::introTextChanged),
            connect(&state, &AppState::totalImageCountChanged, this, &SemanticSearchViewModel::introTextChanged)};
}

void SemanticSearchViewModel::appStateReplaced()
{
    // The results object keeps an app state of its own; without this its tile actions would go on
    // using the previous one.
    results_->setAppState(appState());
    emit introTextChanged();
}

void SemanticSearchViewModel::notifyContent()
{
    // Callers may report any possible change, since contentChanged goes out just when the view's
    // name differs from the one last announced.
    const QString now = content();
    if (now == shownContent_)
        return;
    shownContent_ = now;
    emit contentChanged();
}

// Query and settings

void SemanticSearchViewModel::setSearchQuery(const QString &text)
{
    if (searchQuery_ == text)
        return;
    // Taken before the change, so that typing on from "a" to "ab" does not announce canSearch
    // again; clearing the field or entering the first visible character does.
    const bool could = canSearch();
    searchQuery_ = text;
    emit searchQueryChanged();
    if (could != canSearch())
        emit canSearchChanged();
}

void SemanticSearchViewModel::setSimilarityThreshold(double value)
{
    // NaN would pass through the rounding and the clamp, and as it never equals itself the
    // comparison below could not stop it.
    if (!std::isfinite(value))
        return;
    const float next = stepped(value, kMinThreshold, kMaxThreshold, 0.05);
    if (next == similarityThreshold_)
        return;
    similarityThreshold_ = next;
    emit similarityThresholdChanged();
}

QString SemanticSearchViewModel::thresholdText() const { return percentText(similarityThreshold_); }

void SemanticSearchViewModel::setSearchLimit(int limit)
{
    if (limit == searchLimit_ || std::find(kSearchLimits.begin(), kSearchLimits.end(), limit) == kSearchLimits.end())
        return;
    searchLimit_ = limit;
    emit searchLimitChanged();
}

void SemanticSearchViewModel::setNegativeQuery(const QString &text)
{
    if (negativeQuery_ == text)
        return;
    negativeQuery_ = text;
    emit negativeQueryChanged();
}

void SemanticSearchViewModel::setShowNegativePrompt(bool value)
{
    if (showNegativePrompt_ == value)
        return;
    showNegativePrompt_ = value;
    emit showNegativePromptChanged();
}

void SemanticSearchViewModel::setNegativeWeight(double value)
{
    if (!std::isfinite(value))
        return;
    const float next = stepped(value, kMinWeight, kMaxWeight, 0.1);
    if (next == negativeWeight_)
        return;
    negativeWeight_ = next;
    emit negativeWeightChanged();
}

QString SemanticSearchViewModel::weightText() const { return percentText(negativeWeight_); }

void SemanticSearchViewModel::setIsSearching(bool value)
{
    if (isSearching_ == value)
        return;
    const bool could = canSearch();
    isSearching_ = value;
    emit isSearchingChanged();
    if (could != canSearch())
        emit canSearchChanged();
}

// Filters

void SemanticSearchViewModel::setFilters(const TextSearchRules::DisplayFilters &filters)
{
    results_->setFilters(filters);
    emit filtersChanged();
}

void SemanticSearchViewModel::setFilterOnlyFavorites(bool value)
{
    if (filters().onlyFavorites == value)
        return;
    // filters() gives a const reference into the results object, so a setter changes a copy and
    // hands back the whole set, which leaves the other filters as they were.
    auto next = filters();
    next.onlyFavorites = value;
    setFilters(next);
}

void SemanticSearchViewModel::setFilterMinRating(int rating)
{
    if (filters().minRating == rating)
        return;
    auto next = filters();
    next.minRating = rating;
    setFilters(next);
}

int SemanticSearchViewModel::filterOrientation() const
{
    const auto &cases = OrientationFilters::allCases;
    return int(std::find(cases.begin(), cases.end(), filters().orientation) - cases.begin());
}

void SemanticSearchViewModel::setFilterOrientation(int index)
{
    // Checked before the index is used on the array; a negative index or one past the last case
    // leaves the filter alone.
    if (index < 0 || index >= int(OrientationFilters::allCases.size()) || index == filterOrientation())
        return;
    auto next = filters();
    next.orientation = OrientationFilters::allCases[size_t(index)];
    setFilters(next);
}

void SemanticSearchViewModel::setFilterOnlyUntagged(bool value)
{
    if (filters().onlyUntagged == value)
        return;
    auto next = filters();
    next.onlyUntagged = value;
    setFilters(next);
}

QStringList SemanticSearchViewModel::orientationLabels()
{
    QStringList labels;
    for (const auto orientation : OrientationFilters::allCases)
        labels.append(OrientationFilters::rawValue(orientation));
    return labels;
}

void SemanticSearchViewModel::resetFilters()
{
    if (filters().isActive())
        setFilters({});
}

// Counts

QString SemanticSearchViewModel::countText() const
{
    return grouped(results_->displayedCount()) + QStringLiteral(" von ") + grouped(resultCount()) +
           QStringLiteral(" Treffern");
}

QString SemanticSearchViewModel::untaggedToggleText() const
{
    return QStringLiteral("Nur ungetaggte (") + grouped(results_->untaggedCount()) + QLatin1Char(')');
}

QString SemanticSearchViewModel::untaggedButtonText() const
{
    return QStringLiteral("Ungetaggte taggen (") + grouped(untaggedResultsCount()) + QStringLiteral(")\u2026");
}

QString SemanticSearchViewModel::content() const
{
    // Counts the hits that pass the filters, so filters that hide all of them lead to "empty" too,
    // as does a first search still running.
    if (results_->displayedCount() > 0)
        return QStringLiteral("grid");
    return hasSearched_ ? QStringLiteral("empty") : QStringLiteral("intro");
}

QString SemanticSearchViewModel::emptyTitle() const
{
    return QStringLiteral("Keine Treffer für \"") + lastSearchedQuery_ + QLatin1Char('"');
}

QString SemanticSearchViewModel::emptyDescription() const
{
    // Uses the threshold of the last finished search, not the slider's, so moving the slider
    // afterwards does not alter the explanation.
    return TextSearchRules::emptyDescription(modelError_.has_value(), searchedThreshold_);
}

QString SemanticSearchViewModel::introText() const
{
    const int vectors = appState() ? indexedVectorCount(*appState()) : 0;
    return QStringLiteral("Gib eine beliebige Bildbeschreibung auf Deutsch, Niederländisch oder Englisch ein.\n"
                          "Orvalis durchsucht alle %1 Vektor-Embeddings in Echtzeit mit OpenBLAS.")
        .arg(grouped(vectors));
}

// Search

QCoro::Task<> SemanticSearchViewModel::search()
{
    // Guarded pointers become null when their object is destroyed, which can happen while the
    // coroutine is suspended below.
    QPointer<SemanticSearchViewModel> self(this);
    QPointer<AppState> state = appState();
    const QString query = searchQuery_.trimmed();
    if (query.isEmpty() || !state)
        co_return;
    setIsSearching(true);
    lastSearchedQuery_ = query;
    hasSearched_ = true;
    emit hasSearchedChanged();
    // The first search switches from "intro" to "empty" here, before any hit has arrived.
    notifyContent();

    // The negative row is read when the query's vector is ready.
    const auto negative = [self]() -> std::optional<AppState::NegativePrompt> {
        // Runs later than the lines around it, possibly after the panel is gone; no value means a
        // search without a negative prompt.
        if (!self || !self->showNegativePrompt_)
            return std::nullopt;
        return AppState::NegativePrompt{self->negativeQuery_.trimmed(), self->negativeWeight_};
    };
    // Copied because the slider can move during the wait, and the outcome has to be recorded with
    // the value it was searched with.
    const float threshold = similarityThreshold_;
    auto searching = state->hybridTextSearch(query, threshold, searchLimit_, negative);
    const AppState::TextSearchOutcome outcome = co_await std::move(searching);

    if (self) {
        // Set before the hits are published, so that new tiles already find the right showsScores.
        // The threshold counts as a change as well, because emptyDescription depends on it and is
        // announced by the same signal.
        if (outcome.modelError != self->modelError_ || threshold != self->searchedThreshold_) {
            self->modelError_ = outcome.modelError;
            self->modelNotice_ = TextSearchRules::modelNotice(outcome.modelError);
            self->searchedThreshold_ = threshold;
            emit self->modelNoticeChanged();
        }
        self->results_->publish(outcome.results);
        self->setIsSearching(false);
    }
    // Independent of the panel, hence the local query: the member may be gone or already hold a
    // later search's text.
    if (state) {
        state->updateSelectedImagesCache(recordsOf(outcome.results));
        state->setStatusMessage(TextSearchRules::statusText(outcome.results.size(), query, outcome.modelError));
    }
}

void SemanticSearchViewModel::toggleNegativePrompt() { setShowNegativePrompt(!showNegativePrompt_); }

void SemanticSearchViewModel::closeNegativePrompt()
{
    // Both are reset before the new search, which therefore runs without a negative prompt. It
    // takes the text now in the search field, not the last query, and does nothing if that is
    // blank.
    setNegativeQuery(QString());
    setShowNegativePrompt(false);
    if (hasSearched_)
        performSearch();
}

void SemanticSearchViewModel::openImageSearch()
{
    if (AppState *state = appState())
        state->setCurrentSection(AppSection::imageSearch);
}

// Hand-over

void SemanticSearchViewModel::showInMainWindow()
{
    // Before the first search there is no query to name in the banner, so a general title stands
    // in.
    results_->showInMainWindow(lastSearchedQuery_.isEmpty() ? QStringLiteral("Semantische Suche") : lastSearchedQuery_);
}

}  // namespace orvalis
