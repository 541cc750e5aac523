#pragma once

#include "models/ImageRecord.hpp"

#include <QList>
#include <QString>

#include <cstdint>

namespace orvalis {

// One hit of a library search: a copy of the item's record and the score it was found with.
// No equality of its own: compare the id or the composite key.
struct SemanticSearchResult {
    ImageRecord image;
    float score = 0;

    int64_t id() const { return image.id; }
    // The id, "_" and the stored tag text: the identity of a result cell, so a tag edit makes a
    // new cell.
    QString compositeKey() const
    {
        return QString::number(image.id) + QLatin1Char('_') + image.tags.value_or(QString());
    }
};

// The records of the results, in their order.
inline QList<ImageRecord> recordsOf(const QList<SemanticSearchResult> &results)
{
    QList<ImageRecord> records;
    records.reserve(results.size());
    for (const SemanticSearchResult &r : results)
        records.append(r.image);
    return records;
}

}  // namespace orvalis
