/*
 * Presents search hits as a flat list model for the tiles. setResults compares the new keys with
 * the current ones and either resets the model or signals single rows, so views keep their tiles
 * and position when only a record or score changed. The roles are then read from the stored
 * results on demand.
 */
#include "views/Search/SearchResultListModel.hpp"

#include "views/Common/ThumbnailCellData.hpp"

#include <algorithm>

namespace orvalis {

SearchResultListModel::SearchResultListModel(QObject *parent) : QAbstractListModel(parent) {}

void SearchResultListModel::setResults(const QList<SemanticSearchResult> &results)
{
    // The form of std::equal with both end iterators also compares lengths, and order counts: the
    // same hits in another order lead to a reset.
    const bool sameKeys = std::equal(results.cbegin(), results.cend(), results_.cbegin(), results_.cend(),
                                     [](const SemanticSearchResult &a, const SemanticSearchResult &b) {
                                         return a.compositeKey() == b.compositeKey();
                                     });
    if (!sameKeys) {
        const int before = count();
        beginResetModel();
        results_ = results;
        endResetModel();
        // Emitted after the reset has ended, so that listeners read the new count from a
        // consistent model.
        if (count() != before)
            emit countChanged();
        return;
    }
    // Equal keys imply equal length, so the row is valid in both lists. If one of 200 hits gets a
    // new rating, one dataChanged goes out instead of a reset.
    for (int row = 0; row < count(); ++row) {
        const SemanticSearchResult &next = results[row];
        if (next.image == results_[row].image && next.score == results_[row].score)
            continue;
        results_[row] = next;
        emit dataChanged(index(row), index(row));
    }
}

std::optional<SemanticSearchResult> SearchResultListModel::result(int64_t id) const
{
    for (const SemanticSearchResult &r : results_) {
        if (r.id() == id)
            return r;
    }
    return std::nullopt;
}

// A valid parent is a row, and rows of a flat list have no children.
int SearchResultListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant SearchResultListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const SemanticSearchResult &r = results_[index.row()];
    switch (role) {
    case KeyRole:
        return r.compositeKey();
    case ImageRole:
        return thumbnailCellData(r.image);
    case ScoreRole:
        return double(r.score);
    }
    return {};
}

QHash<int, QByteArray> SearchResultListModel::roleNames() const
{
    return {{KeyRole, "key"}, {ImageRole, "image"}, {ScoreRole, "score"}};
}

}  // namespace orvalis
