import QtQuick
import QtQuick.Controls

// The standalone viewer window: the item's image, for now. The manager sets the title,
// `imageId` and `imageSource`. Its own close controls close this window, never another one.
ApplicationWindow {
    id: viewerWindow
    objectName: "viewerWindow"

    property var imageId: 0
    property url imageSource

    visible: false
    color: "#1e1e1e"

    function dismiss() {
        viewerWindow.close()
    }

    Image {
        id: image
        objectName: "viewerImage"
        anchors.fill: parent
        anchors.margins: 12
        source: viewerWindow.imageSource
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        cache: false
    }

    Label {
        anchors.centerIn: parent
        visible: image.status === Image.Error || viewerWindow.imageSource.toString() === ""
        text: "Das Bild kann nicht angezeigt werden."
        color: "#c0c0c0"
    }

    Button {
        objectName: "viewerCloseButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 12
        text: "Schließen"
        onClicked: viewerWindow.dismiss()
    }

    Shortcut {
        sequence: "Escape"
        onActivated: viewerWindow.dismiss()
    }
}
