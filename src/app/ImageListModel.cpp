/*
 * Holds the gallery's records and serves them to views by role. Beside the list it keeps a count
 * of rows per id, so that asking whether an id is loaded needs no scan. Every change updates list
 * and counts together and ends with recordsChanged; calls that change nothing return early and
 * emit nothing.
 */
#include "app/ImageListModel.hpp"

namespace orvalis {

ImageListModel::ImageListModel(QObject *parent) : QAbstractListModel(parent) {}

// A valid parent is itself a row of this flat list and has no children.
int ImageListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant ImageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const ImageRecord &r = records_.at(index.row());
    // An absent value becomes an invalid QVariant, which QML sees as undefined rather than as 0 or
    // an empty text.
    auto optional = [](const auto &value) -> QVariant { return value ? QVariant::fromValue(*value) : QVariant(); };
    switch (role) {
    case IdRole:
        return QVariant::fromValue<qint64>(r.id);
    case FilenameRole:
        return r.filename;
    case Qt::DisplayRole:
    case DisplayTitleRole:
        return r.displayTitle();
    case DateRole:
        return optional(r.date);
    case WidthRole:
        return optional(r.width);
    case HeightRole:
        return optional(r.height);
    case RatingRole:
        return r.rating;
    case IsFavoriteRole:
        return r.isFavorite;
    case ColorLabelRole:
        return optional(r.colorLabel);
    case PickFlagRole:
        return static_cast<int>(r.pick());
    case IsVideoRole:
        return r.isVideo();
    case IsTrashedRole:
        return r.isTrashed();
    case TagsRole:
        return optional(r.tags);
    case UpdatedAtRole:
        return optional(r.updatedAt);
    default:
        return {};
    }
}

QHash<int, QByteArray> ImageListModel::roleNames() const
{
    return {
        {IdRole, "imageId"},        {FilenameRole, "filename"},     {DisplayTitleRole, "displayTitle"},
        {DateRole, "date"},         {WidthRole, "width"},           {HeightRole, "height"},
        {RatingRole, "rating"},     {IsFavoriteRole, "isFavorite"}, {ColorLabelRole, "colorLabel"},
        {PickFlagRole, "pickFlag"}, {IsVideoRole, "isVideo"},       {IsTrashedRole, "isTrashed"},
        {TagsRole, "tags"},         {UpdatedAtRole, "updatedAt"},
    };
}

bool ImageListModel::replaceAll(const QList<ImageRecord> &records)
{
    // A reset makes views rebuild their delegates, so an equal list must not cause one.
    if (records_ == records)
        return false;
    const int before = count();
    beginResetModel();
    records_ = records;
    idCounts_.clear();
    countIds(records_);
    endResetModel();
    if (before != count())
        emit countChanged();
    emit recordsChanged();
    return true;
}

void ImageListModel::append(const QList<ImageRecord> &records)
{
    if (records.isEmpty())
        return;
    // The last row is inclusive: with 100 rows loaded, appending 50 announces rows 100 to 149. An
    // empty list would put the last row before the first, hence the early return.
    beginInsertRows({}, count(), count() + static_cast<int>(records.size()) - 1);
    records_.append(records);
    countIds(records);
    endInsertRows();
    emit countChanged();
    emit recordsChanged();
}

bool ImageListModel::replaceAt(int row, const ImageRecord &record)
{
    if (row < 0 || row >= count() || records_.at(row) == record)
        return false;
    // The old id must be uncounted before the row is overwritten, because the new record may carry
    // a different one.
    uncountId(records_.at(row).id);
    records_[row] = record;
    ++idCounts_[record.id];
    const QModelIndex changed = index(row);
    // Without a list of roles, views treat every role of the row as changed.
    emit dataChanged(changed, changed);
    emit recordsChanged();
    return true;
}

void ImageListModel::removeAt(int row)
{
    if (row < 0 || row >= count())
        return;
    beginRemoveRows({}, row, row);
    // The id is read from the row, so this has to come before the removal.
    uncountId(records_.at(row).id);
    records_.removeAt(row);
    endRemoveRows();
    emit countChanged();
    emit recordsChanged();
}

void ImageListModel::countIds(const QList<ImageRecord> &records)
{
    for (const ImageRecord &record : records)
        ++idCounts_[record.id];
}

void ImageListModel::uncountId(int64_t id)
{
    const auto found = idCounts_.find(id);
    // containsId() looks only for the key, so an entry must go when its count reaches zero. If two
    // rows share an id, removing one leaves a count of 1 and the id still counts as loaded.
    if (found != idCounts_.end() && --*found <= 0)
        idCounts_.erase(found);
}

int ImageListModel::indexOfId(int64_t id) const
{
    // Spares the scan for ids that are not loaded.
    if (!containsId(id))
        return -1;
    for (int i = 0; i < count(); ++i) {
        if (records_.at(i).id == id)
            return i;
    }
    return -1;
}

}  // namespace orvalis
