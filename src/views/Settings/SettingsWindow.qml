import QtQuick
import QtQuick.Controls
import Orvalis

// The settings window; its form comes with the settings screen.
ApplicationWindow {
    id: settingsWindow
    objectName: "settingsWindow"
    title: "Einstellungen"
    width: dialog.idealWidth
    height: dialog.idealHeight
    visible: false

    function open() {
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

        Label {
            anchors.centerIn: parent
            text: "Einstellungen"
            opacity: 0.6
        }
    }
}
