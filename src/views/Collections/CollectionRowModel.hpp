#pragma once

// The rows of the collections list: per collection its header, then its albums (or one row
// saying it has none), in the order of the state's lists.

#include "models/AlbumRecord.hpp"
#include "models/CollectionRecord.hpp"

#include <QAbstractListModel>
#include <QList>

#include <optional>

namespace orvalis {

struct CollectionRow {
    enum class Kind { collection, album, noAlbums };
    Kind kind = Kind::collection;
    CollectionRecord collection;
    std::optional<AlbumRecord> album;

    friend bool operator==(const CollectionRow &, const CollectionRow &) = default;
};

// The flat rows of the lists; albums whose collection is not listed are left out.
QList<CollectionRow> collectionRows(const QList<CollectionRecord> &collections, const QList<AlbumRecord> &albums);

class CollectionRowModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        KindRole = Qt::UserRole + 1,
        CollectionIdRole,
        AlbumIdRole,
        NameRole,
        DescriptionRole,
        ColorRole,
        IsSmartRole,
        CountTextRole,
    };
    Q_ENUM(Roles)

    explicit CollectionRowModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.size()); }
    const QList<CollectionRow> &rows() const { return rows_; }
    // Resets only when the rows differ.
    void replaceAll(const QList<CollectionRow> &rows);

signals:
    void countChanged();

private:
    QList<CollectionRow> rows_;
};

}  // namespace orvalis
