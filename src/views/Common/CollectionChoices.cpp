/*
 * Translates between picker positions and collection ids by reading the state's list on each call,
 * so a position holds only until that list changes.
 */
#include "views/Common/CollectionChoices.hpp"

#include "app/AppState.hpp"

namespace orvalis::CollectionChoices {

QStringList names(const AppState *state)
{
    QStringList result;
    if (state) {
        for (const CollectionRecord &collection : state->collections())
            result << collection.name;
    }
    return result;
}

int indexOf(const AppState *state, int64_t collectionId)
{
    if (!state)
        return -1;
    const QList<CollectionRecord> &collections = state->collections();
    for (qsizetype i = 0; i < collections.size(); ++i)
        if (collections[i].id == collectionId)
            return static_cast<int>(i);
    return -1;
}

std::optional<int64_t> idAt(const AppState *state, int index)
{
    // The null check comes first because the size is read through state; with three collections, 0
    // to 2 pass, while -1 and 3 give none.
    if (!state || index < 0 || index >= state->collections().size())
        return std::nullopt;
    return state->collections()[index].id;
}

// An empty list fails idAt's range check, as 0 >= 0.
std::optional<int64_t> firstId(const AppState *state) { return idAt(state, 0); }

}  // namespace orvalis::CollectionChoices
