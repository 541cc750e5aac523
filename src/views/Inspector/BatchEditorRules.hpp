#pragma once

// The batch editor's rules as pure functions: the tag overview of the selected records, the
// tags of the input field, and the texts that depend on the selection.

#include "models/ImageRecord.hpp"
#include "models/TagCount.hpp"

#include <QCollator>
#include <QList>
#include <QString>
#include <QStringList>

namespace orvalis {

// Every tag of the records, counted exactly (case matters; a tag twice in one record counts
// twice): the most frequent first, equal counts in the collator's order.
QList<TagCount> tagCounts(const QList<ImageRecord> &records, const QCollator &collator);

// The typed tags: the text split at commas, each piece trimmed, empty pieces dropped, in typed
// order with duplicates kept.
QStringList tagsOfInput(const QString &input);

// How many records the strip shows as tiles; the rest are summed up in one count tile.
inline constexpr int kStripTileLimit = 20;

// Texts of the delete confirmation, by the number of selected ids and whether the trash is shown.
QString deleteButtonText(int count);
QString deleteDialogTitle(int count);
QString deleteDialogMessage(int count, bool isTrashView);
QString deleteConfirmText(bool isTrashView);

}  // namespace orvalis
