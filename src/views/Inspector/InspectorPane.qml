import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The inspector column: the batch editor for two or more selected ids, the single-image
// inspector for the focused or first selected record, else a placeholder.
Pane {
    id: pane
    objectName: "inspectorPane"

    required property MainWindowModel windowModel
    readonly property string kind: windowModel.inspectorKind
    readonly property var imageId: windowModel.inspectorImageId

    padding: 0

    // Hidden, the pane holds no inspector: going saves its pending edits.
    Loader {
        anchors.fill: parent
        active: pane.visible
        sourceComponent: pane.kind === "batch" ? batchInspector
                       : pane.kind === "single" ? singleInspector
                       : noSelection
    }

    Component {
        id: batchInspector
        BatchImageInspectorView {
            appState: AppState
        }
    }
    Component {
        id: singleInspector
        ImageInspectorView {
            objectName: "singleInspector"
            appState: AppState
        }
    }
    Component {
        id: noSelection
        InspectorPlaceholder {
            objectName: "noSelection"
            symbol: "photo"
            text: "Kein Bild ausgewählt"
        }
    }

    component InspectorPlaceholder: Item {
        id: box
        property string symbol
        property string text

        ColumnLayout {
            anchors.centerIn: parent
            spacing: Theme.spaceM
            SymbolIcon {
                name: box.symbol
                size: 40
                visible: name.length > 0
                opacity: 0.5
                Layout.alignment: Qt.AlignHCenter
            }
            Label {
                text: box.text
                textFormat: Text.PlainText
                opacity: 0.7
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }
}
