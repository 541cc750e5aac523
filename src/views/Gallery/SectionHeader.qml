import QtQuick
import Orvalis
import QtQuick.Controls

// The header of one month section: calendar symbol, title and record count.
Rectangle {
    id: header

    property string title: ""
    property int count: 0

    radius: 8
    color: pal.window
    border.color: Qt.rgba(0, 0, 0, 0.06)

    SystemPalette { id: pal }

    Row {
        anchors.left: parent.left
        anchors.leftMargin: Theme.spaceL
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spaceM
        TintedSymbolIcon {
            anchors.verticalCenter: parent.verticalCenter
            symbol: "calendar"
            size: 14
            color: pal.highlight
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: header.title
            font.pixelSize: Theme.emphasisSize
            font.bold: true
            color: pal.text
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: countText.implicitWidth + 14
            height: countText.implicitHeight + 4
            radius: height / 2
            color: pal.base
            Text {
                id: countText
                anchors.centerIn: parent
                text: String(header.count)
                font.pixelSize: Theme.smallSize
                font.weight: Font.Medium
                color: pal.text
                opacity: 0.7
            }
        }
    }
}
