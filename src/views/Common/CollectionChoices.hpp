#pragma once

// The collection pickers of the album forms and sheets: the state's collections by name, in the
// state's order, chosen by position.

#include <QStringList>

#include <cstdint>
#include <optional>

namespace orvalis {

class AppState;

namespace CollectionChoices {
QStringList names(const AppState *state);
// Position of the collection; -1 for none.
int indexOf(const AppState *state, int64_t collectionId);
std::optional<int64_t> idAt(const AppState *state, int index);
// The first collection by name; none without collections.
std::optional<int64_t> firstId(const AppState *state);
}  // namespace CollectionChoices

}  // namespace orvalis
