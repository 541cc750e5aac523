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

QString grouped(qint64 count) { return QLocale(QLocale::German).toString(count); }

// The integer part of value × 100 and "%", computed in single precision.
QString percentText(float value) { return QString::number(int(std::trunc(value * 100.0f))) + QLatin1Char('%'); }

// The value on the slider's grid of `step` within [low, high].
float stepped(double value, float low, float high, double step)
{
    const double onGrid = std::round(value / step) * step;
    return std::clamp(float(onGrid), low, high);
}

}  // namespace

SemanticSearchViewModel::SemanticSearchViewModel(QObject *parent)
    : AppStateViewModel(parent),
      displayed_(new SearchResultListModel(this)),
      commands_(new SearchResultCommands(this, this))
{
}

AppStateViewModel::Connections SemanticSearchViewModel::connectAppState(AppState &state)
{
    return {connect(&state, &AppState::imageMetadataChangeTickChanged, this,
                    &SemanticSearchViewModel::refreshSelectedResult),
            connect(&state, &AppState::selectedImageChanged, this, &SemanticSearchViewModel::focusedIdChanged),
            connect(&state, &AppState::isVectorEngineReadyChanged, this, &SemanticSearchViewModel::introTextChanged),
            connect(&state, &AppState::totalImageCountChanged, this, &SemanticSearchViewModel::introTextChanged)};
}

void SemanticSearchViewModel::appStateReplaced()
{
    commands_->setAppState(appState());
    emit introTextChanged();
    emit focusedIdChanged();
}

// Query and settings

void SemanticSearchViewModel::setSearchQuery(const QString &text)
{
    if (searchQuery_ == text)
        return;
    const bool could = canSearch();
    searchQuery_ = text;
    emit searchQueryChanged();
    if (could != canSearch())
        emit canSearchChanged();
}

void SemanticSearchViewModel::setSimilarityThreshold(double value)
{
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
    filters_ = filters;
    emit filtersChanged();
    refreshDisplayed();
}

void SemanticSearchViewModel::setFilterOnlyFavorites(bool value)
{
    if (filters_.onlyFavorites == value)
        return;
    auto next = filters_;
    next.onlyFavorites = value;
    setFilters(next);
}

void SemanticSearchViewModel::setFilterMinRating(int rating)
{
    if (filters_.minRating == rating)
        return;
    auto next = filters_;
    next.minRating = rating;
    setFilters(next);
}

int SemanticSearchViewModel::filterOrientation() const
{
    const auto &cases = OrientationFilters::allCases;
    return int(std::find(cases.begin(), cases.end(), filters_.orientation) - cases.begin());
}

void SemanticSearchViewModel::setFilterOrientation(int index)
{
    if (index < 0 || index >= int(OrientationFilters::allCases.size()) || index == filterOrientation())
        return;
    auto next = filters_;
    next.orientation = OrientationFilters::allCases[size_t(index)];
    setFilters(next);
}

void SemanticSearchViewModel::setFilterOnlyUntagged(bool value)
{
    if (filters_.onlyUntagged == value)
        return;
    auto next = filters_;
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
    if (filters_.isActive())
        setFilters({});
}

// Results and counts

QList<SemanticSearchResult> SemanticSearchViewModel::displayedResults() const
{
    return TextSearchRules::displayed(searchResults_, filters_);
}

void SemanticSearchViewModel::refreshDisplayed()
{
    const QString before = content();
    displayed_->setResults(displayedResults());
    emit resultsChanged();
    if (content() != before)
        emit contentChanged();
}

void SemanticSearchViewModel::setSearchResults(const QList<SemanticSearchResult> &results)
{
    searchResults_ = results;
    refreshDisplayed();
}

void SemanticSearchViewModel::replaceRecords(const QList<ImageRecord> &records)
{
    QHash<int64_t, ImageRecord> fresh;
    for (const ImageRecord &record : records)
        fresh.insert(record.id, record);
    QList<SemanticSearchResult> next = searchResults_;
    for (SemanticSearchResult &result : next) {
        const auto found = fresh.constFind(result.id());
        if (found != fresh.constEnd())
            result.image = *found;
    }
    setSearchResults(next);
}

void SemanticSearchViewModel::refreshSelectedResult()
{
    AppState *state = appState();
    if (state && state->selectedImage())
        replaceRecords({*state->selectedImage()});
}

QString SemanticSearchViewModel::countText() const
{
    return grouped(displayed_->count()) + QStringLiteral(" von ") + grouped(resultCount()) +
           QStringLiteral(" Treffern");
}

QString SemanticSearchViewModel::untaggedToggleText() const
{
    return QStringLiteral("Nur ungetaggte (") + grouped(untaggedResultsCount()) + QLatin1Char(')');
}

QString SemanticSearchViewModel::untaggedButtonText() const
{
    return QStringLiteral("Ungetaggte taggen (") + grouped(untaggedResultsCount()) + QStringLiteral(")\u2026");
}

QString SemanticSearchViewModel::content() const
{
    if (displayed_->count() > 0)
        return QStringLiteral("grid");
    return hasSearched_ ? QStringLiteral("empty") : QStringLiteral("intro");
}

QString SemanticSearchViewModel::emptyTitle() const
{
    return QStringLiteral("Keine Treffer für \"") + lastSearchedQuery_ + QLatin1Char('"');
}

QString SemanticSearchViewModel::introText() const
{
    const int vectors = appState() ? indexedVectorCount(*appState()) : 0;
    return QStringLiteral("Gib eine beliebige Bildbeschreibung auf Deutsch, Niederländisch oder Englisch ein.\n"
                          "Orvalis durchsucht alle %1 Vektor-Embeddings in Echtzeit mit OpenBLAS.")
        .arg(grouped(vectors));
}

