#pragma once

// The reference card of the keyboard shortcuts shown by the shortcut sheet. It only documents
// keys; the gallery, the viewer and the menu commands handle them.

#include <QList>
#include <QString>
#include <QStringList>

namespace orvalis {

struct ShortcutItem {
    QStringList keys;  // key caps, shown side by side
    QString title;
    QString description;

    friend bool operator==(const ShortcutItem &, const ShortcutItem &) = default;
};

struct ShortcutCategory {
    QString title;
    QString icon;  // symbol name
    QList<ShortcutItem> items;

    friend bool operator==(const ShortcutCategory &, const ShortcutCategory &) = default;
};

// The three categories of the card in display order.
const QList<ShortcutCategory> &shortcutCatalog();

// A blank search text gives the categories unchanged. Otherwise the text, lower-cased and not
// trimmed, must occur in an item's title, description or its caps joined by single spaces
// (all lower-cased); categories left without items are dropped.
QList<ShortcutCategory> filterShortcuts(const QList<ShortcutCategory> &categories, const QString &searchText);

}  // namespace orvalis
