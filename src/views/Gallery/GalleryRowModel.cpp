/*
 * Turns the flat list of image records into list rows and keeps attached views in step with it. A
 * signal of the source leads to a full reset, to an append at the end, or to a fresh row set that
 * is compared with the current one so that only the difference is reported. The rows hold just
 * positions and counts; data() reads the images themselves from the source when asked for a row's
 * tiles.
 */
#include "views/Gallery/GalleryRowModel.hpp"

#include "views/Common/ThumbnailCellData.hpp"
#include "views/Gallery/TimelineMonth.hpp"

#include <algorithm>

namespace orvalis {

GalleryRowModel::GalleryRowModel(QObject *parent) : QAbstractListModel(parent) {}

void GalleryRowModel::setSource(ImageListModel *source)
{
    // Setting the same source again must not connect a second time, or each change would be
    // handled twice.
    if (source_ == source)
        return;
    // The lambdas below have this object as their context, so this one call drops them along with
    // the plain slot.
    if (source_)
        disconnect(source_, nullptr, this, nullptr);
    source_ = source;
    if (source_) {
        connect(source_, &QAbstractItemModel::modelReset, this, &GalleryRowModel::resetRows);
        connect(source_, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { onRowsInserted(first, last); });
        // A removal shifts all later records forward, so only rows that end before the first
        // removed one can stay.
        connect(source_, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &, int first, int) { rebuildFrom(first); });
        // A move can touch records on both sides, so with 0 no row of tiles counts as unchanged.
        connect(source_, &QAbstractItemModel::rowsMoved, this, [this] { rebuildFrom(0); });
        connect(source_, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                    const auto &records = source_->records();
                    // A record that now belongs to another month shifts the borders between
                    // sections, which no refresh in place can show. The rebuild from the first
                    // such record covers the later ones too, hence the return.
                    for (int i = topLeft.row(); i <= bottomRight.row() && i < rows_.recordCount(); ++i) {
                        if (rows_.isTimeline() && TimelineMonth::key(records.at(i)) != rows_.keyOfRecord(i)) {
                            rebuildFrom(i);
                            return;
                        }
                    }
                    // No month changed here, so kind, title and counts still hold and only the
                    // tiles need to be read again.
                    for (int i = topLeft.row(); i <= bottomRight.row(); ++i) {
                        const int row = rows_.rowOfRecord(i);
                        if (row >= 0)
                            emit dataChanged(index(row), index(row), {TilesRole});
                    }
                });
    }
    resetRows();
}

void GalleryRowModel::setLayout(bool timeline, int columns)
{
    // Raised before the comparison, so that 0 columns while 1 is in use counts as no change.
    columns = std::max(columns, 1);
    if (rows_.isTimeline() == timeline && rows_.columns() == columns)
        return;
    rows_.setLayout(timeline, columns);
    resetRows();
}

void GalleryRowModel::resetRows()
{
    const int before = count();
    beginResetModel();
    rows_.rebuild(source_ ? source_->records() : QList<ImageRecord>());
    endResetModel();
    if (before != count())
        emit countChanged();
}

void GalleryRowModel::onRowsInserted(int first, int last)
{
    // Appending works only when the new records start right where the rows end: with 100 records
    // covered, first = 100 is appended, while first = 40 goes through the rebuild.
    if (!source_ || first != rows_.recordCount()) {
        rebuildFrom(first);
        return;
    }
    Q_UNUSED(last);
    // Asked before rows_ changes, because beginInsertRows needs the range in advance: 12 rows and
    // 3 added announce rows 12 to 14. With nothing added no insert is announced, and only the
    // changed rows are refreshed.
    const int added = rows_.rowsAddedBy(source_->records(), first);
    if (added > 0)
        beginInsertRows({}, count(), count() + added - 1);
    const TimelineRows::Change change = rows_.append(source_->records(), first);
    if (added > 0)
        endInsertRows();
    for (int row : change.changedRows)
        emit dataChanged(index(row), index(row));
    if (added > 0)
        emit countChanged();
}

