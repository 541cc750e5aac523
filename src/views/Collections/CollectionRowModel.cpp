/*
 * Flattens collections and their albums into one list and serves it to a Qt view by role.
 * collectionRows builds the rows, replaceAll swaps them in as a whole, and data answers from a
 * row's album if it has one, else from its collection. Rows hold their own records, so later
 * changes to the source lists show only after another replaceAll.
 */
#include "views/Collections/CollectionRowModel.hpp"

namespace orvalis {

QList<CollectionRow> collectionRows(const QList<CollectionRecord> &collections, const QList<AlbumRecord> &albums)
{
    QList<CollectionRow> rows;
    for (const CollectionRecord &collection : collections) {
        rows.append({CollectionRow::Kind::collection, collection, std::nullopt});
        // Tracks whether a placeholder row is needed: collection A with two albums and B with none
        // give five rows, namely A, its two albums, B and B's noAlbums row.
        bool any = false;
        for (const AlbumRecord &album : albums) {
            if (album.collectionId != collection.id)
                continue;
            rows.append({CollectionRow::Kind::album, collection, album});
            any = true;
        }
        if (!any)
            rows.append({CollectionRow::Kind::noAlbums, collection, std::nullopt});
    }
    return rows;
}

CollectionRowModel::CollectionRowModel(QObject *parent) : QAbstractListModel(parent) {}

int CollectionRowModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent must report no rows.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant CollectionRowModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rows_.size())
        return {};
    const CollectionRow &row = rows_[index.row()];
    // The album decides, not the kind, so a noAlbums row answers with its collection's name and
    // color.
    const bool isAlbum = row.album.has_value();
    switch (role) {
    case KindRole:
        return static_cast<int>(row.kind);
    case CollectionIdRole:
        return QVariant::fromValue<qint64>(row.collection.id);
    case AlbumIdRole:
        // 0 marks a row without an album.
        return QVariant::fromValue<qint64>(isAlbum ? row.album->id : 0);
    case NameRole:
        return isAlbum ? row.album->name : row.collection.name;
    case DescriptionRole:
        return (isAlbum ? row.album->description : row.collection.description).value_or(QString());
    case ColorRole:
        return isAlbum ? row.album->color : row.collection.color;
    case IsSmartRole:
        return isAlbum && row.album->isSmart;
    case CountTextRole:
        // A smart album's stored count is that of linked images only, so it shows none.
        return isAlbum && !row.album->isSmart ? QString::number(row.album->imageCount) + QStringLiteral(" Bilder")
                                              : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> CollectionRowModel::roleNames() const
{
    // Delegates bind to these names, so renaming one breaks them without a compile error.
    return {{KindRole, "kind"},       {CollectionIdRole, "collectionId"}, {AlbumIdRole, "albumId"},
            {NameRole, "name"},       {DescriptionRole, "description"},   {ColorRole, "color"},
            {IsSmartRole, "isSmart"}, {CountTextRole, "countText"}};
}

void CollectionRowModel::replaceAll(const QList<CollectionRow> &rows)
{
    // A reset makes views drop their delegates and selection, so equal rows leave the model alone.
    if (rows == rows_)
        return;
    // Compared before rows_ is overwritten; the signal follows the reset so that listeners read
    // the new count.
    const bool countChanges = rows.size() != rows_.size();
    beginResetModel();
    rows_ = rows;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

}  // namespace orvalis
