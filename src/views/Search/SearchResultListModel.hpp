#pragma once

// Search hits shown as library tiles: one row per result with the tile's data, the score and
// the result's composite key. A list of other keys replaces every row; the same keys in the
// same order redraw only the rows whose record or score changed.

#include "models/SemanticSearchResult.hpp"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace orvalis {

class SearchResultListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the search panels")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        KeyRole = Qt::UserRole + 1,
        ImageRole,
        ScoreRole,
    };

    explicit SearchResultListModel(QObject *parent = nullptr);

    int count() const { return int(results_.size()); }
    const QList<SemanticSearchResult> &results() const { return results_; }
    void setResults(const QList<SemanticSearchResult> &results);
    // The result of this id, else none.
    std::optional<SemanticSearchResult> result(int64_t id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void countChanged();

private:
    QList<SemanticSearchResult> results_;
};

}  // namespace orvalis
