/*
 * Sorts records and month counts under month keys, with "unknown" collecting whatever has no valid
 * month, and works out which rows a further page reads.
 */
#include "app/PagingRules.hpp"

#include <algorithm>

namespace orvalis {

bool isValidMonthKey(const QString &key)
{
    if (key.size() != 7)
        return false;
    const QList<QStringView> pieces = QStringView(key).split(u'-', Qt::SkipEmptyParts);
    if (pieces.size() != 2)
        return false;
    bool yearOk = false;
    bool monthOk = false;
    [[maybe_unused]] const int year = pieces[0].toInt(&yearOk, 10);
    const int month = pieces[1].toInt(&monthOk, 10);
    return yearOk && monthOk && month >= 1 && month <= 12;
}

QString normalizedMonthKey(const QString &key) { return isValidMonthKey(key) ? key : QStringLiteral("unknown"); }

QString monthKey(const ImageRecord &record)
{
    const QString source = record.date ? *record.date : record.createdAt.value_or(QString());
    return normalizedMonthKey(source.left(7));
}

QHash<QString, int64_t> monthCountMap(const std::vector<MonthCount> &counts)
{
    QHash<QString, int64_t> map;
    for (const MonthCount &entry : counts)
        map[normalizedMonthKey(entry.key)] += entry.count;
    return map;
}

PageWindow furtherPageWindow(int loaded, int pageSize)
{
    // With 200 records loaded and a page size of 100 this gives limit 150 and offset 150: 50
    // positions read again, then 100 new ones. With 20 loaded the overlap is 20 and the offset 0.
    const int overlap = std::min(loaded, 50);
    return {overlap + pageSize, loaded - overlap};
}

}  // namespace orvalis
