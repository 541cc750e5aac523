import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The geo smart album sheet: the place, the collection that is to hold the album, "Erstellen".
Pane {
    id: sheet
    objectName: "geoSmartAlbumForm"

    required property MapClusterViewModel viewModel
    readonly property var vm: viewModel

    SystemPalette { id: pal }
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    padding: Theme.spaceXL
    implicitWidth: 400

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: Theme.spaceXL

        RowLayout {
            spacing: Theme.spaceM
            SymbolIcon { name: "mappin.and.ellipse"; size: 20 }
            Label { text: "Geo-Smart-Album erstellen"; font.bold: true; font.pixelSize: Theme.emphasisSize }
        }
        Label {
            objectName: "smartAlbumDescription"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: sheet.vm.smartAlbumDescription
            textFormat: Text.PlainText
            font.pixelSize: Theme.smallSize
            color: sheet.secondary
        }
        Label {
            objectName: "noPlaceNameHint"
            visible: !sheet.vm.smartAlbumHasPlaceName
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Für diesen Ort ist kein Ortsname hinterlegt. Weise den Bildern zuerst einen Ort zu (Inspektor oder automatisches Geocoding)."
            font.pixelSize: Theme.smallSize
            color: "orange"
        }
        Label {
            objectName: "noCollectionHint"
            visible: sheet.vm.collectionNames.length === 0
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: "Lege zuerst unter „Sammlungen & Alben“ eine Sammlung an."
            font.pixelSize: Theme.smallSize
            color: "orange"
        }
        RowLayout {
            visible: sheet.vm.collectionNames.length > 0
            Layout.fillWidth: true
            Label { text: "In Sammlung:" }
            ComboBox {
                objectName: "smartAlbumCollectionPicker"
                Layout.fillWidth: true
                model: sheet.vm.collectionNames
                currentIndex: sheet.vm.geoSmartAlbumCollectionIndex
                onActivated: index => sheet.vm.chooseSmartAlbumCollection(index)
            }
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                text: "Abbrechen"
                onClicked: sheet.vm.cancelSmartAlbumSheet()
            }
            Button {
                objectName: "createSmartAlbumButton"
                highlighted: true
                text: "Erstellen"
                enabled: sheet.vm.canCreateSmartAlbum
                onClicked: sheet.vm.createGeoSmartAlbum()
            }
        }
    }
}
