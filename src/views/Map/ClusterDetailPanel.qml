import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The panel of the selected cluster: its title and count, "Als Smart Album...", "In Galerie
// anzeigen", the close button, and a strip with one card per item (made as they scroll in).
Rectangle {
    id: panel

    required property MapClusterViewModel viewModel

    SystemPalette { id: pal }
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    // The most of the screen's height the panel may take; its content scrolls within it.
    property real maximumHeight: Number.POSITIVE_INFINITY

    implicitHeight: Math.min(column.implicitHeight, maximumHeight)
    radius: 16
    color: Qt.rgba(pal.window.r, pal.window.g, pal.window.b, 0.92)
    border.color: Qt.rgba(0, 0, 0, 0.1)

    Flickable {
        id: scroller
        objectName: "panelScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight
        interactive: contentHeight > height
        clip: interactive
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        ColumnLayout {
            id: column
            width: scroller.width
            spacing: Theme.spaceM

            // One row where the actions fit beside a readable title; otherwise the close button
            // stays beside the title and the actions go below it, one under the other when even
            // the two do not fit side by side.
            GridLayout {
                id: header
                // From the column's width, not the header's own: a layout is never narrower than
                // its minimum, so a choice made from its own width would keep itself.
                readonly property real room: column.width - Layout.leftMargin - Layout.rightMargin
                readonly property real titleRoom: Math.min(titleBlock.implicitWidth, 220)
                readonly property bool oneRow: room >= titleRoom + actions.pairWidth + closeButton.implicitWidth
                                                      + 2 * columnSpacing
                Layout.fillWidth: true
                Layout.leftMargin: Theme.spaceL
                Layout.rightMargin: Theme.spaceL
                Layout.topMargin: Theme.spaceL
                rowSpacing: Theme.spaceM

                ColumnLayout {
                    id: titleBlock
                    Layout.row: 0
                    Layout.column: 0
                    Layout.fillWidth: true
                    spacing: Theme.spaceXXS
                    RowLayout {
                        spacing: Theme.spaceS
                        Layout.fillWidth: true
                        SymbolIcon { name: "mappin.circle.fill"; size: 16 }
                        Label {
                            objectName: "panelTitle"
                            Layout.fillWidth: true
                            text: panel.viewModel.selectedClusterTitle
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.bold: true
                            font.pixelSize: Theme.emphasisSize
                        }
                    }
                    Label {
                        objectName: "panelCount"
                        Layout.fillWidth: true
                        text: panel.viewModel.selectedClusterCountText
                        elide: Text.ElideRight
                        font.pixelSize: Theme.smallSize
                        color: panel.secondary
                    }
                }
                GridLayout {
                    id: actions
                    readonly property real pairWidth: smartAlbumButton.implicitWidth + columnSpacing
                                                      + galleryButton.implicitWidth
                    Layout.row: header.oneRow ? 0 : 1
                    Layout.column: header.oneRow ? 1 : 0
                    Layout.columnSpan: header.oneRow ? 1 : 2
                    columns: header.room >= pairWidth ? 2 : 1

                    Button {
                        id: smartAlbumButton
                        objectName: "smartAlbumButton"
                        ToolTip.visible: hovered
                        ToolTip.text: "Erstellt ein dynamisches Intelligentes Album für diesen Ort"
                        onClicked: panel.viewModel.openSmartAlbumSheet()
                        contentItem: RowLayout {
                            spacing: Theme.spaceS
                            SymbolIcon { name: "sparkles.rectangle.stack"; size: 14 }
                            Label { text: "Als Smart Album..."; color: pal.buttonText }
                        }
                    }
                    Button {
                        id: galleryButton
                        objectName: "showInGalleryButton"
                        onClicked: panel.viewModel.showClusterInGallery()
                        contentItem: RowLayout {
                            spacing: Theme.spaceS
                            SymbolIcon { name: "arrow.right.circle"; size: 14 }
                            Label { text: "In Galerie anzeigen"; color: pal.buttonText }
                        }
                    }
                }
                ToolButton {
                    id: closeButton
                    objectName: "closePanelButton"
                    Layout.row: 0
                    Layout.column: header.oneRow ? 2 : 1
                    contentItem: SymbolIcon { name: "xmark.circle.fill"; size: 20 }
                    onClicked: panel.viewModel.closePanel()
                }
            }

            ListView {
                objectName: "cardStrip"
                Layout.fillWidth: true
                Layout.preferredHeight: 110
                orientation: ListView.Horizontal
                spacing: Theme.spaceL
                leftMargin: Theme.spaceL
                rightMargin: Theme.spaceL
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: panel.viewModel.cards
                ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: MapImageCard {
                    objectName: "mapImageCard"
                    readonly property var imageId: model.imageId
                    anchors.verticalCenter: parent ? parent.verticalCenter : undefined
                    thumbnailSource: model.thumbnailSource
                    title: model.title
                    isFavorite: model.isFavorite
                    rating: model.rating
                    isSelected: model.isMarked
                    onSelected: panel.viewModel.selectCard(imageId)
                    onDoubleClicked: {
                        panel.viewModel.selectCard(imageId)
                        panel.viewModel.openCard(imageId)
                    }
                    onFavoriteToggled: panel.viewModel.toggleCardFavorite(imageId)
                    onRatingChosen: stars => panel.viewModel.setCardRating(imageId, stars)
                }
            }
        }
    }
}
