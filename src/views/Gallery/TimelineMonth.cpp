/*
 * Turns month keys into German titles and groups counts per month into years for the timeline's
 * index. Key validity is decided by the paging rules, and the titles add their own check that the
 * month is between 1 and 12. The QML functions convert a variant map to typed counts, run the same
 * grouping and pack the result into variant lists.
 */
#include "views/Gallery/TimelineMonth.hpp"

#include "app/PagingRules.hpp"

#include <algorithm>
#include <map>

namespace orvalis {

namespace TimelineMonth {

namespace {

// In calendar order, read at month - 1. The names are decoded as UTF-8 because of the umlaut in
// the third entry.
const char *const kTitles[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                               "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
const char *const kShortTitles[] = {"Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};

// The month from the key's last two characters, when the key is valid and they name one.
std::optional<int> monthNumber(const QString &key)
{
    if (!isValidKey(key))
        return std::nullopt;
    bool ok = false;
    // For "2024-07" the last two characters "07" give 7. The range check keeps the title tables
    // from being read outside their twelve entries.
    const int month = key.right(2).toInt(&ok, 10);
    if (!ok || month < 1 || month > 12)
        return std::nullopt;
    return month;
}

}  // namespace

QString unknownKey() { return QStringLiteral("unknown"); }

QString key(const ImageRecord &record) { return monthKey(record); }

bool isValidKey(const QString &key) { return isValidMonthKey(key); }

std::optional<QString> year(const QString &key)
{
    if (!isValidKey(key))
        return std::nullopt;
    return key.left(4);
}

// "2024-07" becomes "Juli 2024": month 7 reads entry 6, and the first four characters are the
// year.
QString title(const QString &key)
{
    const auto month = monthNumber(key);
    if (!month)
        return QStringLiteral("Ohne Aufnahmedatum");
    return QString::fromUtf8(kTitles[*month - 1]) + QLatin1Char(' ') + key.left(4);
}

QString shortTitle(const QString &key)
{
    const auto month = monthNumber(key);
    return month ? QString::fromUtf8(kShortTitles[*month - 1]) : QStringLiteral("Ohne Datum");
}

// Sorted maps put years and months in text order, which for "yyyy-MM" is also the order in time.
// Counts of 3 for "2024-07", 2 for "2024-01" and 1 for "2023-12" give, when descending, 2024 with
// "2024-07" before "2024-01", then 2023.
IndexGroups indexGroups(const QHash<QString, int64_t> &counts, bool descending)
{
    IndexGroups groups;
    std::map<QString, std::map<QString, int64_t>> years;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (normalizedMonthKey(it.key()) == unknownKey())
            groups.unknownCount += it.value();
        else
            years[it.key().left(4)][it.key()] += it.value();
    }
    for (const auto &[yearText, months] : years) {
        YearGroup group{yearText, {}};
        for (const auto &[monthKey, count] : months)
            group.months.append({monthKey, count});
        // Months and years are reversed separately; reversing the years alone would leave each
        // year's months oldest first.
        if (descending)
            std::reverse(group.months.begin(), group.months.end());
        groups.years.append(group);
    }
    if (descending)
        std::reverse(groups.years.begin(), groups.years.end());
    return groups;
}

}  // namespace TimelineMonth

namespace {

// A value that cannot be converted to a number counts as 0.
QHash<QString, int64_t> countsOf(const QVariantMap &map)
{
    QHash<QString, int64_t> counts;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        counts.insert(it.key(), it.value().toLongLong());
    return counts;
}

}  // namespace

// Each year's total is the sum of its months, so records without a valid month are in no total;
// unknownCount() reports them.
QVariantList TimelineMonthFunctions::yearGroups(const QVariantMap &counts, bool descending) const
{
    QVariantList result;
    for (const TimelineMonth::YearGroup &group : TimelineMonth::indexGroups(countsOf(counts), descending).years) {
        QVariantList months;
        qint64 total = 0;
        for (const TimelineMonth::MonthEntry &month : group.months) {
            months.append(QVariantMap{{QStringLiteral("key"), month.key},
                                      {QStringLiteral("count"), QVariant::fromValue<qint64>(month.count)}});
            total += month.count;
        }
        result.append(QVariantMap{{QStringLiteral("year"), group.year},
                                  {QStringLiteral("total"), total},
                                  {QStringLiteral("months"), months}});
    }
    return result;
}

// The direction passed here does not matter, since it affects only the order of the years and
// months.
qint64 TimelineMonthFunctions::unknownCount(const QVariantMap &counts) const
{
    return TimelineMonth::indexGroups(countsOf(counts), false).unknownCount;
}

}  // namespace orvalis
