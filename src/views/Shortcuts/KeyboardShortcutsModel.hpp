/*
 * Declares a list model that QML can create and steer through searchText alone. Writing that
 * property rebuilds the rows, and count and itemCount share one change signal because both are
 * derived from the same list.
 */
#pragma once

// The shortcut sheet's rows for the current search text: a heading row per category, then its
// items.

#include "views/Shortcuts/ShortcutCatalog.hpp"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class KeyboardShortcutsModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int itemCount READ itemCount NOTIFY countChanged)

public:
    // Starting above Qt::UserRole keeps these ids clear of Qt's own roles. A new role also needs a
    // case in data and a name in roleNames.
    enum Roles {
        IsHeadingRole = Qt::UserRole + 1,
        CategoryTitleRole,
        CategoryIconRole,
        TitleRole,
        DescriptionRole,
        KeysRole,
    };
    Q_ENUM(Roles)

    explicit KeyboardShortcutsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QString &searchText() const { return searchText_; }
    void setSearchText(const QString &text);
    // Headings are included: the unfiltered card has 27 shortcuts in 3 categories, so this gives
    // 30 and itemCount 27.
    int count() const { return static_cast<int>(rows_.size()); }
    // Shortcut rows shown, headings not counted.
    int itemCount() const;

signals:
    void searchTextChanged();
    void countChanged();

private:
    // A heading row leaves item at its default; a shortcut row repeats the title and icon of its
    // category.
    struct Row {
        bool isHeading = false;
        QString categoryTitle;
        QString categoryIcon;
        ShortcutItem item;
    };
    void rebuild();

    QString searchText_;
    QList<Row> rows_;
};

}  // namespace orvalis
