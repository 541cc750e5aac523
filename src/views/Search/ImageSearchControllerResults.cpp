// The search-by-image panel's side of its hits: the untagged filter, the bar's texts, the
// reference picture's tags, find similar and the hand-over to the gallery.

#include "views/Search/ImageSearchController.hpp"

#include "app/TextSearchRules.hpp"
#include "support/Async.hpp"

#include <QPointer>

namespace orvalis {

// Results and counts

void ImageSearchController::setFilterOnlyUntagged(bool value)
{
    if (filterOnlyUntagged() == value)
        return;
    // Built afresh, so setFilters receives default values for every filter except this one.
    TextSearchRules::DisplayFilters filters;
    filters.onlyUntagged = value;
    results_->setFilters(filters);
}

void ImageSearchController::setSearchResults(const QList<SemanticSearchResult> &results)
{
    // The content has to be read before publish replaces the hits; afterwards the earlier value
    // would be gone and notifyContent would have nothing to compare against.
    const QString before = content();
    results_->publish(results);
    notifyContent(before);
}

QString ImageSearchController::allResultsText() const
{
    return QStringLiteral("Alle Treffer (") + QString::number(resultCount()) + QLatin1Char(')');
}

QString ImageSearchController::untaggedResultsText() const
{
    return QStringLiteral("Nur ungetaggte (") + QString::number(results_->untaggedCount()) + QLatin1Char(')');
}

QString ImageSearchController::untaggedButtonText() const
{
    return QStringLiteral("Ungetaggte taggen (") + QString::number(untaggedResultsCount()) + QStringLiteral(")\u2026");
}

QString ImageSearchController::selectedButtonText() const
{
    return QStringLiteral("Ausgewählte taggen (") + QString::number(results_->selectedCount()) +
           QStringLiteral(")\u2026");
}

QStringList ImageSearchController::sourceImageTags() const
{
    if (!sourceImageID_)
        return {};
    // A hit of the same id comes first, because its record is refreshed along with the list. The
    // lookup covers hits the filter hides; the state's source picture serves only when the
    // reference is not among them.
    if (const auto hit = results_->resultRecord(*sourceImageID_))
        return hit->tagList();
    const AppState *state = appState();
    if (state && state->imageSearchSource())
        return state->imageSearchSource()->tagList();
    return {};
}

// Find similar

QCoro::Task<> ImageSearchController::findSimilarTask(ImageRecord record)
{
    // Reading the picture suspends this coroutine, and the panel or the state may be destroyed
    // meanwhile; both pointers then turn null. The record is taken by value so that it outlives
    // the caller's copy.
    QPointer<ImageSearchController> self(this);
    QPointer<AppState> state = appState();
    if (!state)
        co_return;
    const int intake = newIntake();
    auto reading =
        runOnWorker([folder = state->settings().dataDirectoryPath, record] { return recordPicture(folder, record); });
    const QImage image = co_await std::move(reading);
    // An intake begun during the read changes intakeGeneration_, so a slow, older picture cannot
    // replace a newer one. An unreadable picture leaves the current query as it was.
    if (!self || !state || self->intakeGeneration_ != intake || image.isNull())
        co_return;
    state->setImageSearchSource(record);
    setQueryImage(image, record.filename, record.id);
}

// Hand-over

void ImageSearchController::showInMainWindow()
{
    // Without a file name the gallery title falls back to the general word for an image search.
    results_->showInMainWindow(queryImageFilename_.value_or(QStringLiteral("Bildsuche")));
}

}  // namespace orvalis
