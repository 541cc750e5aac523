#pragma once

#include "database/DatabaseService.hpp"
#include "models/ImageRecord.hpp"

#include <QHash>
#include <QString>

#include <vector>

namespace orvalis {

// "yyyy-MM" from the date (when present, even empty), else from createdAt; "unknown" for
// anything that is not a year and a month from 1 to 12.
QString monthKey(const ImageRecord &record);
// True for a key of the form "yyyy-MM" with a month from 1 to 12.
bool isValidMonthKey(const QString &key);
// The key itself when valid, else "unknown" (the library's month query also yields "2024-13").
QString normalizedMonthKey(const QString &key);

// Month counts as a map; a key listed twice gets the sum, and keys that are no valid month
// are counted under "unknown".
QHash<QString, int64_t> monthCountMap(const std::vector<MonthCount> &counts);

// The read window of a further page with `loaded` records: up to 50 loaded positions again.
struct PageWindow {
    int limit = 0;
    int offset = 0;
};
PageWindow furtherPageWindow(int loaded, int pageSize);

}  // namespace orvalis
