import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// The sheet that presents the photo picker while the state's showPhotosPicker is true. Each
// presentation makes a new picker with nothing picked.
Popup {
    id: sheet
    objectName: "photoPickerSheet"

    // The shared AppState.
    property QtObject appState: null

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.max(800, parent ? parent.width * 0.7 : 800)
    height: Math.max(560, parent ? parent.height * 0.75 : 560)
    modal: true
    Overlay.modal: SheetDim {}
    closePolicy: Popup.NoAutoClose
    padding: 0
    visible: appState ? appState.showPhotosPicker : false

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
            Layout.topMargin: Theme.spaceL
            Layout.bottomMargin: Theme.spaceL
            Label {
                text: "Bilderordner"
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "pickerDoneButton"
                text: "Fertig"
                onClicked: sheet.appState.showPhotosPicker = false
            }
        }

        MenuSeparator { Layout.fillWidth: true; padding: 0 }

        Loader {
            objectName: "pickerLoader"
            Layout.fillWidth: true
            Layout.fillHeight: true
            active: sheet.visible
            sourceComponent: PhotoPickerView { appState: sheet.appState }
        }
    }
}
