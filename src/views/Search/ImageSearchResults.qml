import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The hits of "Suche nach Bild": the bar with the untagged filter, the tagging buttons and the
// hand-over to the gallery; below it the scored tiles, best first, or the all-tagged state.
ColumnLayout {
    id: results
    objectName: "imageSearchResults"

    required property ImageSearchController controller
    readonly property color secondaryColor: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    spacing: 0

    SystemPalette { id: pal }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: bar.implicitHeight + 16
        color: Qt.rgba(pal.base.r, pal.base.g, pal.base.b, 0.5)

        RowLayout {
            id: bar
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: Theme.spaceXL; rightMargin: Theme.spaceXL }
            spacing: Theme.spaceL

            TabBar {
                objectName: "untaggedFilter"
                Layout.maximumWidth: 300
                currentIndex: results.controller.filterOnlyUntagged ? 1 : 0
                TabButton {
                    objectName: "allResultsTab"
                    text: results.controller.allResultsText
                    font.pixelSize: Theme.smallSize
                    width: implicitWidth
                    onClicked: results.controller.filterOnlyUntagged = false
                }
                TabButton {
                    objectName: "untaggedResultsTab"
                    text: results.controller.untaggedResultsText
                    font.pixelSize: Theme.smallSize
                    width: implicitWidth
                    onClicked: results.controller.filterOnlyUntagged = true
                }
            }
            Button {
                objectName: "tagUntaggedButton"
                visible: results.controller.untaggedResultsCount > 0
                highlighted: true
                font.pixelSize: Theme.smallSize
                icon.source: "qrc:/Orvalis/icons/tag-fill.svg"
                icon.color: "transparent"
                icon.width: 12
                icon.height: 12
                text: results.controller.untaggedButtonText
                onClicked: results.controller.tagUntaggedResults()
            }
            Button {
                objectName: "tagSelectedButton"
                visible: results.controller.selectedCount >= 2
                font.pixelSize: Theme.smallSize
                icon.source: "qrc:/Orvalis/icons/tag.svg"
                icon.color: "transparent"
                icon.width: 12
                icon.height: 12
                text: results.controller.selectedButtonText
                onClicked: results.controller.tagSelectedResults()
            }
            Button {
                objectName: "handOverButton"
                font.pixelSize: Theme.smallSize
                icon.source: "qrc:/Orvalis/icons/photo-on-rectangle.svg"
                icon.color: "transparent"
                icon.width: 14
                icon.height: 14
                text: "Im Hauptfenster anzeigen"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Überträgt alle Treffer in das Hauptfenster (Galerie) für Batch-Aktionen & Inspektor"
                onClicked: results.controller.showInMainWindow()
            }
            Item { Layout.fillWidth: true }
            Label {
                text: "Sortiert nach optischer Übereinstimmung"
                font.pixelSize: Theme.captionSize
                color: results.secondaryColor
                elide: Text.ElideRight
                Layout.minimumWidth: 0
                Layout.fillWidth: false
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        height: 1
        color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true

        ColumnLayout {
            objectName: "allTaggedView"
            anchors.centerIn: parent
            visible: results.controller.filterOnlyUntagged && grid.count === 0
            spacing: Theme.spaceM
            SymbolIcon { Layout.alignment: Qt.AlignHCenter; name: "checkmark.seal.fill"; size: 32 }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Alle Treffer in dieser Suche wurden bereits getaggt!"
                font.bold: true
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Deaktiviere den Filter 'Nur ungetaggte', um alle Treffer zu sehen."
                font.pixelSize: Theme.smallSize
                color: results.secondaryColor
            }
        }

        GridView {
            id: grid
            objectName: "resultGrid"
            anchors.fill: parent
            visible: count > 0
            clip: true
            model: results.controller.displayedResults
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; visible: grid.contentHeight > grid.height }

            // Adaptive columns: each at least 180 and at most 260 wide, 14 apart, centred,
            // 14 between rows and 16 around.
            readonly property real spacingX: 14
            readonly property real spacingY: 14
            readonly property real inner: Math.max(1, width - 32)
            readonly property int columns: Math.max(1, Math.floor((inner + spacingX) / (180 + spacingX)))
            readonly property real tileWidth: Math.min(260, (inner - (columns - 1) * spacingX) / columns)
            readonly property real tileHeight: tileWidth + 52
            readonly property real rowWidth: columns * tileWidth + (columns - 1) * spacingX
            // The grid places a column per whole cell (gap included) that fits between the
            // margins, so the right margin leaves room for exactly `columns` cells.
            leftMargin: (width - rowWidth) / 2
            rightMargin: (width - rowWidth) / 2 - spacingX - 0.5
            topMargin: Theme.spaceXL
            bottomMargin: Theme.spaceXL
            cellWidth: tileWidth + spacingX
            cellHeight: tileHeight + spacingY

            delegate: Item {
                id: tile
                required property int index
                required property var image
                required property double score
                width: grid.cellWidth
                height: grid.cellHeight
                ImageThumbnailCell {
                    objectName: "resultTile_" + tile.index
                    width: grid.tileWidth
                    height: grid.tileHeight
                    commands: results.controller.commands
                    image: tile.image
                    score: tile.score
                    isSelected: results.controller.focusedId === tile.image.id
                    isMultiSelected: results.controller.appState.isSelected(tile.image.id)
                                     && results.controller.selectedCount >= 0
                    albums: results.controller.albums
                }
            }
        }
    }
}
