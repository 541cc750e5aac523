import QtQuick
import Orvalis

// The import screen of the main window.
ImportView {
    objectName: "importScreen"
    appState: AppState
    symbolSource: name => symbols.urlOf(name)

    SymbolIcon {
        id: symbols
        visible: false
    }
}
