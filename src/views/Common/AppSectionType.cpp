/*
 * Fills a property map from the enum's meta data once, at construction.
 */
#include "views/Common/AppSectionType.hpp"

#include "models/AppSection.hpp"

#include <QMetaEnum>

namespace orvalis {

AppSectionType::AppSectionType(QObject *parent) : QQmlPropertyMap(this, parent)
{
    const QMetaEnum sections = QMetaEnum::fromType<AppSection>();
    for (int i = 0; i < sections.keyCount(); ++i)
        insert(QString::fromLatin1(sections.key(i)), sections.value(i));
    freeze();
}

// freeze() only stops new keys; returning the stored value discards what QML writes to an existing
// one.
QVariant AppSectionType::updateValue(const QString &key, const QVariant &) { return value(key); }

}  // namespace orvalis
