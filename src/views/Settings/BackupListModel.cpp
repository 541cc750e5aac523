/*
 * Serves a list of backup paths to a view as rows, each giving its file name, size text and full
 * path by role. setPaths() replaces the whole list in one model reset.
 */
#include "views/Settings/BackupListModel.hpp"

#include "app/settings/SettingsJobs.hpp"

#include <QFileInfo>

namespace orvalis {

int BackupListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(paths_.size());
}

QVariant BackupListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= paths_.size())
        return {};
    const QString &path = paths_.at(index.row());
    switch (role) {
    case FileNameRole:
        return QFileInfo(path).fileName();
    case SizeTextRole: {
        // Empty when the size cannot be read.
        const QFileInfo info(path);
        return info.exists() ? modelFiles::byteCountText(info.size()) : QString();
    }
    case PathRole:
        return path;
    default:
        return {};
    }
}

QHash<int, QByteArray> BackupListModel::roleNames() const
{
    return {{FileNameRole, "fileName"}, {SizeTextRole, "sizeText"}, {PathRole, "path"}};
}

void BackupListModel::setPaths(const QStringList &paths)
{
    if (paths == paths_)
        return;
    // Compared before the assignment, while the old length is still there: going from 4 paths to 4
    // others resets the rows but emits no countChanged.
    const bool countChanges = paths.size() != paths_.size();
    beginResetModel();
    paths_ = paths;
    endResetModel();
    if (countChanges)
        emit countChanged();
}

}  // namespace orvalis
