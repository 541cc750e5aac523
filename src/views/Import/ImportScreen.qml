import QtQuick
import Orvalis

// The import screen of the main window.
ImportView {
    objectName: "importScreen"
    appState: AppState
}
