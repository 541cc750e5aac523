import QtQuick
import Orvalis

// The duplicates screen of the main window.
DuplicatesView {
    objectName: "duplicatesScreen"
    appState: AppState
}
