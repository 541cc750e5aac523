import QtQuick
import QtQuick.Controls
import Orvalis

// The settings window with its own settings form over the shared AppState.
ApplicationWindow {
    id: settingsWindow
    objectName: "settingsWindow"
    title: "Einstellungen"
    width: dialog.idealWidth
    height: dialog.idealHeight
    visible: false

    onVisibleChanged: {
        if (visible)
            form.appear()
    }

    function open() {
        // Opens in the middle of the main window.
        if (!visible && transientParent) {
            x = transientParent.x + (transientParent.width - width) / 2
            y = transientParent.y + (transientParent.height - height) / 2
        }
        show()
        raise()
        requestActivate()
    }

    ResizableDialog {
        id: dialog
        anchors.fill: parent
        minWidth: 520
        idealWidth: 680
        minHeight: 400
        idealHeight: 560

        SettingsView {
            id: form
            anchors.fill: parent
            appState: AppState
            appearsOnCompletion: false
        }
    }
}
