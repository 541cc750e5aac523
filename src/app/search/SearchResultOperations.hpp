#pragma once

// What the search panels run against the library beside AppState's own search operations: the
// re-read of tagged hits, the index's size, the text modifier's blend and the advanced search's
// choice lists.

#include "app/OperationResult.hpp"
#include "app/OperationValue.hpp"
#include "models/ImageRecord.hpp"
#include "models/TagCount.hpp"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

namespace orvalis {

class AppState;

// The result counts a search panel offers.
inline constexpr std::array<int, 4> kSearchLimits{50, 100, 200, 500};

// Tags the items through the state (store, page, sidecars, status line), then reads their
// records afresh for a panel's hits: an empty list when there is nothing to tag. A failure gives
// the status line's whole text ("Tagging-Fehler: " or, for the read, "Fehler beim Laden der
// Bilder: " and the reason; the read's is set here), and the hits keep their copies; a state
// that went gives a failure without text.
QCoro::Task<OperationValue<QList<ImageRecord>>> tagAndReread(QPointer<AppState> state, QList<int64_t> ids,
                                                             QStringList tags);

// The number of vectors in the state's loaded index.
int indexedVectorCount(const AppState &state);

// The normalised blend of an image query and a text vector, image weight limited to 0.1 … 0.9;
// the image query unchanged when the two do not fit.
std::vector<float> blendedImageQuery(const std::vector<float> &image, const std::vector<float> &text,
                                     float imageWeight);

// A list the advanced search offers, or the reason it could not be read.
template <typename T> struct ChoiceList {
    QList<T> values;
    OperationResult result;
};

QCoro::Task<ChoiceList<TagCount>> readTagChoices(QPointer<AppState> state);
QCoro::Task<ChoiceList<QString>> readPhotographerChoices(QPointer<AppState> state);
QCoro::Task<ChoiceList<QString>> readLocationChoices(QPointer<AppState> state);

}  // namespace orvalis
