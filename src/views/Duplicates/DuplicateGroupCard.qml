import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// One duplicate group: header with size, similarity and the group actions, then one column per
// image with its thumbnail, the badge of the image that stays, size, date and "Löschen". The row
// scrolls sideways when the group is wider than the card. The card does no library work itself:
// its actions go to the screen's view model.
Rectangle {
    id: card
    objectName: "duplicateGroupCard"

    required property DuplicatesViewModel viewModel
    required property string groupId
    required property string countText
    required property string similarityText
    required property bool canCompare
    required property var images

    readonly property color accent: pal.highlight

    implicitHeight: content.implicitHeight + 32
    radius: 12
    color: pal.base
    border.width: 1
    border.color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)

    SystemPalette { id: pal }

    // Every command of the tiles is inert here: the card handles clicks itself.
    TileCommands { id: inertCommands }

    ColumnLayout {
        id: content
        anchors { fill: parent; margins: Theme.spaceXL }
        spacing: Theme.spaceL

        RowLayout {
            Layout.fillWidth: true
            RowLayout {
                spacing: Theme.spaceM
                SymbolIcon { name: "square.split.2x1"; size: 16 }
                Label {
                    objectName: "groupCountText"
                    text: card.countText
                    font.pixelSize: Theme.emphasisSize
                    font.bold: true
                }
                Label {
                    objectName: "similarityBadge"
                    text: card.similarityText
                    font.pixelSize: Theme.smallSize
                    font.bold: true
                    color: card.accent
                    leftPadding: Theme.spaceM
                    rightPadding: Theme.spaceM
                    topPadding: Theme.spaceXXS
                    bottomPadding: Theme.spaceXXS
                    background: Rectangle {
                        radius: height / 2
                        color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.12)
                    }
                }
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "compareButton"
                visible: card.canCompare
                text: "Vergleichen"
                font.pixelSize: Theme.bodySize
                ToolTip.visible: hovered
                ToolTip.text: "Die beiden Bilder im synchronisierten 400% Zoom-Direktvergleich untersuchen"
                onClicked: card.viewModel.requestComparison(card.groupId)
            }
            Button {
                objectName: "keepBestButton"
                highlighted: true
                text: "Bestes behalten && Rest löschen"
                icon.source: Symbols.urlOf("sparkles")
                font.pixelSize: Theme.bodySize
                onClicked: card.viewModel.requestKeepBest(card.groupId)
            }
            Button {
                objectName: "ignoreButton"
                text: "Ignorieren"
                font.pixelSize: Theme.bodySize
                onClicked: card.viewModel.ignoreGroup(card.groupId)
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)
        }

        Flickable {
            id: imageRow
            objectName: "imageRow"
            Layout.fillWidth: true
            implicitHeight: row.implicitHeight + (scrollBar.visible ? scrollBar.height + 4 : 0)
            contentWidth: row.implicitWidth
            contentHeight: row.implicitHeight
            flickableDirection: Flickable.HorizontalFlick
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.horizontal: ScrollBar {
                id: scrollBar
                policy: imageRow.contentWidth > imageRow.width ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            Row {
                id: row
                spacing: Theme.spaceXL
                Repeater {
                    model: card.images
                    delegate: Column {
                        id: column
                        objectName: "imageColumn"
                        required property var modelData
                        width: 170
                        spacing: Theme.spaceS

                        Item {
                            width: 170
                            height: cell.implicitHeight
                            ImageThumbnailCell {
                                id: cell
                                width: 170
                                commands: inertCommands
                                image: column.modelData
                                isSelected: column.modelData.isBest
                            }
                            // Click selects, double click opens the group in the viewer; other
                            // gestures of the tile do nothing here.
                            MouseArea {
                                anchors.fill: parent
                                acceptedButtons: Qt.LeftButton | Qt.RightButton
                                onClicked: mouse => {
                                    if (mouse.button !== Qt.LeftButton)
                                        return;
                                    if (mouse.modifiers & (Qt.ControlModifier | Qt.ShiftModifier))
                                        return;
                                    singleClick.restart();
                                }
                                onDoubleClicked: mouse => {
                                    if (mouse.button !== Qt.LeftButton)
                                        return;
                                    singleClick.stop();
                                    card.viewModel.openImage(card.groupId, column.modelData.id);
                                }
                            }
                            Timer {
                                id: singleClick
                                interval: Qt.styleHints.mouseDoubleClickInterval
                                onTriggered: card.viewModel.selectImage(card.groupId, column.modelData.id)
                            }
                            Label {
                                objectName: "bestBadge"
                                visible: column.modelData.isBest
                                anchors { top: parent.top; right: parent.right; margins: Theme.spaceS }
                                text: "Beste Auflösung"
                                font.pixelSize: Theme.captionSize
                                font.bold: true
                                color: "white"
                                leftPadding: Theme.spaceS
                                rightPadding: Theme.spaceS
                                topPadding: Theme.spaceXXS
                                bottomPadding: Theme.spaceXXS
                                background: Rectangle { radius: height / 2; color: "#34C759" }
                            }
                        }
                        Column {
                            spacing: Theme.spaceXXS
                            Label {
                                objectName: "sizeText"
                                visible: text !== ""
                                text: column.modelData.sizeText
                                font.pixelSize: Theme.smallSize
                                font.weight: Font.DemiBold
                            }
                            Label {
                                objectName: "dateText"
                                visible: text !== ""
                                text: column.modelData.dateText
                                textFormat: Text.PlainText
                                font.pixelSize: Theme.captionSize
                                opacity: 0.6
                            }
                        }
                        Button {
                            objectName: "deleteImageButton"
                            text: "Löschen"
                            font.pixelSize: Theme.captionSize
                            palette.buttonText: "#FF3B30"
                            onClicked: card.viewModel.deleteSingleImage(column.modelData.id, card.groupId)
                        }
                    }
                }
            }
        }
    }
}
