#pragma once

// The duplicate groups on screen, one row per group card: its header texts and one entry per
// image with what the image column shows.

#include "app/duplicates/DuplicateOperations.hpp"

#include <QAbstractListModel>
#include <QList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class DuplicateGroupListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by DuplicatesViewModel")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    using Group = DuplicateGroup;

    enum Roles {
        GroupIdRole = Qt::UserRole + 1,
        CountTextRole,
        SimilarityTextRole,
        CanCompareRole,
        ImagesRole,
    };

    explicit DuplicateGroupListModel(QObject *parent = nullptr);

    int count() const { return int(groups_.size()); }
    const QList<Group> &groups() const { return groups_; }
    void setGroups(QList<Group> groups);
    // The row of the group with this id; -1 when it is gone.
    int indexOf(const QUuid &id) const;
    std::optional<Group> group(const QUuid &id) const;
    // Replaces the group of the same id (its row redraws) or, when `group` has fewer than two
    // images, removes it.
    void replace(const Group &group);
    void remove(const QUuid &id);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // "3 ähnliche Bilder"
    static QString countText(const Group &group);
    // "90% Übereinstimmung": similarity × 100 in single precision, rounded.
    static QString similarityText(const Group &group);
    // "4032 × 3024 px"; empty unless both sides are known.
    static QString sizeText(const ImageRecord &record);
    // The day part of the stored date: its first 10 characters; empty without a date.
    static QString dateText(const ImageRecord &record);
    // One map per image: the thumbnail cell's data and "isBest", "sizeText", "dateText".
    static QVariantList imageEntries(const Group &group);

signals:
    void countChanged();

private:
    QList<Group> groups_;
};

}  // namespace orvalis
