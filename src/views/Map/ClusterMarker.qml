import QtQuick
import QtQuick.Controls
import Orvalis

// The marker of one cluster: a square thumbnail of its first item, a count badge from two items
// on, and the place label (the title up to its first comma) underneath, or beside or above the
// picture where another marker's label or picture would cover it (MapLabelLayout, whose sizes
// these are), or not at all. The selected marker is larger, outlined in orange and scaled up.
Item {
    id: marker

    property string thumbnailSource
    property int count: 1
    property string label
    // 0 below, 1 right, 2 left, 3 above, 4 hidden (MapLabelPlacement)
    property int labelPlacement: 0
    property bool isSelected: false
    signal tapped()

    readonly property int side: isSelected ? 48 : 38
    readonly property bool thumbnailShown: thumbnail.status === Image.Ready
    // What the marker draws, which the map's city labels keep clear of.
    readonly property var drawnParts: [picture, badge, labelCapsule]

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
        // Its top-right corner 6 beyond the picture's, whatever the count's width.
        Rectangle {
            id: badge
            objectName: "markerBadge"
            visible: marker.count >= 2
            x: parent.width + 6 - width
            y: -6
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
    // The item keeps the size of picture and label below it, so that the picture stays where
    // the map anchors it whichever way the label goes; the badge reaches 6 beyond the picture.
    Rectangle {
        id: labelCapsule
        objectName: "markerLabel"
        visible: marker.labelPlacement !== 4
        x: marker.labelPlacement === 1 ? picture.x + picture.width + 6
         : marker.labelPlacement === 2 ? picture.x - 6 - width
         : (marker.width - width) / 2
        y: marker.labelPlacement === 1 || marker.labelPlacement === 2 ? (picture.height - height) / 2
         : marker.labelPlacement === 3 ? -6 - height
         : picture.height + Theme.spaceXXS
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
        MouseArea {
            anchors.fill: parent
            onClicked: marker.tapped()
        }
    }
    MouseArea {
        anchors.fill: picture
        onClicked: marker.tapped()
    }
}
