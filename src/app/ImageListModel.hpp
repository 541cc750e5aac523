#pragma once

#include "models/ImageRecord.hpp"

#include <QAbstractListModel>
#include <QHash>
#include <QList>

namespace orvalis {

// The gallery's loaded records as a list model. Pages are appended as inserted rows, never by a
// reset; edits of one record are reported as a changed row.
class ImageListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        IdRole = Qt::UserRole + 1,
        FilenameRole,
        DisplayTitleRole,
        DateRole,
        WidthRole,
        HeightRole,
        RatingRole,
        IsFavoriteRole,
        ColorLabelRole,
        PickFlagRole,
        IsVideoRole,
        IsTrashedRole,
        TagsRole,
        UpdatedAtRole,
    };
    Q_ENUM(Roles)

    explicit ImageListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(records_.size()); }
    const QList<ImageRecord> &records() const { return records_; }

    // Replaces every record; returns false (and tells nobody) when the lists are equal.
    bool replaceAll(const QList<ImageRecord> &records);
    void append(const QList<ImageRecord> &records);
    // Replaces the record at row; returns false when it is equal already.
    bool replaceAt(int row, const ImageRecord &record);
    void removeAt(int row);
    // Row of the first record with this id, or -1.
    int indexOfId(int64_t id) const;
    // Constant time, whatever the number of loaded records.
    bool containsId(int64_t id) const { return idCounts_.contains(id); }

signals:
    void countChanged();
    // Any change of the records (reset, append, edit, removal).
    void recordsChanged();

private:
    void countIds(const QList<ImageRecord> &records);
    void uncountId(int64_t id);

    QList<ImageRecord> records_;
    // Loaded rows per id (a page may in principle repeat one).
    QHash<int64_t, int> idCounts_;
};

}  // namespace orvalis
