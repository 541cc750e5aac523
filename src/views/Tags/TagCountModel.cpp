/*
 * Presents a list of tags with their counts to views, including a ready-made count text and an
 * emphasis flag. Data enters only through replaceAll, which swaps the whole list under a model
 * reset; there are no single-row updates.
 */
#include "views/Tags/TagCountModel.hpp"

namespace orvalis {

TagCountModel::TagCountModel(QObject *parent) : QAbstractListModel(parent) {}

int TagCountModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(tags_.size());
}

QVariant TagCountModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= tags_.size())
        return {};
    const TagCount &entry = tags_[index.row()];
    switch (role) {
    case TagRole:
        return entry.tag;
    case CountRole:
        return entry.count;
    case CountTextRole:
        return QString::number(entry.count) + QStringLiteral(" Bilder");
    case EmphasizedRole:
        // Worked out on each read from the row's count: with an emphasis count of 3, a tag counted
        // 3 times is emphasised, one counted twice is not.
        return isEmphasized(index.row());
    default:
        return {};
    }
}

QHash<int, QByteArray> TagCountModel::roleNames() const
{
    return {{TagRole, "tag"}, {CountRole, "count"}, {CountTextRole, "countText"}, {EmphasizedRole, "emphasized"}};
}

void TagCountModel::replaceAll(const QList<TagCount> &tags, int emphasisCount)
{
    if (tags == tags_ && emphasisCount == emphasisCount_)
        return;
    // Compared before tags_ is overwritten, as the sizes would be equal afterwards.
    const bool countChanges = tags.size() != tags_.size();
    beginResetModel();
    tags_ = tags;
    emphasisCount_ = emphasisCount;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

}  // namespace orvalis