void GalleryRowModel::rebuildFrom(int firstChangedRecord)
{
    // Built beside rows_ with the same layout, so that old and new can be compared before the
    // views hear of anything.
    TimelineRows next(rows_.isTimeline(), rows_.columns());
    next.rebuild(source_ ? source_->records() : QList<ImageRecord>());
    const auto &oldRows = rows_.rows();
    const auto &newRows = next.rows();
    // The sizes are copied because the references no longer describe the two sets once next has
    // been moved into rows_.
    const int oldCount = static_cast<int>(oldRows.size());
    const int newCount = static_cast<int>(newRows.size());
    const int common = std::min(oldCount, newCount);
    auto sameRow = [&](int i) {
        const TimelineRow &a = oldRows[static_cast<size_t>(i)];
        const TimelineRow &b = newRows[static_cast<size_t>(i)];
        if (!(a == b) ||
            !(rows_.sections()[static_cast<size_t>(a.section)] == next.sections()[static_cast<size_t>(b.section)]))
            return false;
        // Equal positions do not prove equal images, so a row of tiles must also end before the
        // first changed record. A row of 4 tiles from record 8 stays for a change at 12, but not
        // for one at 11. Headers show no record and skip this test.
        return b.kind == TimelineRow::Kind::header || b.firstRecord + b.tileCount <= firstChangedRecord;
    };
    int firstChanged = 0;
    while (firstChanged < common && sameRow(firstChanged))
        ++firstChanged;
    // Rows that keep their kind are updated in place; from the first row whose kind differs on,
    // the rows are removed and inserted again, so that each gets the delegate of its kind.
    int firstOfOtherKind = firstChanged;
    while (firstOfOtherKind < common &&
           oldRows[static_cast<size_t>(firstOfOtherKind)].kind == newRows[static_cast<size_t>(firstOfOtherKind)].kind)
        ++firstOfOtherKind;
    // With the same kinds and the same length no row comes or goes; the dataChanged below is
    // enough.
    if (firstOfOtherKind == common && newCount == oldCount) {
        rows_ = std::move(next);
    } else {
        const bool removes = firstOfOtherKind < oldCount;
        if (removes)
            beginRemoveRows({}, firstOfOtherKind, oldCount - 1);
        rows_ = std::move(next);
        // rows_ already holds the new rows, yet the views may only see the kept head until the
        // insertion is announced. With 10 old rows, 12 new ones and a split at 4, rows 4 to 9 go,
        // rowCount() says 4, then rows 4 to 11 come.
        shownRows_ = firstOfOtherKind;
        if (removes)
            endRemoveRows();
        const bool inserts = firstOfOtherKind < newCount;
        if (inserts)
            beginInsertRows({}, firstOfOtherKind, newCount - 1);
        // Lifted between the begin and end calls, where the model contract expects the row count
        // to grow.
        shownRows_ = -1;
        if (inserts)
            endInsertRows();
    }
    // Sent last, when the row numbers are final again.
    if (firstChanged < firstOfOtherKind)
        emit dataChanged(index(firstChanged), index(firstOfOtherKind - 1));
    if (newCount != oldCount)
        emit countChanged();
}

int GalleryRowModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: its rows have no children.
    if (parent.isValid())
        return 0;
    return shownRows_ >= 0 ? shownRows_ : count();
}

QVariant GalleryRowModel::data(const QModelIndex &index, int role) const
{
    // Checked against rowCount() rather than count(), so that a read in the middle of a
    // replacement stays within the rows announced so far.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const TimelineRow &row = rows_.rows()[static_cast<size_t>(index.row())];
    const TimelineSection &section = rows_.sections()[static_cast<size_t>(row.section)];
    switch (role) {
    case KindRole:
        return row.kind == TimelineRow::Kind::header ? QStringLiteral("header") : QStringLiteral("tiles");
    case SectionIdRole:
        return section.id;
    case MonthKeyRole:
        return section.monthKey;
    case TitleRole:
        return section.title;
    case SectionRecordCountRole:
        return section.recordCount;
    case FirstRecordRole:
        return row.firstRecord;
    case TileCountRole:
        return row.tileCount;
    case TilesRole: {
        QVariantList tiles;
        if (!source_)
            return tiles;
        const auto &records = source_->records();
        // The second bound covers a record list that is shorter than the row expects: a row of 4
        // tiles from record 8 gives only two when there are 10 records.
        for (int i = row.firstRecord; i < row.firstRecord + row.tileCount && i < records.size(); ++i)
            tiles.append(thumbnailCellData(records.at(i)));
        return tiles;
    }
    default:
        return {};
    }
}

QHash<int, QByteArray> GalleryRowModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {SectionIdRole, "sectionId"},
        {MonthKeyRole, "monthKey"},
        {TitleRole, "title"},
        {SectionRecordCountRole, "sectionRecordCount"},
        {FirstRecordRole, "firstRecord"},
        {TileCountRole, "tileCount"},
        {TilesRole, "tiles"},
    };
}

int GalleryRowModel::headerRowOfSection(const QString &sectionId) const
{
    for (const TimelineSection &section : rows_.sections()) {
        if (section.id == sectionId)
            return section.headerRow;
    }
    return -1;
}

QVariantMap GalleryRowModel::sectionOfRow(int row) const
{
    if (row < 0 || row >= count())
        return {};
    const size_t index = static_cast<size_t>(rows_.rows()[static_cast<size_t>(row)].section);
    const TimelineSection &section = rows_.sections()[index];
    // Sections are stored in row order, so the next entry's header marks where this section ends.
    const int next = index + 1 < rows_.sections().size() ? rows_.sections()[index + 1].headerRow : -1;
    return {
        {QStringLiteral("id"), section.id},
        {QStringLiteral("monthKey"), section.monthKey},
        {QStringLiteral("title"), section.title},
        {QStringLiteral("count"), section.recordCount},
        {QStringLiteral("headerRow"), section.headerRow},
        {QStringLiteral("nextHeaderRow"), next},
    };
}

}  // namespace orvalis
