/*
 * Splits image records into the rows of a scrolling gallery and works out how many cells fit
 * across it. rebuild() empties everything and runs append() from record 0, so both build rows by
 * the same rules. append() opens a section when the month changes and fills tile rows up to the
 * column count. rowsAddedBy() repeats that walk with counters only, so a change to one has to be
 * made in the other.
 */
#include "views/Gallery/TimelineRows.hpp"

#include "views/Gallery/TimelineMonth.hpp"

#include <algorithm>
#include <cmath>

namespace orvalis {

GridMetrics gridMetrics(double availableWidth, double minItem, double spacing, double maxCell)
{
    GridMetrics metrics;
    const double width = std::max(availableWidth, 1.0);
    // std::clamp() needs an upper bound no smaller than the lower one, so maxCell is raised to 1
    // before it limits minItem.
    maxCell = std::max(maxCell, 1.0);
    minItem = std::clamp(minItem, 1.0, maxCell);
    // One spacing is added to the width because n cells have n - 1 gaps. Width 500, minItem 150
    // and spacing 10 give floor(510 / 160) = 3 columns and a share of (500 - 20) / 3 = 160.
    metrics.columns = std::max(1, static_cast<int>(std::floor((width + spacing) / (minItem + spacing))));
    const double share = (width - (metrics.columns - 1) * spacing) / metrics.columns;
    metrics.cellWidth = std::max(1.0, std::min({share, minItem * 1.5, maxCell}));
    metrics.rowWidth = metrics.columns * metrics.cellWidth + (metrics.columns - 1) * spacing;
    return metrics;
}

TimelineRows::TimelineRows(bool timeline, int columns) { setLayout(timeline, columns); }

void TimelineRows::setLayout(bool timeline, int columns)
{
    // Rows already built keep the old column count, so rebuild() has to come before the next
    // append().
    timeline_ = timeline;
    columns_ = std::max(columns, 1);
}

void TimelineRows::rebuild(const QList<ImageRecord> &records)
{
    rows_.clear();
    sections_.clear();
    keys_.clear();
    keys_.reserve(static_cast<size_t>(records.size()));
    append(records, 0);
}

TimelineRows::Change TimelineRows::append(const QList<ImageRecord> &records, qsizetype from)
{
    Change change;
    const int oldRows = static_cast<int>(rows_.size());
    change.insertedFirst = oldRows;
    // Rows from oldRows on are reported as inserted instead; the grid's headerRow of -1 is dropped
    // here too.
    auto touch = [&](int row) {
        if (row >= 0 && row < oldRows && !change.changedRows.contains(row))
            change.changedRows.append(row);
    };
    for (qsizetype i = from; i < records.size(); ++i) {
        const int index = static_cast<int>(keys_.size());
        QString key = timeline_ ? TimelineMonth::key(records.at(i)) : QString();
        if (sections_.empty() || (timeline_ && sections_.back().monthKey != key)) {
            TimelineSection section;
            // The position keeps ids apart when a month comes up again after another one.
            section.id = key + QLatin1Char('#') + QString::number(sections_.size());
            section.monthKey = key;
            section.title = timeline_ ? TimelineMonth::title(key) : QString();
            section.firstRecord = index;
            if (timeline_) {
                section.headerRow = static_cast<int>(rows_.size());
                rows_.push_back({TimelineRow::Kind::header, static_cast<int>(sections_.size()), index, 0});
            }
            sections_.push_back(std::move(section));
        }
        TimelineSection &section = sections_.back();
        // A count of 0 passes too, so a new section gets its first tile row at once and
        // rows_.back() below belongs to this section. With 2 columns, the sixth record of a month
        // finds recordCount 5, adds no row and brings the last row to 2 tiles.
        if (section.recordCount % columns_ == 0)
            rows_.push_back({TimelineRow::Kind::tiles, static_cast<int>(sections_.size()) - 1, index, 0});
        ++rows_.back().tileCount;
        ++section.recordCount;
        touch(section.headerRow);
        touch(static_cast<int>(rows_.size()) - 1);
        keys_.push_back(std::move(key));
    }
    change.insertedCount = static_cast<int>(rows_.size()) - oldRows;
    return change;
}

int TimelineRows::rowsAddedBy(const QList<ImageRecord> &records, qsizetype from) const
{
    int added = 0;
    bool hasSection = !sections_.empty();
    QString key = hasSection ? sections_.back().monthKey : QString();
    int inSection = hasSection ? sections_.back().recordCount : 0;
    for (qsizetype i = from; i < records.size(); ++i) {
        const QString recordKey = timeline_ ? TimelineMonth::key(records.at(i)) : QString();
        // With 3 columns and 4 records in the last section, two more of that month add nothing;
        // one of the next month then adds a header and a tile row, 2 in all.
        if (!hasSection || (timeline_ && recordKey != key)) {
            hasSection = true;
            key = recordKey;
            inSection = 0;
            if (timeline_)
                ++added;
        }
        if (inSection % columns_ == 0)
            ++added;
        ++inSection;
    }
    return added;
}

int TimelineRows::rowOfRecord(int record) const
{
    if (record < 0 || record >= recordCount())
        return -1;
    // The last row starting at or before the record; a header shares its first tile row's start.
    const auto after = std::upper_bound(rows_.cbegin(), rows_.cend(), record,
                                        [](int value, const TimelineRow &row) { return value < row.firstRecord; });
    if (after == rows_.cbegin())
        return -1;
    return static_cast<int>(std::prev(after) - rows_.cbegin());
}

int TimelineRows::firstSectionOfMonth(const QString &key) const
{
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (sections_[i].monthKey == key)
            return static_cast<int>(i);
    }
    return -1;
}

}  // namespace orvalis
