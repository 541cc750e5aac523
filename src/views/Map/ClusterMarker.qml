import QtQuick
import QtQuick.Controls
import Orvalis

// The marker of one cluster: a square thumbnail of its first item, a count badge from two items
// on, and the place label (the title up to its first comma) underneath. The selected marker is
// larger, outlined in orange and scaled up.
Item {
    id: marker

    property string thumbnailSource
    property int count: 1
    property string label
    property bool isSelected: false
    signal tapped()

    readonly property int side: isSelected ? 48 : 38
    readonly property bool thumbnailShown: thumbnail.status === Image.Ready

    implicitWidth: Math.max(picture.width, labelCapsule.width)
    implicitHeight: picture.height + 2 + labelCapsule.height
    scale: isSelected ? 1.15 : 1
    Behavior on scale { NumberAnimation { duration: 300; easing.type: Easing.OutBack; easing.overshoot: 1.2 } }

    SystemPalette { id: pal }

    Item {
        id: picture
        anchors.horizontalCenter: parent.horizontalCenter
        width: marker.side
        height: marker.side
        Behavior on width { NumberAnimation { duration: 300; easing.type: Easing.OutBack } }
        Behavior on height { NumberAnimation { duration: 300; easing.type: Easing.OutBack } }

        // Shadow
        Rectangle {
            anchors.fill: parent
            anchors.topMargin: Theme.spaceXXS
            anchors.bottomMargin: -2
            radius: 9
            color: Qt.rgba(0, 0, 0, 0.25)
        }
        Rectangle {
            id: square
            anchors.fill: parent
            radius: 8
            clip: true
            color: Qt.rgba(0.5, 0.5, 0.5, 0.3)
            SymbolIcon {
                anchors.centerIn: parent
                visible: !marker.thumbnailShown
                name: "photo"
                size: 16
                opacity: 0.6
            }
            Image {
                id: thumbnail
                objectName: "markerThumbnail"
                anchors.fill: parent
                source: marker.thumbnailSource
                sourceSize: Qt.size(120, 120)
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
            }
        }
        Rectangle {
            objectName: "markerBorder"
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.color: marker.isSelected ? "orange" : "white"
            border.width: marker.isSelected ? 3 : 2
        }
        Rectangle {
            objectName: "markerBadge"
            visible: marker.count >= 2
            x: parent.width - width / 2 - 2
            y: -height / 2 + 2
            width: badgeText.implicitWidth + 8
            height: badgeText.implicitHeight + 4
            radius: height / 2
            color: pal.highlight
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: marker.count
                font.pixelSize: Theme.captionSize
                font.bold: true
                color: "white"
            }
        }
    }
    Rectangle {
        id: labelCapsule
        objectName: "markerLabel"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.top: picture.bottom
        anchors.topMargin: Theme.spaceXXS
        width: Math.min(labelText.implicitWidth, 140) + 12
        height: labelText.implicitHeight + 4
        radius: height / 2
        color: Qt.rgba(1, 1, 1, 0.82)
        Text {
            id: labelText
            anchors.centerIn: parent
            width: Math.min(implicitWidth, 140)
            text: marker.label
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.pixelSize: Theme.captionSize
            font.weight: Font.DemiBold
            color: "#1c1c1e"
        }
    }
    MouseArea {
        anchors.fill: parent
        onClicked: marker.tapped()
    }
}
