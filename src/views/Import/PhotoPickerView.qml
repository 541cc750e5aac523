import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// Picks images and videos from the pictures folder, several at once; the numbers show the
// picking order, in which the items are handed to the state's photo import.
Item {
    id: root
    objectName: "photoPickerView"

    // The shared AppState; its showPhotosPicker closes the picker.
    property QtObject appState: null
    readonly property alias model: pickerModel

    SystemPalette {
        id: systemPalette
    }

    PhotoPickerModel {
        id: pickerModel
        Component.onCompleted: load()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            GridView {
                id: grid
                objectName: "photoGrid"
                anchors.fill: parent
                clip: true
                model: pickerModel
                cellWidth: 132
                cellHeight: 132
                ScrollBar.vertical: ScrollBar {}

                delegate: Item {
                    id: cell
                    required property int index
                    required property string path
                    required property string fileName
                    required property bool isVideo
                    required property int pickNumber
                    width: grid.cellWidth
                    height: grid.cellHeight

                    PickerThumbnail {
                        anchors.fill: parent
                        anchors.margins: Theme.spaceXS
                        source: cell.path
                        isVideo: cell.isVideo
                    }
                    Rectangle {
                        anchors.fill: parent
                        anchors.margins: Theme.spaceXS
                        color: "transparent"
                        border.width: cell.pickNumber > 0 ? 3 : 0
                        border.color: systemPalette.highlight
                    }
                    Rectangle {
                        visible: cell.pickNumber > 0
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        anchors.margins: Theme.spaceM
                        width: 24
                        height: 24
                        radius: 12
                        color: systemPalette.highlight
                        Label {
                            anchors.centerIn: parent
                            text: cell.pickNumber
                            color: systemPalette.highlightedText
                            font.bold: true
                        }
                    }
                    ToolTip.visible: hover.hovered
                    ToolTip.delay: 600
                    ToolTip.text: cell.fileName
                    HoverHandler { id: hover }
                    TapHandler { onTapped: pickerModel.toggle(cell.index) }
                }
            }

            Label {
                visible: pickerModel.count === 0
                text: pickerModel.isLoading ? "Lade..." : "Keine Fotos oder Videos im Bilder-Ordner"
                opacity: 0.6
                anchors.centerIn: parent
            }
        }

        MenuSeparator { Layout.fillWidth: true }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.spaceL
            spacing: Theme.spaceM
            Label {
                objectName: "pickedCount"
                text: pickerModel.selectedCount + " ausgewählt"
                opacity: 0.6
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "cancelButton"
                text: "Abbrechen"
                onClicked: pickerModel.finish(root.appState, false)
            }
            Button {
                objectName: "addButton"
                text: "Hinzufügen"
                highlighted: true
                enabled: pickerModel.selectedCount > 0
                onClicked: pickerModel.finish(root.appState, true)
            }
        }
    }
}