qint64 SemanticSearchViewModel::focusedId() const
{
    const AppState *state = appState();
    return state && state->selectedImage() ? state->selectedImage()->id : -1;
}

// Search

QCoro::Task<> SemanticSearchViewModel::search()
{
    QPointer<SemanticSearchViewModel> self(this);
    QPointer<AppState> state = appState();
    const QString query = searchQuery_.trimmed();
    if (query.isEmpty() || !state)
        co_return;
    setIsSearching(true);
    lastSearchedQuery_ = query;
    hasSearched_ = true;
    emit hasSearchedChanged();
    emit contentChanged();

    // The negative row is read when the query's vector is ready.
    const auto negative = [self]() -> std::optional<AppState::NegativePrompt> {
        if (!self || !self->showNegativePrompt_)
            return std::nullopt;
        return AppState::NegativePrompt{self->negativeQuery_.trimmed(), self->negativeWeight_};
    };
    auto searching = state->hybridTextSearch(query, similarityThreshold_, searchLimit_, negative);
    const AppState::TextSearchOutcome outcome = co_await std::move(searching);

    if (self) {
        const QString notice = TextSearchRules::modelNotice(outcome.modelError);
        if (notice != self->modelNotice_) {
            self->modelNotice_ = notice;
            emit self->modelNoticeChanged();
        }
        self->setSearchResults(outcome.results);
        self->setIsSearching(false);
    }
    if (state) {
        state->updateSelectedImagesCache(recordsOf(outcome.results));
        state->setStatusMessage(TextSearchRules::statusText(outcome.results.size(), query, outcome.modelError));
    }
}

void SemanticSearchViewModel::toggleNegativePrompt() { setShowNegativePrompt(!showNegativePrompt_); }

void SemanticSearchViewModel::closeNegativePrompt()
{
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

// Tagging

void SemanticSearchViewModel::setShowTagDialog(bool value)
{
    if (showTagDialog_ == value)
        return;
    showTagDialog_ = value;
    emit showTagDialogChanged();
}

void SemanticSearchViewModel::setTagInput(const QString &text)
{
    if (tagInput_ == text)
        return;
    tagInput_ = text;
    emit tagInputChanged();
}

void SemanticSearchViewModel::openTagDialog(const QList<int64_t> &ids)
{
    tagDialogTargetIDs_ = ids;
    setTagInput(QString());
    // The count text follows the targets also when the dialog is open already.
    emit showTagDialogChanged();
    setShowTagDialog(true);
}

void SemanticSearchViewModel::tagUntaggedResults()
{
    QList<int64_t> ids;
    for (const SemanticSearchResult &result : std::as_const(searchResults_)) {
        if (result.image.tagList().isEmpty())
            ids.append(result.id());
    }
    if (!ids.isEmpty())
        openTagDialog(ids);
}

void SemanticSearchViewModel::addTagToInput(const QString &tag)
{
    setTagInput(TextSearchRules::addTagToInput(tagInput_, tag));
}

QCoro::Task<> SemanticSearchViewModel::batchTagging()
{
    QPointer<SemanticSearchViewModel> self(this);
    auto tagging = tagAndReread(appState(), tagDialogTargetIDs_, tagsOfText(tagInput_));
    const std::optional<QList<ImageRecord>> fresh = co_await std::move(tagging);
    if (self && fresh)
        self->replaceRecords(*fresh);
}

// Tiles

std::optional<ImageRecord> SemanticSearchViewModel::resultRecord(int64_t id) const
{
    for (const SemanticSearchResult &result : searchResults_) {
        if (result.id() == id)
            return result.image;
    }
    return std::nullopt;
}

void SemanticSearchViewModel::selectResult(int64_t id)
{
    AppState *state = appState();
    const auto record = resultRecord(id);
    if (!state || !record)
        return;
    state->updateSelectedImagesCache({*record});
    state->setSelectedImage(*record);
}

void SemanticSearchViewModel::openResult(int64_t id)
{
    AppState *state = appState();
    const auto record = resultRecord(id);
    if (!state || !record)
        return;
    state->openViewerWindow(*record, recordsOf(displayedResults()));
}

void SemanticSearchViewModel::findSimilar(int64_t id)
{
    AppState *state = appState();
    if (const auto record = resultRecord(id); state && record)
        state->findSimilarImages(*record);
}

void SemanticSearchViewModel::toggleFavorite(int64_t id)
{
    AppState *state = appState();
    if (const auto record = resultRecord(id); state && record)
        state->toggleFavorite(*record);
}

void SemanticSearchViewModel::setRating(int64_t id, int rating)
{
    AppState *state = appState();
    if (const auto record = resultRecord(id); state && record)
        state->setRating(rating, *record);
}

void SemanticSearchViewModel::editTags(int64_t id)
{
    if (resultRecord(id))
        openTagDialog({id});
}

// Hand-over

void SemanticSearchViewModel::showInMainWindow()
{
    AppState *state = appState();
    if (!state || searchResults_.isEmpty())
        return;
    const QString title = lastSearchedQuery_.isEmpty() ? QStringLiteral("Semantische Suche") : lastSearchedQuery_;
    const QList<SemanticSearchResult> results = searchResults_;
    const QString count = QString::number(results.size());
    // The section switch destroys this panel: only locals from here on.
    state->showResultsInGallery(recordsOf(results), QStringLiteral("Suchergebnisse für '") + title +
                                                        QStringLiteral("' (") + count + QStringLiteral(" Treffer)"));
    state->setStatusMessage(count + QStringLiteral(" Treffer im Hauptfenster angezeigt"));
}

}  // namespace orvalis
