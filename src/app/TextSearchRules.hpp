#pragma once

// The pure rules of the text search panel: how vector hits and keyword hits merge into one
// ranked list, the status line of a search, the panel's display filters and the tag input of
// the tagging dialog. No state, no I/O.

#include "models/ImageRecord.hpp"
#include "models/SearchFilter.hpp"
#include "models/SemanticSearchResult.hpp"

#include <QList>
#include <QString>

#include <optional>

namespace orvalis::TextSearchRules {

// Added to a vector hit that the keyword search found too.
inline constexpr float keywordBoost = 0.1f;
inline constexpr float scoreCeiling = 1.0f;
// The score of a keyword hit that is no vector hit, and the highest threshold that still lets
// such hits in.
inline constexpr float keywordOnlyScore = 0.55f;
inline constexpr float keywordGate = 0.55f;

// Vector results in hit order, boosted when also a keyword hit; keyword-only records appended
// at keywordOnlyScore when threshold <= keywordGate; then a stable sort by score, highest
// first, cut to `limit`. Without keyword records (their read failed) only sorts and cuts.
QList<SemanticSearchResult> merge(QList<SemanticSearchResult> vectorResults,
                                  const std::optional<QList<ImageRecord>> &keywordRecords, float threshold, int limit);

// "N Treffer für "q"", or after a model error
// "KI-Suche nicht verfügbar (<error>) – N Stichworttreffer für "q"".
QString statusText(qsizetype count, const QString &query, const std::optional<QString> &modelError);
// What the panel says over hits found without the model: "KI-Suche nicht verfügbar (<error>).
// Gezeigt werden nur Stichworttreffer, ohne Ähnlichkeitswert."; empty when the model was used.
QString modelNotice(const std::optional<QString> &modelError);
// The no-hit view's text for a search with that threshold: with the model, the advice to try
// broader words or a lower threshold; without it, that the model is missing and what the
// keyword search (gated by the threshold) covers.
QString emptyDescription(bool withoutModel, float threshold);

// The panel's display filters; the default lets everything through.
struct DisplayFilters {
    bool onlyFavorites = false;
    int minRating = 0;
    SearchFilter::OrientationFilter orientation = SearchFilter::OrientationFilter::all;
    bool onlyUntagged = false;

    bool isActive() const;
    bool passes(const ImageRecord &record) const;
};

// The results that pass the filters, in list order.
QList<SemanticSearchResult> displayed(const QList<SemanticSearchResult> &results, const DisplayFilters &filters);
// Results whose record has no tags (tagList empty), whatever the filters say.
int untaggedCount(const QList<SemanticSearchResult> &results);

// The tagging dialog's input with `tag` appended in clean form ("a, b, tag"); the input
// unchanged when one of its entries equals the tag ignoring case.
QString addTagToInput(const QString &input, const QString &tag);

}  // namespace orvalis::TextSearchRules
