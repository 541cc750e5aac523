import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The picker of items without coordinates: the items, the chosen ones ticked, and "Zuweisen" for
// the pending coordinate.
Pane {
    id: sheet
    objectName: "unlocatedPicker"

    required property MapClusterViewModel viewModel
    readonly property var vm: viewModel

    SystemPalette { id: pal }
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    padding: Theme.spaceXL
    implicitWidth: 500
    implicitHeight: 420

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spaceXL

        RowLayout {
            Layout.fillWidth: true
            SymbolIcon { name: "photo.stack"; size: 16 }
            Label { text: "Bilder ohne GPS auswählen"; font.bold: true; font.pixelSize: Theme.emphasisSize }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "pickerCloseButton"
                contentItem: SymbolIcon { name: "xmark.circle.fill"; size: 16 }
                onClicked: sheet.vm.showUnlocatedPicker = false
            }
        }
        Label {
            objectName: "pickerExplanation"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: sheet.vm.pickerExplanation
            textFormat: Text.PlainText
            font.pixelSize: Theme.smallSize
            color: sheet.secondary
        }
        ListView {
            objectName: "unlocatedList"
            visible: sheet.vm.unlocated.count > 0
            Layout.fillWidth: true
            Layout.preferredHeight: 260
            clip: true
            model: sheet.vm.unlocated
            delegate: ItemDelegate {
                required property var imageId
                required property string title
                required property string date
                required property bool isMarked
                objectName: "unlocatedRow"
                width: ListView.view.width
                onClicked: sheet.vm.toggleUnlocated(imageId)
                contentItem: RowLayout {
                    spacing: Theme.spaceM
                    SymbolIcon { name: isMarked ? "checkmark.circle.fill" : "circle"; size: 16 }
                    Label { text: title; textFormat: Text.PlainText; elide: Text.ElideRight; Layout.fillWidth: true }
                    Label { visible: date !== ""; text: date; textFormat: Text.PlainText; font.pixelSize: Theme.smallSize; color: sheet.secondary }
                }
            }
        }
        EmptyStateView {
            objectName: "unlocatedEmpty"
            visible: sheet.vm.unlocated.count === 0
            Layout.fillWidth: true
            Layout.preferredHeight: 260
            symbol: "checkmark.circle"
            title: "Keine Bilder ohne GPS"
            description: "Alle Bilder in der Bibliothek besitzen bereits Koordinaten."
        }
        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "selectAllUnlocated"
                visible: sheet.vm.unlocated.count > 0
                text: "Alle auswählen"
                onClicked: sheet.vm.selectAllUnlocated()
            }
            Item { Layout.fillWidth: true }
            Button {
                text: "Abbrechen"
                onClicked: sheet.vm.showUnlocatedPicker = false
            }
            Button {
                objectName: "assignUnlocated"
                highlighted: true
                text: "Zuweisen (" + sheet.vm.selectedUnlocatedCount + ")"
                enabled: sheet.vm.selectedUnlocatedCount > 0 && sheet.vm.hasDroppedCoordinate
                onClicked: sheet.vm.assignUnlocated()
            }
        }
    }
}
