import QtQuick
import Orvalis

// The persons screen of the main window.
PersonsView {
    objectName: "personsScreen"
    appState: AppState
}
