#pragma once

#include <QQuickItem>
#include <QString>

namespace orvalis::test {

// The item of this object name below root, searched through the item tree, which delegates and
// the items of popups join without an object parent.
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

}  // namespace orvalis::test
