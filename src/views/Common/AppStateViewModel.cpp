/*
 * Swaps the observed state in a fixed order: old connections dropped, new ones made, subclass
 * told, signal sent.
 */
#include "views/Common/AppStateViewModel.hpp"

#include "app/AppState.hpp"

#include <utility>

namespace orvalis {

AppStateViewModel::AppStateViewModel(QObject *parent) : QObject(parent) {}

void AppStateViewModel::setAppState(AppState *state)
{
    if (state_ == state)
        return;
    for (const QMetaObject::Connection &connection : std::as_const(connections_))
        disconnect(connection);
    connections_.clear();
    // Set before connectAppState and the hook run, so both already read the new state through
    // appState().
    state_ = state;
    if (state_)
        connections_ = connectAppState(*state_);
    appStateReplaced();
    emit appStateChanged();
}

AppStateViewModel::Connections AppStateViewModel::connectAppState(AppState &) { return {}; }

void AppStateViewModel::appStateReplaced() {}

}  // namespace orvalis
