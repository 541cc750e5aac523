import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// One named person: the sample face in a circle, the name and the number of photos; a click
// shows the person's photos, the context menu narrows the unnamed faces or renames.
Item {
    id: card

    // The persons screen's view model, for the count's format.
    property PersonsViewModel viewModel
    property string name
    property int count: 0
    property var faceId

    signal tapped()
    signal renameRequested()
    signal filterUnnamedFacesRequested()

    implicitWidth: 180
    implicitHeight: column.implicitHeight + 28

    SystemPalette { id: pal }

    Rectangle {
        anchors.fill: parent
        radius: 14
        color: pal.base
        border.width: 1
        border.color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.12)
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.spaceL }
        spacing: Theme.spaceM

        Item {
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: 140
            implicitHeight: 140
            // Shadow: black at 12 %, 2 points down.
            Rectangle {
                anchors.fill: parent
                anchors.topMargin: Theme.spaceXXS
                anchors.bottomMargin: -2
                radius: 70
                color: Qt.rgba(0, 0, 0, 0.12)
            }
            FaceThumbnailView {
                faceId: card.faceId
                size: 140
                radius: 70
            }
            Rectangle {
                anchors.fill: parent
                radius: 70
                color: "transparent"
                border.width: 2
                border.color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.12)
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spaceXXS
            Label {
                objectName: "personName"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: card.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.emphasisSize
                font.bold: true
            }
            Label {
                objectName: "personCount"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: (card.viewModel ? card.viewModel.formatCount(card.count) : card.count) + (card.count === 1 ? " Foto" : " Fotos")
                font.pixelSize: Theme.smallSize
                color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)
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
                card.tapped()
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
            width: 300
            MenuItem {
                text: "Erkannte Gesichter eingrenzen"
                icon.source: "qrc:/Orvalis/icons/person-crop-circle-badge-questionmark.svg"
                onTriggered: card.filterUnnamedFacesRequested()
            }
            MenuSeparator {}
            MenuItem {
                text: "Fotos dieser Person anzeigen"
                icon.source: "qrc:/Orvalis/icons/person-crop-rectangle-stack.svg"
                onTriggered: card.tapped()
            }
            MenuItem {
                text: "Umbenennen..."
                icon.source: "qrc:/Orvalis/icons/pencil.svg"
                onTriggered: card.renameRequested()
            }
        }
    }
}
