/*
 * Forwards tile commands to the search panel's actions, identified by record id. Each call goes
 * through actions(), which yields null once the owner is gone, so a command arriving from a tile
 * that outlives its panel does nothing. No state about the hits is kept here; the record of a cell
 * is looked up anew on each request.
 */
#include "views/Search/SearchResultCommands.hpp"

#include "app/AppState.hpp"

namespace orvalis {

// The actions pointer is not tracked by itself: only the owner's destruction switches it off. The
// actions must therefore live at least as long as the owner, which holds when both are the same
// object, as in SearchResults.
SearchResultCommands::SearchResultCommands(QObject *owner, SearchResultActions *actions)
    : TileCommands(owner),
      owner_(owner),
      actions_(actions)
{
}

void SearchResultCommands::select(qint64 id)
{
    if (auto *a = actions())
        a->selectResult(id);
}

void SearchResultCommands::toggleMultiSelect(qint64 id)
{
    if (auto *a = actions())
        a->toggleResultSelection(id);
}

void SearchResultCommands::openViewer(qint64 id)
{
    if (auto *a = actions())
        a->openResult(id);
}

void SearchResultCommands::findSimilar(qint64 id)
{
    if (auto *a = actions())
        a->findSimilar(id);
}

void SearchResultCommands::requestDelete(qint64 id)
{
    if (auto *a = actions())
        a->deleteResult(id);
}

void SearchResultCommands::toggleFavorite(qint64 id)
{
    if (auto *a = actions())
        a->toggleFavorite(id);
}

void SearchResultCommands::setRating(qint64 id, int rating)
{
    if (auto *a = actions())
        a->setRating(id, rating);
}

void SearchResultCommands::editTags(qint64 id)
{
    if (auto *a = actions())
        a->editTags(id);
}

void SearchResultCommands::addToAlbum(qint64 id, qint64 albumId)
{
    if (auto *a = actions())
        a->addResultToAlbum(id, albumId);
}

std::optional<ImageRecord> SearchResultCommands::cellRecord(int64_t id) const
{
    const auto *a = actions();
    return a ? a->resultRecord(id) : std::nullopt;
}

}  // namespace orvalis
