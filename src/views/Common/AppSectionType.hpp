#pragma once

// The sections for QML under the enum's own names: AppSection.gallery, AppSection.map, …, each
// the AppSection value that AppState.currentSection reads and takes. QML reads the values of a
// registered enum only when they start with a capital letter, so the names come from the
// enum's meta data into a read-only map instead.

#include <QQmlPropertyMap>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class AppSectionType : public QQmlPropertyMap {
    Q_OBJECT
    QML_NAMED_ELEMENT(AppSection)
    QML_SINGLETON

public:
    explicit AppSectionType(QObject *parent = nullptr);

protected:
    QVariant updateValue(const QString &key, const QVariant &input) override;
};

}  // namespace orvalis
