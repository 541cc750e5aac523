#include "views/Sidebar/SidebarModel.hpp"

#include "app/AppState.hpp"
#include "app/SectionRules.hpp"

namespace orvalis {

SidebarModel::SidebarModel(QObject *parent) : QAbstractListModel(parent)
{
    for (const SidebarGroup &group : sidebarGroups()) {
        for (AppSection section : group.sections)
            rows_.append({AppSections::title(section), AppSections::systemImage(section), group.title});
    }
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row &row = rows_[index.row()];
    switch (role) {
    case TitleRole:
        return row.title;
    case SymbolRole:
        return row.symbol;
    case GroupRole:
        return row.group;
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarModel::roleNames() const
{
    return {{TitleRole, "title"}, {SymbolRole, "symbol"}, {GroupRole, "group"}};
}

QObject *SidebarModel::stateObject() const { return state_; }

void SidebarModel::setStateObject(QObject *object)
{
    auto *state = qobject_cast<AppState *>(object);
    if (state_ == state)
        return;
    if (state_)
        disconnect(state_, nullptr, this, nullptr);
    state_ = state;
    if (state_) {
        connect(state_, &AppState::isIndexingVectorsChanged, this, &SidebarModel::statusChanged);
        connect(state_, &AppState::isDatabaseOpenChanged, this, &SidebarModel::statusChanged);
    }
    emit stateChanged();
    emit statusChanged();
}

QString SidebarModel::statusColor() const
{
    const bool indexing = state_ && state_->isIndexingVectors();
    const bool open = state_ && state_->isDatabaseOpen();
    return statusLightColor(statusLight(indexing, open));
}

int SidebarModel::rowOf(const QString &title) const
{
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (rows_[i].title == title)
            return static_cast<int>(i);
    }
    return -1;
}

QString SidebarModel::titleAt(int row) const
{
    return row >= 0 && row < rows_.size() ? rows_[row].title : QString();
}

}  // namespace orvalis
