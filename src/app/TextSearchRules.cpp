/*
 * Turns raw search hits into what the panel shows, as functions of their arguments alone. A
 * search's vector and keyword hits go through merge, which fixes scores and order; displayed then
 * narrows that list without rescoring or reordering it. The text functions take the model error or
 * the threshold and build German user texts from them. keywordGate ties merge to emptyDescription,
 * so the explanation of an empty list follows the same limit that kept keyword hits out.
 */
#include "app/TextSearchRules.hpp"

#include <QSet>

#include <algorithm>

namespace orvalis::TextSearchRules {

// Takes the vector hits by value, so boosting, appending and sorting work on its own copy. With
// threshold 0.5, a vector hit at 0.5 that is also a keyword hit rises to 0.6 and ranks above a
// keyword-only hit at 0.55; one at 0.97 stops at 1.0.
QList<SemanticSearchResult> merge(QList<SemanticSearchResult> results,
                                  const std::optional<QList<ImageRecord>> &keywordRecords, float threshold, int limit)
{
    if (keywordRecords) {
        QSet<int64_t> keywordIds;
        for (const ImageRecord &record : *keywordRecords)
            keywordIds.insert(record.id);
        // Collected while boosting, so that a record found by both searches is not appended a
        // second time below.
        QSet<int64_t> vectorIds;
        for (SemanticSearchResult &result : results) {
            vectorIds.insert(result.id());
            if (keywordIds.contains(result.id()))
                result.score = std::min(result.score + keywordBoost, scoreCeiling);
        }
        // The threshold gates only the keyword-only records; vector hits are not compared with it
        // here, so they keep their place whatever their score.
        if (threshold <= keywordGate) {
            for (const ImageRecord &record : *keywordRecords) {
                if (!vectorIds.contains(record.id))
                    results.append(SemanticSearchResult{record, keywordOnlyScore});
            }
        }
    }
    // Stability keeps equal scores in their earlier order: vector hits stay ahead of keyword-only
    // records with the same score, and those keep the order of the keyword list.
    std::stable_sort(results.begin(), results.end(),
                     [](const SemanticSearchResult &a, const SemanticSearchResult &b) { return a.score > b.score; });
    // Cutting after the sort drops the lowest scores. A negative limit means no cut, while 0
    // empties the list.
    if (limit >= 0 && limit < results.size())
        results.resize(limit);
    return results;
}

QString statusText(qsizetype count, const QString &query, const std::optional<QString> &modelError)
{
    const QString quoted = QLatin1Char('"') + query + QLatin1Char('"');
    if (modelError)
        return QStringLiteral("KI-Suche nicht verfügbar (") + *modelError + QStringLiteral(") – ") +
               QString::number(count) + QStringLiteral(" Stichworttreffer für ") + quoted;
    return QString::number(count) + QStringLiteral(" Treffer für ") + quoted;
}

QString modelNotice(const std::optional<QString> &modelError)
{
    if (!modelError)
        return {};
    return QStringLiteral("KI-Suche nicht verfügbar (") + *modelError +
           QStringLiteral("). Gezeigt werden nur Stichworttreffer, ohne Ähnlichkeitswert.");
}

QString emptyDescription(bool withoutModel, float threshold)
{
    if (!withoutModel)
        return QStringLiteral("Es wurden keine Bilder gefunden, die der Beschreibung hinreichend ähneln.\n\n"
                              "Tipp: Versuche allgemeinere Begriffe (z. B. 'Eiffelturm', 'Kirche', 'Strand', 'Auto') "
                              "oder reduziere den Schwellenwert-Regler.");
    const QString missing = QStringLiteral("Die KI-Suche ist nicht verfügbar, weil das SigLIP-2 KI-Modell fehlt oder "
                                           "nicht geladen werden konnte.");
    // The text below spells out 55%, so it has to change together with keywordGate. At exactly
    // 0.55 merge still admits keyword hits, hence the strict comparison.
    if (threshold > keywordGate)
        return missing + QStringLiteral(" Ohne das Modell findet Orvalis nur Stichworttreffer, und die erscheinen erst "
                                        "bei einem Schwellenwert bis 55%.\n\n"
                                        "Tipp: Senke den Schwellenwert-Regler oder lade das SigLIP-2 KI-Modell in den "
                                        "Einstellungen herunter.");
    return missing + QStringLiteral(" Ohne das Modell sucht Orvalis nur nach Stichworten in Dateinamen, Schlagwörtern, "
                                    "Titeln und Orten, und keines passt zur Beschreibung.\n\n"
                                    "Tipp: Lade das SigLIP-2 KI-Modell in den Einstellungen herunter.");
}

bool DisplayFilters::isActive() const
{
    return onlyFavorites || minRating > 0 || orientation != SearchFilter::OrientationFilter::all || onlyUntagged;
}

bool DisplayFilters::passes(const ImageRecord &record) const
{
    if (onlyFavorites && !record.isFavorite)
        return false;
    if (onlyUntagged && !record.tagList().isEmpty())
        return false;
    if (minRating >= 1 && record.rating < minRating)
        return false;
    // An unknown side counts as 0, so a record with neither size passes the square filter and
    // fails landscape and portrait.
    const int w = record.width.value_or(0);
    const int h = record.height.value_or(0);
    switch (orientation) {
    case SearchFilter::OrientationFilter::all:
        return true;
    case SearchFilter::OrientationFilter::landscape:
        return w > h;
    case SearchFilter::OrientationFilter::portrait:
        return h > w;
    case SearchFilter::OrientationFilter::square:
        return w == h;
    }
    return true;
}

QList<SemanticSearchResult> displayed(const QList<SemanticSearchResult> &results, const DisplayFilters &filters)
{
    QList<SemanticSearchResult> shown;
    for (const SemanticSearchResult &result : results) {
        if (filters.passes(result.image))
            shown.append(result);
    }
    return shown;
}

int untaggedCount(const QList<SemanticSearchResult> &results)
{
    return int(std::count_if(results.cbegin(), results.cend(),
                             [](const SemanticSearchResult &r) { return r.image.tagList().isEmpty(); }));
}

QString addTagToInput(const QString &input, const QString &tag)
{
    // The split entries serve the comparison and the rejoined result; on a match the caller gets
    // the input back exactly as typed, not normalised.
    QStringList entries = tagsOfText(input);
    for (const QString &entry : entries) {
        if (entry.compare(tag, Qt::CaseInsensitive) == 0)
            return input;
    }
    entries.append(tag);
    return entries.join(QStringLiteral(", "));
}

}  // namespace orvalis::TextSearchRules
