/*
 * Provides the sidebar's rows and the colour of its status light, and turns a chosen row into the
 * current section. SidebarRows flattens the section groups once in its constructor; afterwards a
 * row number and a section can be translated both ways. SidebarModel owns these rows and connects
 * them to the app state: select writes the section there, and statusColor is computed from it on
 * each read.
 */
#include "views/Sidebar/SidebarModel.hpp"

#include "app/AppState.hpp"
#include "app/SectionRules.hpp"

namespace orvalis {

SidebarRows::SidebarRows(QObject *parent) : QAbstractListModel(parent)
{
    // Groups are walked in order and their sections appended, so each row carries its group title
    // and sections of one group stay adjacent.
    for (const SidebarGroup &group : sidebarGroups()) {
        for (AppSection section : group.sections)
            rows_.append({section, group.title});
    }
}

int SidebarRows::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SidebarRows::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row &row = rows_[index.row()];
    switch (role) {
    case SectionRole:
        return QVariant::fromValue(row.section);
    case TitleRole:
        return AppSections::title(row.section);
    case SymbolRole:
        return AppSections::systemImage(row.section);
    case GroupRole:
        return row.group;
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarRows::roleNames() const
{
    return {{SectionRole, "section"}, {TitleRole, "title"}, {SymbolRole, "symbol"}, {GroupRole, "group"}};
}

int SidebarRows::rowOf(AppSection section) const
{
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (rows_[i].section == section)
            return static_cast<int>(i);
    }
    return -1;
}

std::optional<AppSection> SidebarRows::sectionAt(int row) const
{
    if (row < 0 || row >= rows_.size())
        return std::nullopt;
    return rows_[row].section;
}

// The rows get this model as their parent, so they are destroyed with it.
SidebarModel::SidebarModel(QObject *parent) : AppStateViewModel(parent), rows_(new SidebarRows(this)) {}

AppStateViewModel::Connections SidebarModel::connectAppState(AppState &state)
{
    return {
        connect(&state, &AppState::isIndexingVectorsChanged, this, &SidebarModel::statusChanged),
        connect(&state, &AppState::isDatabaseOpenChanged, this, &SidebarModel::statusChanged),
    };
}

// A different app state can bring other values without sending a change signal, so the colour is
// announced as changed here.
void SidebarModel::appStateReplaced() { emit statusChanged(); }

QString SidebarModel::statusColor() const
{
    // With no app state both flags are false, the same input as an idle state with a closed
    // database.
    const bool indexing = appState() && appState()->isIndexingVectors();
    const bool open = appState() && appState()->isDatabaseOpen();
    return statusLightColor(statusLight(indexing, open));
}

void SidebarModel::select(int row)
{
    const auto section = rows_->sectionAt(row);
    if (section && appState())
        appState()->setCurrentSection(*section);
}

}  // namespace orvalis
