/*
 * Presents the duplicate groups to QML as a flat list. Setting all groups resets the model, while
 * replacing or removing one changes only its own row, so a view can keep the others. Groups are
 * found by id through a linear search, not by a remembered row, since rows shift when one is
 * removed. Texts and image entries are built anew on each request and not cached.
 */
#include "views/Duplicates/DuplicateGroupListModel.hpp"

#include "views/Common/ThumbnailCellData.hpp"

#include <cmath>

namespace orvalis {

DuplicateGroupListModel::DuplicateGroupListModel(QObject *parent) : QAbstractListModel(parent) {}

void DuplicateGroupListModel::setGroups(QList<Group> groups)
{
    const int before = count();
    beginResetModel();
    groups_ = std::move(groups);
    endResetModel();
    // A reset does not tell users of the count property anything, so its signal is sent
    // separately, and only when the number differs.
    if (before != count())
        emit countChanged();
}

int DuplicateGroupListModel::indexOf(const QUuid &id) const
{
    for (int row = 0; row < groups_.size(); ++row) {
        if (groups_[row].id == id)
            return row;
    }
    return -1;
}

std::optional<DuplicateGroupListModel::Group> DuplicateGroupListModel::group(const QUuid &id) const
{
    const int row = indexOf(id);
    // Returns a copy, so the caller can edit it and hand it back through replace without touching
    // the list in between.
    return row < 0 ? std::nullopt : std::optional(groups_[row]);
}

void DuplicateGroupListModel::replace(const Group &group)
{
    const int row = indexOf(group.id);
    if (row < 0)
        return;
    // One image alone is no duplicate, so a group of two that loses one disappears here. The same
    // limit decides whether a group can be compared.
    if (group.images.size() < 2) {
        remove(group.id);
        return;
    }
    groups_[row] = group;
    // Without a list of roles the signal covers them all, so the texts and the images of the row
    // are read again.
    emit dataChanged(index(row), index(row));
}

void DuplicateGroupListModel::remove(const QUuid &id)
{
    // Every group with this id, as the screen's list may hold it only once anyway.
    for (int row = int(groups_.size()) - 1; row >= 0; --row) {
        if (groups_[row].id != id)
            continue;
        // Views must hear of the removal before the list changes and again after it. Walking from
        // the end keeps the rows still to be visited in place.
        beginRemoveRows({}, row, row);
        groups_.removeAt(row);
        endRemoveRows();
        emit countChanged();
    }
}

// A row has no children, so any valid parent gives 0.
int DuplicateGroupListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : count(); }

QVariant DuplicateGroupListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const Group &group = groups_[index.row()];
    switch (role) {
    case GroupIdRole:
        return group.id.toString(QUuid::WithoutBraces);
    case CountTextRole:
        return countText(group);
    case SimilarityTextRole:
        return similarityText(group);
    case CanCompareRole:
        return group.images.size() >= 2;
    case ImagesRole:
        return imageEntries(group);
    default:
        return {};
    }
}

QHash<int, QByteArray> DuplicateGroupListModel::roleNames() const
{
    return {
        {GroupIdRole, "groupId"},       {CountTextRole, "countText"}, {SimilarityTextRole, "similarityText"},
        {CanCompareRole, "canCompare"}, {ImagesRole, "images"},
    };
}

QString DuplicateGroupListModel::countText(const Group &group)
{
    return QString::number(group.images.size()) + QStringLiteral(" ähnliche Bilder");
}

QString DuplicateGroupListModel::similarityText(const Group &group)
{
    // A similarity of 0.904 gives 90.4 and so "90%". In the default rounding mode an exact half
    // goes to the even number: 0.125 gives 12.5 and then "12%".
    const float percent = group.similarity * 100.0f;
    return QString::number(double(std::nearbyint(percent)), 'f', 0) + QStringLiteral("% Übereinstimmung");
}

QString DuplicateGroupListModel::sizeText(const ImageRecord &record)
{
    if (!record.width || !record.height)
        return {};
    return QString::number(*record.width) + QStringLiteral(" × ") + QString::number(*record.height) +
           QStringLiteral(" px");
}

QString DuplicateGroupListModel::dateText(const ImageRecord &record)
{
    // "2024-05-17T10:30:00" becomes "2024-05-17"; a shorter text is returned whole.
    return record.date ? record.date->left(10) : QString();
}

QVariantList DuplicateGroupListModel::imageEntries(const Group &group)
{
    // Worked out once for the whole group. When it is empty, no image gets the "isBest" mark.
    const auto bestId = group.highestResolutionImageId();
    QVariantList entries;
    for (const ImageRecord &image : group.images) {
        // Starts from the same map as the library tiles and adds the three extra keys to it.
        QVariantMap entry = thumbnailCellData(image);
        entry.insert(QStringLiteral("isBest"), bestId && *bestId == image.id);
        entry.insert(QStringLiteral("sizeText"), sizeText(image));
        entry.insert(QStringLiteral("dateText"), dateText(image));
        entries.append(entry);
    }
    return entries;
}

}  // namespace orvalis
