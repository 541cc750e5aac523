#pragma once

// Month keys of the timeline ("yyyy-MM" or "unknown") with their German titles, and the year
// groups of the month index. The key rule itself lives with the paging rules.

#include "models/ImageRecord.hpp"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

namespace TimelineMonth {

QString unknownKey();
QString key(const ImageRecord &record);
bool isValidKey(const QString &key);
// The first four characters of a valid key.
std::optional<QString> year(const QString &key);
// "Juli 2024"; "Ohne Aufnahmedatum" for anything whose last two characters are no month.
QString title(const QString &key);
// "Jul"; "Ohne Datum" as the fallback.
QString shortTitle(const QString &key);

struct MonthEntry {
    QString key;
    int64_t count = 0;
    friend bool operator==(const MonthEntry &, const MonthEntry &) = default;
};
struct YearGroup {
    QString year;
    QList<MonthEntry> months;
    friend bool operator==(const YearGroup &, const YearGroup &) = default;
};
struct IndexGroups {
    QList<YearGroup> years;
    // Records without a valid month, keys that are no month included.
    int64_t unknownCount = 0;
};
// Years and their months in text order, newest first when descending.
IndexGroups indexGroups(const QHash<QString, int64_t> &counts, bool descending);

}  // namespace TimelineMonth

// TimelineMonth for QML.
class TimelineMonthFunctions : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(TimelineMonth)
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString title(const QString &key) const { return TimelineMonth::title(key); }
    Q_INVOKABLE QString shortTitle(const QString &key) const { return TimelineMonth::shortTitle(key); }
    Q_INVOKABLE QString year(const QString &key) const { return TimelineMonth::year(key).value_or(QString()); }
    Q_INVOKABLE bool isValidKey(const QString &key) const { return TimelineMonth::isValidKey(key); }
    // [{year, total, months: [{key, count}]}] of a key-to-count map.
    Q_INVOKABLE QVariantList yearGroups(const QVariantMap &counts, bool descending) const;
    Q_INVOKABLE qint64 unknownCount(const QVariantMap &counts) const;
};

}  // namespace orvalis
