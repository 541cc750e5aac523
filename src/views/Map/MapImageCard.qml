import QtQuick
import QtQuick.Controls
import Orvalis

// One item of the cluster panel's strip: its thumbnail with the favourite and rating marks and
// its title. A click selects it, a double click selects and opens it; the context menu opens it,
// flips the favourite flag and sets the rating.
Item {
    id: card

    property string thumbnailSource
    property string title
    property bool isFavorite: false
    property int rating: 0
    property bool isSelected: false
    signal selected()
    signal doubleClicked()
    signal favoriteToggled()
    signal ratingChosen(int stars)

    readonly property bool thumbnailShown: thumbnail.status === Image.Ready

    implicitWidth: 80
    implicitHeight: 64 + 4 + titleText.implicitHeight

    SystemPalette { id: pal }

    Item {
        id: picture
        width: 80
        height: 64
        Rectangle {
            anchors.fill: parent
            radius: 8
            clip: true
            color: Qt.rgba(0.5, 0.5, 0.5, 0.2)
            BusyIndicator {
                anchors.centerIn: parent
                visible: !card.thumbnailShown
                running: visible
                width: 16
                height: 16
            }
            Image {
                id: thumbnail
                anchors.fill: parent
                source: card.thumbnailSource
                sourceSize: Qt.size(180, 180)
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
            }
        }
        Row {
            objectName: "cardMarks"
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: Theme.spaceXXS
            spacing: Theme.spaceXXS
            SymbolIcon {
                objectName: "cardHeart"
                visible: card.isFavorite
                anchors.verticalCenter: parent.verticalCenter
                name: "heart.fill"
                size: 9
            }
            Rectangle {
                objectName: "cardRating"
                visible: card.rating >= 1
                anchors.verticalCenter: parent.verticalCenter
                width: ratingRow.implicitWidth + 6
                height: ratingRow.implicitHeight + 2
                radius: height / 2
                color: Qt.rgba(0, 0, 0, 0.6)
                Row {
                    id: ratingRow
                    anchors.centerIn: parent
                    spacing: 1
                    SymbolIcon { name: "star.fill"; size: 8; anchors.verticalCenter: parent.verticalCenter }
                    Text { text: card.rating; font.pixelSize: Theme.captionSize; font.bold: true; color: "white" }
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.width: 2
            border.color: card.isSelected ? "orange" : "transparent"
        }
    }
    Label {
        id: titleText
        anchors.top: picture.bottom
        anchors.topMargin: Theme.spaceXS
        width: 80
        horizontalAlignment: Text.AlignHCenter
        text: card.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: Theme.captionSize
    }
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton)
                menu.popup()
            else
                card.selected()
        }
        onDoubleClicked: mouse => { if (mouse.button === Qt.LeftButton) card.doubleClicked() }
    }
    Menu {
        id: menu
        objectName: "cardMenu"
        MenuItem { text: "Öffnen (Quick Look)"; onTriggered: card.doubleClicked() }
        MenuSeparator {}
        MenuItem {
            objectName: "cardFavoriteItem"
            text: card.isFavorite ? "Aus Favoriten entfernen" : "Zu Favoriten hinzufügen"
            onTriggered: card.favoriteToggled()
        }
        Menu {
            title: "Bewerten"
            MenuItem { text: "Keine Sterne"; onTriggered: card.ratingChosen(0) }
            MenuSeparator {}
            MenuItem { text: "1 Sterne"; onTriggered: card.ratingChosen(1) }
            MenuItem { text: "2 Sterne"; onTriggered: card.ratingChosen(2) }
            MenuItem { text: "3 Sterne"; onTriggered: card.ratingChosen(3) }
            MenuItem { text: "4 Sterne"; onTriggered: card.ratingChosen(4) }
            MenuItem { text: "5 Sterne"; onTriggered: card.ratingChosen(5) }
        }
    }
}
