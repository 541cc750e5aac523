/*
 * Serves the shortcut card to a list view as one flat list of rows, narrowed by a search text.
 * Construction and setSearchText both lead to rebuild, which filters the catalogue and swaps the
 * result in under a model reset. After that rowCount, data and itemCount read from rows_ and do no
 * filtering of their own.
 */
#include "views/Shortcuts/KeyboardShortcutsModel.hpp"

namespace orvalis {

KeyboardShortcutsModel::KeyboardShortcutsModel(QObject *parent) : QAbstractListModel(parent) { rebuild(); }

int KeyboardShortcutsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant KeyboardShortcutsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rows_.size())
        return {};
    const Row &row = rows_[index.row()];
    switch (role) {
    case IsHeadingRole:
        return row.isHeading;
    case CategoryTitleRole:
        return row.categoryTitle;
    case CategoryIconRole:
        return row.categoryIcon;
    case TitleRole:
        return row.item.title;
    case DescriptionRole:
        return row.item.description;
    case KeysRole:
        return row.item.keys;
    default:
        return {};
    }
}

QHash<int, QByteArray> KeyboardShortcutsModel::roleNames() const
{
    return {{IsHeadingRole, "isHeading"}, {CategoryTitleRole, "categoryTitle"}, {CategoryIconRole, "categoryIcon"},
            {TitleRole, "title"},         {DescriptionRole, "description"},     {KeysRole, "keys"}};
}

void KeyboardShortcutsModel::setSearchText(const QString &text)
{
    if (searchText_ == text)
        return;
    searchText_ = text;
    // Sent before the rows change, so a handler of this signal still reads the old rows;
    // countChanged follows once the new ones are in place.
    emit searchTextChanged();
    rebuild();
}

int KeyboardShortcutsModel::itemCount() const
{
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const Row &row) { return !row.isHeading; }));
}

void KeyboardShortcutsModel::rebuild()
{
    // Filled before the reset begins, so views see either the old rows or the complete new ones.
    QList<Row> rows;
    for (const ShortcutCategory &category : filterShortcuts(shortcutCatalog(), searchText_)) {
        rows.append({true, category.title, category.icon, {}});
        for (const ShortcutItem &item : category.items)
            rows.append({false, category.title, category.icon, item});
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
    // Sent on each rebuild, even if the number of rows stays the same.
    emit countChanged();
}

}  // namespace orvalis
