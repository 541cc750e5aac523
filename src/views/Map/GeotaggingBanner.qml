import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The manual geotagging banner: the request to click the map, or the pending coordinate with
// its place name and the ways to apply or discard it.
Rectangle {
    id: banner

    required property MapClusterViewModel viewModel
    readonly property var vm: viewModel

    SystemPalette { id: pal }
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    implicitHeight: row.implicitHeight + 18
    radius: 10
    color: Qt.rgba(pal.window.r, pal.window.g, pal.window.b, 0.95)
    border.color: Qt.rgba(0, 0, 0, 0.1)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.spaceXL
        anchors.rightMargin: Theme.spaceXL
        spacing: Theme.spaceL

        SymbolIcon {
            name: banner.vm.hasDroppedCoordinate ? "mappin.circle.fill" : "hand.tap.fill"
            size: 20
        }
        Label {
            objectName: "bannerPrompt"
            visible: !banner.vm.hasDroppedCoordinate
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: "Klicke auf die Karte, um Koordinaten für Fotos ohne GPS zu setzen."
            font.pixelSize: Theme.emphasisSize
        }
        Button {
            objectName: "bannerEndButton"
            visible: !banner.vm.hasDroppedCoordinate
            flat: true
            text: "Beenden"
            font.pixelSize: Theme.smallSize
            onClicked: banner.vm.endManualGeotagging()
        }
        ColumnLayout {
            visible: banner.vm.hasDroppedCoordinate
            Layout.fillWidth: true
            spacing: 1
            RowLayout {
                spacing: Theme.spaceS
                Layout.fillWidth: true
                Label {
                    objectName: "bannerPlace"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: banner.vm.bannerPlaceText
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.emphasisSize
                    font.weight: Font.DemiBold
                }
                BusyIndicator {
                    objectName: "bannerSpinner"
                    visible: banner.vm.isReverseGeocodingDrop
                    running: visible
                    Layout.preferredWidth: 14
                    Layout.preferredHeight: 14
                }
            }
            Label {
                objectName: "bannerCoordinates"
                text: banner.vm.bannerCoordinateText
                font.pixelSize: Theme.smallSize
                color: banner.secondary
            }
        }
        Button {
            objectName: "applyButton"
            visible: banner.vm.hasDroppedCoordinate && banner.vm.applyCount > 0
            highlighted: true
            text: "Auf " + banner.vm.applyCount + " ausgewählte(s) Bild(er) anwenden"
            onClicked: banner.vm.applyGeotagToSelected()
        }
        Button {
            objectName: "pickUnlocatedButton"
            visible: banner.vm.hasDroppedCoordinate
            text: "Bilder ohne GPS wählen…"
            onClicked: banner.vm.openUnlocatedPicker()
        }
        Button {
            objectName: "discardButton"
            visible: banner.vm.hasDroppedCoordinate
            flat: true
            text: "Verwerfen"
            font.pixelSize: Theme.smallSize
            onClicked: banner.vm.discardDroppedCoordinate()
        }
    }
}
