#pragma once

// Tag texts with their number of uses, as a list for the views.

#include "database/DatabaseService.hpp"

#include <QAbstractListModel>
#include <QList>

namespace orvalis {

class TagCountModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles { TagRole = Qt::UserRole + 1, CountRole, CountTextRole };
    Q_ENUM(Roles)

    explicit TagCountModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(tags_.size()); }
    const QList<TagCount> &tags() const { return tags_; }
    // Resets only when the list differs.
    void replaceAll(const QList<TagCount> &tags);

signals:
    void countChanged();

private:
    QList<TagCount> tags_;
};

}  // namespace orvalis
