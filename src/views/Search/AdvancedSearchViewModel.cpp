/*
 * Keeps the search criteria being edited and turns them into a SearchFilter, either for the
 * gallery or for the text of a smart album. Pickers work by position: the label lists and the
 * index getters and setters of one criterion must use the same order. Most setters go through
 * setField, which signals only real changes. The days and the megapixel choice live outside
 * filter_ and enter it only in prepareCurrentFilter, so both ways out call that first. The tag,
 * photographer and location lists arrive asynchronously, and the coroutines check that the view
 * model still exists before touching it again.
 */
#include "views/Search/AdvancedSearchViewModel.hpp"

#include "app/AppState.hpp"
#include "app/search/SearchResultOperations.hpp"
#include "views/Common/CollectionChoices.hpp"
#include "models/SmartAlbumPreset.hpp"
#include "support/Async.hpp"

#include <QPointer>

#include <exception>

namespace orvalis {

namespace {

// The picker position of an optional text among the choices (0: none, "Alle …").
int indexOfChoice(const std::optional<QString> &value, const QStringList &choices)
{
    if (!value)
        return 0;
    // Positions are shifted by one for the leading "Alle …" entry: with choices {A, B}, B is found
    // at 1 and gives 2. A text that is not among the choices, as before the list has loaded, gives
    // 0.
    const qsizetype found = choices.indexOf(*value);
    return found < 0 ? 0 : static_cast<int>(found) + 1;
}

// The reverse of indexOfChoice: with two choices, 1 and 2 give a text, while 0, negative and
// larger positions give none and so lift the restriction.
std::optional<QString> choiceAt(int index, const QStringList &choices)
{
    if (index <= 0 || index > choices.size())
        return std::nullopt;
    return choices[index - 1];
}

int64_t pixelCountOf(int megapixels)
{
    // The first two steps are the exact pixel counts of the formats named in the labels, 1920 ×
    // 1080 = 2073600 and 3840 × 2160 = 8294400; the others are plain millions. Any other value
    // gives 0, which prepareCurrentFilter takes as no minimum.
    switch (megapixels) {
    case 2:
        return 2073600;
    case 8:
        return 8294400;
    case 12:
        return 12000000;
    case 24:
        return 24000000;
    default:
        return 0;
    }
}

// The day of the text, at the time of day of the value it replaces.
std::optional<QDateTime> withDay(const QDateTime &value, const QString &text)
{
    // Accepts only ISO days such as 2024-05-01, with blanks around them ignored; an impossible day
    // such as 2024-02-30 is invalid too and gives no value.
    const QDate day = QDate::fromString(text.trimmed(), Qt::ISODate);
    if (!day.isValid())
        return std::nullopt;
    return QDateTime(day, value.time());
}

}  // namespace

AdvancedSearchViewModel::AdvancedSearchViewModel(QObject *parent)
    : AppStateViewModel(parent),
      endDate_(QDateTime::currentDateTime())
{
    // Derived from endDate_, which the initializer list has already set, so both ends share one
    // reading of the clock. Should the shifted value be invalid, the range starts at its own end.
    startDate_ = endDate_.addYears(-10);
    if (!startDate_.isValid())
        startDate_ = endDate_;
}

AppStateViewModel::Connections AdvancedSearchViewModel::connectAppState(AppState &state)
{
    // Two signals, because the collections feed both the list of names and values derived from
    // them, such as the chosen position and canSaveSmartAlbum.
    return {connect(&state, &AppState::collectionsChanged, this, [this] {
        emit choicesChanged();
        emit changed();
    })};
}

// Stores and signals only a differing value, so a control that writes back what it has just read
// causes no further round of updates.
template <typename T> void AdvancedSearchViewModel::setField(T &field, const T &value)
{
    if (field == value)
        return;
    field = value;
    emit changed();
}

void AdvancedSearchViewModel::setQuery(const QString &text) { setField(filter_.query, text); }

QStringList AdvancedSearchViewModel::tagLabels() const
{
    QStringList labels{QStringLiteral("Alle Schlagwörter")};
    // The count is for display only; setTagIndex takes the bare tag from availableTags_, so the
    // label's format can change without touching the filter.
    for (const TagCount &entry : availableTags_)
        labels << entry.tag + QStringLiteral(" (") + QString::number(entry.count) + QLatin1Char(')');
    return labels;
}

int AdvancedSearchViewModel::tagIndex() const
{
    if (!filter_.selectedTag)
        return 0;
    for (qsizetype i = 0; i < availableTags_.size(); ++i)
        if (availableTags_[i].tag == *filter_.selectedTag)
            return static_cast<int>(i) + 1;
    return 0;
}

void AdvancedSearchViewModel::setTagIndex(int index)
{
    std::optional<QString> tag;
    // Position 0 is "Alle Schlagwörter", so position 1 is availableTags_[0]. A position outside
    // the list clears the tag, unlike the rating, orientation and megapixel setters, which ignore
    // one.
    if (index > 0 && index <= availableTags_.size())
        tag = availableTags_[index - 1].tag;
    setField(filter_.selectedTag, tag);
}

QStringList AdvancedSearchViewModel::photographerLabels() const
{
    return QStringList{QStringLiteral("Alle Fotografen")} + availablePhotographers_;
}

int AdvancedSearchViewModel::photographerIndex() const
{
    return indexOfChoice(filter_.selectedPhotographer, availablePhotographers_);
}

void AdvancedSearchViewModel::setPhotographerIndex(int index)
{
    setField(filter_.selectedPhotographer, choiceAt(index, availablePhotographers_));
}

QStringList AdvancedSearchViewModel::locationLabels() const
{
    return QStringList{QStringLiteral("Alle Orte")} + availableLocations_;
}

int AdvancedSearchViewModel::locationIndex() const
{
    return indexOfChoice(filter_.selectedLocation, availableLocations_);
}

void AdvancedSearchViewModel::setLocationIndex(int index)
{
    setField(filter_.selectedLocation, choiceAt(index, availableLocations_));
}

void AdvancedSearchViewModel::setOnlyFavorites(bool value) { setField(filter_.onlyFavorites, value); }

QStringList AdvancedSearchViewModel::ratingLabels() const
{
    return {QStringLiteral("Beliebige Bewertung"),     QStringLiteral("⭐ 1 Stern oder mehr"),
            QStringLiteral("⭐⭐ 2 Sterne oder mehr"),   QStringLiteral("⭐⭐⭐ 3 Sterne oder mehr"),
            QStringLiteral("⭐⭐⭐⭐ 4 Sterne oder mehr"), QStringLiteral("⭐⭐⭐⭐⭐ 5 Sterne (Meisterwerke)")};
}

void AdvancedSearchViewModel::setRatingIndex(int index)
{
    // The position is itself the minimum number of stars: 3 stores a minimum of 3, and 0 removes
    // the minimum instead of storing zero.
    if (index < 0 || index > 5)
        return;
    setField(filter_.minRating, index == 0 ? std::nullopt : std::optional<int>(index));
}

void AdvancedSearchViewModel::setEnableDateFilter(bool value) { setField(enableDateFilter_, value); }

QString AdvancedSearchViewModel::startDateText() const { return startDate_.date().toString(Qt::ISODate); }
QString AdvancedSearchViewModel::endDateText() const { return endDate_.date().toString(Qt::ISODate); }

void AdvancedSearchViewModel::setStartDateText(const QString &text)
{
    if (const auto value = withDay(startDate_, text))
        setField(startDate_, *value);
    else
        emit changed();  // the field shows the kept day again
}

void AdvancedSearchViewModel::setEndDateText(const QString &text)
{
    if (const auto value = withDay(endDate_, text))
        setField(endDate_, *value);
    else
        emit changed();
}

QStringList AdvancedSearchViewModel::orientationLabels() const
{
    QStringList labels;
    // Labels follow the order of allCases, which orientationIndex and setOrientationIndex also
    // use; there is no extra leading entry, so positions are not shifted.
    for (SearchFilter::OrientationFilter orientation : OrientationFilters::allCases)
        labels << OrientationFilters::rawValue(orientation);
    return labels;
}

int AdvancedSearchViewModel::orientationIndex() const
{
    const auto &cases = OrientationFilters::allCases;
    for (size_t i = 0; i < cases.size(); ++i)
        if (cases[i] == filter_.orientation)
            return static_cast<int>(i);
    return 0;
}

void AdvancedSearchViewModel::setOrientationIndex(int index)
{
    if (index >= 0 && index < static_cast<int>(OrientationFilters::allCases.size()))
        setField(filter_.orientation, OrientationFilters::allCases[static_cast<size_t>(index)]);
}

QStringList AdvancedSearchViewModel::colorLabels() const
{
    return {QStringLiteral("Alle"), QStringLiteral("Nur Farbfotos"), QStringLiteral("Nur Schwarz-Weiß")};
}

int AdvancedSearchViewModel::colorIndex() const
{
    // Three states in an optional bool: unset is "Alle" (0), true is colour only (1), false is
    // black and white only (2).
    if (!filter_.onlyColored)
        return 0;
    return *filter_.onlyColored ? 1 : 2;
}

void AdvancedSearchViewModel::setColorIndex(int index)
{
    std::optional<bool> colored;
    if (index == 1)
        colored = true;
    else if (index == 2)
        colored = false;
    setField(filter_.onlyColored, colored);
}

QStringList AdvancedSearchViewModel::megapixelLabels() const
{
    // The order must match kMegapixels, since the position chosen here indexes that array
    // directly.
    return {QStringLiteral("Beliebig"), QStringLiteral("Mind. 2 Megapixel (Full HD)"),
            QStringLiteral("Mind. 8 Megapixel (4K UHD)"), QStringLiteral("Mind. 12 Megapixel"),
            QStringLiteral("Mind. 24 Megapixel (DSLR)")};
}

int AdvancedSearchViewModel::megapixelIndex() const
{
    for (size_t i = 0; i < kMegapixels.size(); ++i)
        if (kMegapixels[i] == minMegapixels_)
            return static_cast<int>(i);
    return 0;
}

void AdvancedSearchViewModel::setMegapixelIndex(int index)
{
    if (index >= 0 && index < static_cast<int>(kMegapixels.size()))
        setField(minMegapixels_, kMegapixels[static_cast<size_t>(index)]);
}

void AdvancedSearchViewModel::setOnlyGeolocated(bool value) { setField(filter_.onlyGeolocated, value); }
void AdvancedSearchViewModel::setOnlyUntagged(bool value) { setField(filter_.onlyUntagged, value); }

void AdvancedSearchViewModel::setSmartAlbumName(const QString &text) { setField(smartAlbumName_, text); }

QStringList AdvancedSearchViewModel::collectionNames() const { return CollectionChoices::names(appState()); }

int AdvancedSearchViewModel::smartAlbumCollectionIndex() const
{
    return CollectionChoices::indexOf(appState(), smartAlbumCollectionId_);
}

void AdvancedSearchViewModel::setSmartAlbumCollectionIndex(int index)
{
    // A position without a collection leaves the current choice as it is.
    const auto id = CollectionChoices::idAt(appState(), index);
    if (!id || *id == smartAlbumCollectionId_)
        return;
    smartAlbumCollectionId_ = *id;
    emit changed();
}

bool AdvancedSearchViewModel::canSaveSmartAlbum() const
{
    // An id of 0 counts as no collection chosen, and a name made only of blanks does not count as
    // a name.
    return !smartAlbumName_.trimmed().isEmpty() && appState() && !appState()->collections().isEmpty() &&
           smartAlbumCollectionId_ != 0;
}

SearchFilter AdvancedSearchViewModel::prepareCurrentFilter() const
{
    // Works on a copy, so filter_ keeps just what the controls set. The dates are written or
    // cleared explicitly here because the switch and the days are held outside filter_.
    SearchFilter prepared = filter_;
    if (enableDateFilter_) {
        prepared.startDate = Timestamp::fromDateTime(startDate_);
        prepared.endDate = Timestamp::fromDateTime(endDate_);
    } else {
        prepared.startDate.reset();
        prepared.endDate.reset();
    }
    // Size is restricted by the total pixel count alone, so a portrait and a landscape picture of
    // equal resolution are treated alike.
    prepared.minWidth.reset();
    prepared.minHeight.reset();
    const int64_t pixels = pixelCountOf(minMegapixels_);
    prepared.minPixelCount = pixels > 0 ? std::optional<int64_t>(pixels) : std::nullopt;
    return prepared;
}

void AdvancedSearchViewModel::load() { loadChoices(); }

QCoro::Task<> AdvancedSearchViewModel::loadChoices()
{
    // The view model or the AppState may be destroyed while a list is being read; the guarded
    // pointers turn null then.
    QPointer<AdvancedSearchViewModel> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    // Each list is shown as soon as it has arrived; one that cannot be read stays empty and
    // its reason goes to the status line.
    const auto report = [state](const OperationResult &result) {
        if (!result.ok && state)
            state->setStatusMessage(QStringLiteral("Fehler beim Laden der Suchfilter: ") + result.error);
    };
    auto readingTags = readTagChoices(state);
    const ChoiceList<TagCount> tags = co_await std::move(readingTags);
    // Reported before the check on self, so a failed read reaches the status line even when the
    // view model has gone meanwhile.
    report(tags.result);
    if (!self)
        co_return;
    availableTags_ = tags.values;
    emit choicesChanged();
    // The selected position is computed from the list, so it has to be read again along with the
    // labels once the list is filled.
    emit changed();
    auto readingPhotographers = readPhotographerChoices(state);
    const ChoiceList<QString> photographers = co_await std::move(readingPhotographers);
    report(photographers.result);
    if (!self)
        co_return;
    availablePhotographers_ = photographers.values;
    emit choicesChanged();
    emit changed();
    auto readingLocations = readLocationChoices(state);
    const ChoiceList<QString> locations = co_await std::move(readingLocations);
    report(locations.result);
    if (!self)
        co_return;
    availableLocations_ = locations.values;
    emit choicesChanged();
    emit changed();
}

void AdvancedSearchViewModel::applyFilter()
{
    AppState *state = appState();
    if (!state)
        return;
    // The filter is set before the reload, so that the first page is requested with the new
    // criteria in place.
    state->setSearchFilter(prepareCurrentFilter());
    state->setCurrentSection(AppSection::gallery);
    state->reloadFirstPage();
}

void AdvancedSearchViewModel::resetFilter()
{
    // The chosen days stay and reappear when the date filter is switched on again. The gallery's
    // filter is untouched until applyFilter runs.
    filter_ = SearchFilter();
    enableDateFilter_ = false;
    minMegapixels_ = 0;
    emit changed();
}

void AdvancedSearchViewModel::startSaveSmartAlbum()
{
    // Each opening preselects the first collection, replacing an earlier choice; without a
    // collection the id stays, and canSaveSmartAlbum refuses because the list is empty.
    if (const auto first = CollectionChoices::firstId(appState()))
        smartAlbumCollectionId_ = *first;
    smartAlbumName_ = filter_.query.isEmpty() ? QStringLiteral("Neues Smart Album") : filter_.query;
    showSaveSmartAlbumSheet_ = true;
    emit changed();
}

void AdvancedSearchViewModel::cancelSaveSmartAlbum() { setField(showSaveSmartAlbumSheet_, false); }

void AdvancedSearchViewModel::saveAsSmartAlbum()
{
    if (canSaveSmartAlbum())
        saveAsSmartAlbumTask();
}

QCoro::Task<> AdvancedSearchViewModel::saveAsSmartAlbumTask()
{
    QPointer<AdvancedSearchViewModel> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    // The filter is turned into text before the wait, so edits made while the album is being
    // created do not reach it. Without a text no album is created and the sheet stays open.
    const std::optional<QString> text = smartAlbumFilterText(prepareCurrentFilter());
    if (!text)
        co_return;
    const QString name = smartAlbumName_.trimmed();
    auto creating = state->createAlbum(smartAlbumCollectionId_, name, QStringLiteral("Dynamischer Filter"),
                                       QStringLiteral("#8B5CF6"), true, text);
    co_await std::move(creating);
    // Checked separately after the wait: closing the sheet needs the view model, while the change
    // of section needs only the AppState.
    if (self)
        self->setField(self->showSaveSmartAlbumSheet_, false);
    if (state)
        state->setCurrentSection(AppSection::collections);
}

}  // namespace orvalis
