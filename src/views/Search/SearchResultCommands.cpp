#include "views/Search/SearchResultCommands.hpp"

#include "views/Search/SemanticSearchViewModel.hpp"

namespace orvalis {

SearchResultCommands::SearchResultCommands(SemanticSearchViewModel *panel) : GalleryCommands(panel), panel_(panel) {}

void SearchResultCommands::select(qint64 id)
{
    if (panel_)
        panel_->selectResult(id);
}

void SearchResultCommands::openViewer(qint64 id)
{
    if (panel_)
        panel_->openResult(id);
}

void SearchResultCommands::findSimilar(qint64 id)
{
    if (panel_)
        panel_->findSimilar(id);
}

void SearchResultCommands::toggleFavorite(qint64 id)
{
    if (panel_)
        panel_->toggleFavorite(id);
}

void SearchResultCommands::setRating(qint64 id, int rating)
{
    if (panel_)
        panel_->setRating(id, rating);
}

void SearchResultCommands::editTags(qint64 id)
{
    if (panel_)
        panel_->editTags(id);
}

std::optional<ImageRecord> SearchResultCommands::cellRecord(int64_t id) const
{
    return panel_ ? panel_->resultRecord(id) : std::nullopt;
}

}  // namespace orvalis
