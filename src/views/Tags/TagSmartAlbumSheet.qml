import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// Saves one tag as a smart album in a collection the user picks.
Pane {
    id: sheet
    objectName: "tagSmartAlbumForm"

    required property TagManagerViewModel viewModel

    padding: Theme.spaceXL
    implicitWidth: 400

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spaceXL
        RowLayout {
            spacing: Theme.spaceM
            SymbolIcon { name: "sparkles.rectangle.stack"; size: 20 }
            Label {
                text: "Smart Album für Schlagwort erstellen"
                font.bold: true
                font.pointSize: Qt.application.font.pointSize + 2
            }
        }
        Label {
            Layout.fillWidth: true
            text: sheet.viewModel.smartAlbumExplanation
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            font.pointSize: Qt.application.font.pointSize - 1
            opacity: 0.6
        }
        RowLayout {
            visible: sheet.viewModel.collectionNames.length > 0
            Layout.fillWidth: true
            Label { text: "In Sammlung:" }
            ComboBox {
                objectName: "smartAlbumCollectionPicker"
                Layout.fillWidth: true
                model: sheet.viewModel.collectionNames
                currentIndex: sheet.viewModel.smartAlbumCollectionIndex
                onActivated: index => sheet.viewModel.smartAlbumCollectionIndex = index
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "smartAlbumCancel"
                text: "Abbrechen"
                onClicked: sheet.viewModel.cancelSmartAlbum()
            }
            Button {
                objectName: "smartAlbumCreate"
                text: "Erstellen"
                highlighted: true
                enabled: sheet.viewModel.canCreateSmartAlbum
                onClicked: sheet.viewModel.confirmSmartAlbum()
            }
        }
    }
    Keys.onReturnPressed: sheet.viewModel.confirmSmartAlbum()
}
