#pragma once

// The rows of the gallery list: in the timeline a header row per run of records of one month
// followed by rows of tiles; in the grid only rows of tiles. Built incrementally: a page
// appended to the records extends the last section and adds rows, nothing before it moves.

#include "models/ImageRecord.hpp"

#include <QList>
#include <QString>

#include <limits>
#include <vector>

namespace orvalis {

struct TimelineSection {
    QString id;  // month key, "#", position in the section list
    QString monthKey;
    QString title;
    int firstRecord = 0;
    int recordCount = 0;
    int headerRow = -1;  // -1 in the grid
    friend bool operator==(const TimelineSection &, const TimelineSection &) = default;
};

struct TimelineRow {
    enum class Kind { header, tiles };
    Kind kind = Kind::tiles;
    int section = 0;
    int firstRecord = 0;
    int tileCount = 0;  // 0 for a header
    friend bool operator==(const TimelineRow &, const TimelineRow &) = default;
};

// Columns of the adaptive grid: as many cells of at least minItem as fit, each at most
// 1.5 × minItem wide, spacing between them. maxCell bounds the cell (and minItem with it), so
// that a low pane still shows more than one row.
struct GridMetrics {
    int columns = 1;
    double cellWidth = 0;
    // Width of the cells and gaps of one full row.
    double rowWidth = 0;
};
GridMetrics gridMetrics(double availableWidth, double minItem, double spacing,
                        double maxCell = std::numeric_limits<double>::infinity());

class TimelineRows {
public:
    // Rows touched by append(): existing rows that changed, and the range of new ones.
    struct Change {
        QList<int> changedRows;
        int insertedFirst = 0;
        int insertedCount = 0;
    };

    TimelineRows(bool timeline = true, int columns = 1);

    bool isTimeline() const { return timeline_; }
    int columns() const { return columns_; }
    // Takes effect with the next rebuild().
    void setLayout(bool timeline, int columns);

    void rebuild(const QList<ImageRecord> &records);
    // Takes records [from, end) as newly appended after the records already taken.
    Change append(const QList<ImageRecord> &records, qsizetype from);
    // How many rows append() would add, without changing anything.
    int rowsAddedBy(const QList<ImageRecord> &records, qsizetype from) const;

    const std::vector<TimelineRow> &rows() const { return rows_; }
    const std::vector<TimelineSection> &sections() const { return sections_; }
    int recordCount() const { return static_cast<int>(keys_.size()); }
    // Month key taken for a record (empty in the grid).
    const QString &keyOfRecord(int record) const { return keys_.at(static_cast<size_t>(record)); }
    // The tile row holding the record, or -1.
    int rowOfRecord(int record) const;
    // The first section of the month, or -1.
    int firstSectionOfMonth(const QString &key) const;

private:
    bool timeline_ = true;
    int columns_ = 1;
    std::vector<TimelineRow> rows_;
    std::vector<TimelineSection> sections_;
    std::vector<QString> keys_;
};

}  // namespace orvalis
