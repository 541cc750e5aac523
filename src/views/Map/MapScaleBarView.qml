import QtQuick
import Orvalis

// The map's scale bar: a round ground length and its bar, bound to a map item.
Item {
    id: root
    required property var map

    implicitWidth: Math.max(bar.width, label.implicitWidth) + 8
    implicitHeight: label.implicitHeight + 10

    Rectangle {
        anchors.fill: parent
        radius: 4
        color: Qt.rgba(1, 1, 1, 0.75)
    }
    Text {
        id: label
        x: 4
        y: 2
        text: root.map.scaleBarText
        textFormat: Text.PlainText
        font.pixelSize: Theme.captionSize
        color: "#333338"
    }
    Rectangle {
        id: bar
        x: 4
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.spaceXXS
        width: root.map.scaleBarWidth
        height: 3
        color: "#333338"
    }
}
