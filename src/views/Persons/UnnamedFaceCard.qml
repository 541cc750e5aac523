import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// One unnamed face: the face, its picture's title and whether it is selected; a click selects
// or deselects it, the context menu names it alone, finds similar pictures or shows its file.
Item {
    id: card

    property PersonsViewModel viewModel
    property var faceId
    property string title
    property bool isSelected: false
    readonly property bool isHovered: hover.hovered

    signal toggleSelect()
    signal singleName()
    signal findSimilar()
    signal reveal()

    implicitWidth: 150
    implicitHeight: column.implicitHeight + 16

    SystemPalette { id: pal }
    readonly property color accent: pal.highlight
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    Rectangle {
        objectName: "faceCardBackground"
        anchors.fill: parent
        radius: 14
        color: card.isSelected ? Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.08) : pal.base
        border.width: 1
        border.color: card.isSelected ? Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.5)
                                      : Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.12)
    }

    HoverHandler { id: hover }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.spaceM }
        spacing: Theme.spaceM

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 130
            implicitHeight: 130
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: Theme.spaceXXS
                anchors.bottomMargin: -2
                radius: 12
                color: Qt.rgba(0, 0, 0, card.isSelected ? 0.2 : 0.08)
            }
            FaceThumbnailView {
                faceId: card.faceId
                size: 130
                radius: 12
            }
            Rectangle {
                anchors.fill: parent
                radius: 12
                color: "transparent"
                border.width: card.isSelected ? 3 : 1
                border.color: card.isSelected ? card.accent
                                              : Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.1)
            }
            // Selection mark, 6 points in from the top-right corner.
            Rectangle {
                objectName: "selectionMark"
                visible: card.isSelected
                anchors { top: parent.top; right: parent.right; margins: Theme.spaceS }
                width: 26
                height: 26
                radius: 13
                color: card.accent
                TintedSymbolIcon {
                    anchors.centerIn: parent
                    symbol: "checkmark"
                    color: "white"
                    size: 14
                }
            }
            Rectangle {
                objectName: "hoverRing"
                visible: !card.isSelected && card.isHovered
                anchors { top: parent.top; right: parent.right; margins: 7 }
                width: 24
                height: 24
                radius: 12
                color: Qt.rgba(0, 0, 0, 0.45)
                border.width: 2
                border.color: "white"
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spaceXXS
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: card.title
                textFormat: Text.PlainText
                elide: Text.ElideMiddle
                maximumLineCount: 1
                font.pixelSize: Theme.captionSize
                font.weight: Font.Medium
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: card.isSelected ? "Ausgewählt" : "Klick zum Auswählen"
                font.pixelSize: Theme.captionSize
                color: card.isSelected ? card.accent : card.secondary
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                card.openMenu()
            else
                card.toggleSelect()
        }
    }

    // The context menu, made when it opens.
    function openMenu() {
        const menu = menuComponent.createObject(card)
        // Destroyed after the close: a menu closed while the window goes away is destroyed with it.
        menu.closed.connect(() => Qt.callLater(() => { if (menu) menu.destroy() }))
        menu.popup()
    }
    Component {
        id: menuComponent
        Menu {
            width: 260
            MenuItem {
                text: "Einzeln benennen..."
                icon.source: "qrc:/Orvalis/icons/pencil.svg"
                onTriggered: card.singleName()
            }
            MenuItem {
                text: "Ähnliche Bilder finden"
                icon.source: "qrc:/Orvalis/icons/sparkles.svg"
                onTriggered: card.findSimilar()
            }
            MenuSeparator {}
            MenuItem {
                text: "Im Dateimanager anzeigen"
                icon.source: "qrc:/Orvalis/icons/folder.svg"
                onTriggered: card.reveal()
            }
        }
    }
}
