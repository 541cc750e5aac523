#pragma once

// The gallery's list rows over the loaded records: month headers and rows of tiles in the
// timeline, rows of tiles in the grid. Appended pages extend the rows in place; edits of a
// record refresh its row; rows that change kind (header or tiles) are removed and inserted
// again; only a change of layout or a new query resets the model.

#include "app/ImageListModel.hpp"
#include "views/Gallery/TimelineRows.hpp"

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace orvalis {

class GalleryRowModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the gallery view model")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int sectionCount READ sectionCount NOTIFY countChanged)

public:
    enum Roles {
        KindRole = Qt::UserRole + 1,
        SectionIdRole,
        MonthKeyRole,
        TitleRole,
        SectionRecordCountRole,
        FirstRecordRole,
        TileCountRole,
        TilesRole,
    };
    Q_ENUM(Roles)

    explicit GalleryRowModel(QObject *parent = nullptr);

    void setSource(ImageListModel *source);
    ImageListModel *source() const { return source_; }
    // Resets the rows when the layout changes.
    void setLayout(bool timeline, int columns);
    const TimelineRows &rows() const { return rows_; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rows_.rows().size()); }
    int sectionCount() const { return static_cast<int>(rows_.sections().size()); }
    Q_INVOKABLE int rowOfRecord(int record) const { return rows_.rowOfRecord(record); }
    // Header row of the section, or -1.
    Q_INVOKABLE int headerRowOfSection(const QString &sectionId) const;
    // {id, monthKey, title, count, headerRow, nextHeaderRow} of the row's section; empty
    // for no row. nextHeaderRow is -1 for the last section.
    Q_INVOKABLE QVariantMap sectionOfRow(int row) const;

signals:
    void countChanged();

private:
    void onRowsInserted(int first, int last);
    // Rebuilds from the records and reports the rows that differ; rows before the first record
    // that changed keep their delegates.
    void rebuildFrom(int firstChangedRecord);
    void resetRows();

    QPointer<ImageListModel> source_;
    TimelineRows rows_;
    // The rows the views know of while the tail is replaced, or -1 when they know them all.
    int shownRows_ = -1;
};

}  // namespace orvalis
