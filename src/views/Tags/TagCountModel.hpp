#pragma once

// Tag texts with their number of uses, as a list for the views. A tag whose count equals the
// emphasis count (the number of items it is counted over, when that is given) is emphasised.

#include "app/tags/TagOperations.hpp"

#include <QAbstractListModel>
#include <QList>

namespace orvalis {

class TagCountModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles { TagRole = Qt::UserRole + 1, CountRole, CountTextRole, EmphasizedRole };
    Q_ENUM(Roles)

    explicit TagCountModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(tags_.size()); }
    const QList<TagCount> &tags() const { return tags_; }
    int emphasisCount() const { return emphasisCount_; }
    bool isEmphasized(int row) const { return emphasisCount_ > 0 && tags_.at(row).count == emphasisCount_; }
    // Resets only when the list or the emphasis count differs; 0 emphasises nothing.
    void replaceAll(const QList<TagCount> &tags, int emphasisCount = 0);

signals:
    void countChanged();

private:
    QList<TagCount> tags_;
    int emphasisCount_ = 0;
};

}  // namespace orvalis
