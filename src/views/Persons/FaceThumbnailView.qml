import QtQuick
import QtQuick.Controls

// One face cut out of its picture, loaded in the background through "image://face/<id>"; a grey
// circle with a spinning indicator until it is there. A load still running when the view goes
// away is cancelled. The card puts its own clip, outline and shadow around it.
Item {
    id: thumb

    property var faceId
    property real size: 64
    // Corner radius of the picture in points (half the size: a circle).
    property real radius: 0

    width: size
    height: size

    Rectangle {
        anchors.fill: parent
        visible: face.status !== Image.Ready
        radius: width / 2
        color: Qt.rgba(0.5, 0.5, 0.5, 0.2)
        BusyIndicator {
            anchors.centerIn: parent
            padding: 0
            width: 20
            height: 20
            running: parent.visible
        }
    }
    Image {
        id: face
        objectName: "faceImage"
        anchors.fill: parent
        asynchronous: true
        fillMode: Image.Stretch
        sourceSize.width: Math.ceil(thumb.size * 2)
        sourceSize.height: Math.ceil(thumb.size * 2)
        source: thumb.faceId !== undefined
                ? "image://face/" + thumb.faceId + (thumb.radius > 0 ? "/corner/" + (thumb.radius / thumb.size) : "")
                : ""
    }
}
