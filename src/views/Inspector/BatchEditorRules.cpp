/*
 * Computes the batch editor's tag overview, splits its tag input and words its delete texts, all
 * from the arguments alone. The overview is counted in a hash and then sorted; the delete texts
 * differ by whether the trash is shown, as deletion is final there and can be undone elsewhere.
 */
#include "views/Inspector/BatchEditorRules.hpp"

#include <QHash>

#include <algorithm>

namespace orvalis {

QList<TagCount> tagCounts(const QList<ImageRecord> &records, const QCollator &collator)
{
    QHash<QString, int> counts;
    for (const ImageRecord &record : records) {
        if (!record.tags || record.tags->isEmpty())
            continue;
        for (const QString &piece : record.tagList()) {
            const QString tag = piece.trimmed();
            // A tag met for the first time starts at 0 in the hash, so this makes it 1.
            if (!tag.isEmpty())
                ++counts[tag];
        }
    }
    QList<TagCount> result;
    result.reserve(counts.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        result.append(TagCount{it.key(), it.value()});
    // The hash yields its keys in no useful order, so the sort alone decides it: records tagged
    // "See", "Wald" and "See", "Meer" give See 2, then Meer 1 and Wald 1.
    std::stable_sort(result.begin(), result.end(), [&collator](const TagCount &a, const TagCount &b) {
        if (a.count != b.count)
            return a.count > b.count;
        return collator.compare(a.tag, b.tag) < 0;
    });
    return result;
}

QStringList tagsOfInput(const QString &input)
{
    QStringList tags;
    // " a, ,b,a" becomes a, b, a.
    for (const QString &piece : input.trimmed().split(QLatin1Char(','))) {
        const QString tag = piece.trimmed();
        if (!tag.isEmpty())
            tags.append(tag);
    }
    return tags;
}

QString deleteButtonText(int count) { return QString::number(count) + QStringLiteral(" Bilder löschen..."); }

QString deleteDialogTitle(int count) { return QString::number(count) + QStringLiteral(" Bilder löschen?"); }

QString deleteDialogMessage(int count, bool isTrashView)
{
    if (isTrashView)
        return QStringLiteral("Die ") + QString::number(count) +
               QStringLiteral(" Bilder werden endgültig entfernt und die Dateien in den System-Papierkorb gelegt.");
    return QStringLiteral("Die ") + QString::number(count) +
           QStringLiteral(
               " Bilder werden in den Papierkorb der Mediathek verschoben und können wiederhergestellt werden.");
}

QString deleteConfirmText(bool isTrashView)
{
    return isTrashView ? QStringLiteral("Unwiderruflich löschen") : QStringLiteral("In den Papierkorb");
}

}  // namespace orvalis
