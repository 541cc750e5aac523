import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The manual geotagging banner: the request to click the map, or the pending coordinate with
// its place name and the ways to apply or discard it. Where one row leaves the place line too
// little room beside the buttons, the buttons go to a row of their own under it, right-aligned;
// where that row is too narrow as well, the apply button stands above the other two, its text
// cut short (whole in its tooltip) when even that is too narrow.
Rectangle {
    id: banner

    required property MapClusterViewModel viewModel
    readonly property var vm: viewModel

    SystemPalette { id: pal }
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    // The narrowest the place line may become beside the buttons.
    readonly property real minimumTextWidth: 220
    readonly property real innerWidth: width - 2 * Theme.spaceXL
    readonly property real buttonsRowWidth: (applyButton.visible ? applyButton.implicitWidth + actions.columnSpacing : 0)
                                            + pickButton.implicitWidth + actions.columnSpacing + discardButton.implicitWidth
    readonly property bool actionsBeside: !vm.hasDroppedCoordinate
        || innerWidth >= stateIcon.implicitWidth + minimumTextWidth + buttonsRowWidth + 2 * grid.columnSpacing
    readonly property bool actionsStacked: !actionsBeside && innerWidth < buttonsRowWidth

    implicitHeight: grid.implicitHeight + 18
    radius: 10
    color: Qt.rgba(pal.window.r, pal.window.g, pal.window.b, 0.95)
    border.color: Qt.rgba(0, 0, 0, 0.1)

    GridLayout {
        id: grid
        anchors.fill: parent
        anchors.leftMargin: Theme.spaceXL
        anchors.rightMargin: Theme.spaceXL
        anchors.topMargin: 9
        anchors.bottomMargin: 9
        columns: 3
        columnSpacing: Theme.spaceL
        rowSpacing: Theme.spaceS

        SymbolIcon {
            id: stateIcon
            Layout.row: 0
            Layout.column: 0
            name: banner.vm.hasDroppedCoordinate ? "mappin.circle.fill" : "hand.tap.fill"
            size: 20
        }
        ColumnLayout {
            Layout.row: 0
            Layout.column: 1
            Layout.fillWidth: true
            spacing: 1
            Label {
                objectName: "bannerPrompt"
                visible: !banner.vm.hasDroppedCoordinate
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Klicke auf die Karte, um Koordinaten für Fotos ohne GPS zu setzen."
                font.pixelSize: Theme.emphasisSize
            }
            RowLayout {
                visible: banner.vm.hasDroppedCoordinate
                spacing: Theme.spaceS
                Layout.fillWidth: true
                Label {
                    id: placeLabel
                    objectName: "bannerPlace"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: banner.vm.bannerPlaceText
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.emphasisSize
                    font.weight: Font.DemiBold
                    HoverHandler { id: placeHover }
                    ToolTip.visible: placeHover.hovered && placeLabel.truncated
                    ToolTip.delay: 600
                    ToolTip.text: text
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
                visible: banner.vm.hasDroppedCoordinate
                Layout.fillWidth: true
                elide: Text.ElideRight
                text: banner.vm.bannerCoordinateText
                font.pixelSize: Theme.smallSize
                color: banner.secondary
            }
        }
        Button {
            objectName: "bannerEndButton"
            visible: !banner.vm.hasDroppedCoordinate
            Layout.row: 0
            Layout.column: 2
            flat: true
            text: "Beenden"
            font.pixelSize: Theme.smallSize
            onClicked: banner.vm.endManualGeotagging()
        }
        GridLayout {
            id: actions
            objectName: "bannerActions"
            visible: banner.vm.hasDroppedCoordinate
            Layout.row: banner.actionsBeside ? 0 : 1
            Layout.column: banner.actionsBeside ? 2 : 0
            Layout.columnSpan: banner.actionsBeside ? 1 : 3
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            Layout.fillWidth: false
            Layout.maximumWidth: banner.innerWidth
            columns: banner.actionsStacked ? 2 : 3
            columnSpacing: Theme.spaceL
            rowSpacing: Theme.spaceS

            Button {
                id: applyButton
                objectName: "applyButton"
                visible: banner.vm.applyCount > 0
                Layout.columnSpan: banner.actionsStacked ? 2 : 1
                Layout.alignment: Qt.AlignRight
                Layout.maximumWidth: banner.innerWidth
                highlighted: true
                text: "Auf " + banner.vm.applyCount + " ausgewählte(s) Bild(er) anwenden"
                ToolTip.visible: hovered && width < implicitWidth
                ToolTip.delay: 600
                ToolTip.text: text
                onClicked: banner.vm.applyGeotagToSelected()
            }
            Button {
                id: pickButton
                objectName: "pickUnlocatedButton"
                Layout.alignment: Qt.AlignRight
                text: "Bilder ohne GPS wählen…"
                onClicked: banner.vm.openUnlocatedPicker()
            }
            Button {
                id: discardButton
                objectName: "discardButton"
                flat: true
                text: "Verwerfen"
                font.pixelSize: Theme.smallSize
                onClicked: banner.vm.discardDroppedCoordinate()
            }
        }
    }
}
