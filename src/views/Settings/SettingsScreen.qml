import QtQuick
import Orvalis

// The settings section of the main window.
SettingsView {
    objectName: "settingsScreen"
    appState: AppState
}
