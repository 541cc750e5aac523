#include "views/Search/SearchResultCommands.hpp"

#include "app/AppState.hpp"
#include "database/DatabaseService.hpp"
#include "support/Async.hpp"

namespace orvalis {

QCoro::Task<std::optional<QList<ImageRecord>>> tagAndReread(QPointer<AppState> state, QList<int64_t> ids,
                                                            QStringList tags)
{
    if (tags.isEmpty() || ids.isEmpty() || !state)
        co_return std::nullopt;
    auto tagging = state->tagImages(ids, tags);
    const OperationResult tagged = co_await std::move(tagging);
    if (!tagged.ok || !state)
        co_return std::nullopt;
    const auto db = state->database();
    try {
        auto reading = runOnWorker([db, list = std::vector<int64_t>(ids.cbegin(), ids.cend())] {
            return db->fetchImagesByIds(list);
        });
        const std::vector<ImageRecord> fresh = co_await std::move(reading);
        co_return QList<ImageRecord>(fresh.cbegin(), fresh.cend());
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
}

SearchResultCommands::SearchResultCommands(QObject *panel, SearchResultActions *actions)
    : GalleryCommands(panel), panel_(panel), actions_(actions)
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

void SearchResultCommands::addToAlbum(qint64 id, qint64 albumId)
{
    if (auto *a = actions())
        a->addResultToAlbum(id, albumId);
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

std::optional<ImageRecord> SearchResultCommands::cellRecord(int64_t id) const
{
    const auto *a = actions();
    return a ? a->resultRecord(id) : std::nullopt;
}

}  // namespace orvalis
