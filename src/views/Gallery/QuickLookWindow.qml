import QtQuick
import QtQuick.Controls
import QtQuick.Window
import QtMultimedia

// The preview window of the Space key: the image large, or the video playing. It takes no
// keyboard focus, so the gallery's keys go on working; should the window manager focus it all
// the same, Space and Escape close it and the arrow keys move on. Closing asks the owner to
// clear the url.
Window {
    id: preview

    property url url: ""
    signal closeRequested()
    signal navigateRequested(int offset)

    readonly property string path: url.toString()
    readonly property bool isVideo: /\.(mov|mp4|m4v|avi|mkv)$/i.test(path)

    title: decodeURIComponent(path.substring(path.lastIndexOf("/") + 1))
    width: 960
    height: 720
    color: "black"
    visible: path !== ""
    flags: Qt.Tool | Qt.WindowDoesNotAcceptFocus

    onClosing: close => preview.closeRequested()
    // Where the window manager activates it all the same, the main window gets the keys back.
    onVisibleChanged: if (visible && transientParent) Qt.callLater(() => transientParent.requestActivate())

    Image {
        objectName: "previewImage"
        anchors.fill: parent
        visible: !preview.isVideo
        source: preview.isVideo ? "" : preview.url
        asynchronous: true
        autoTransform: true
        fillMode: Image.PreserveAspectFit
        sourceSize.width: 2400
        sourceSize.height: 2400
    }

    MediaPlayer {
        id: player
        source: preview.isVideo && preview.visible ? preview.url : ""
        videoOutput: videoOut
        audioOutput: mediaDevices.audioOutputs.length > 0 ? audio : null
        onSourceChanged: if (source.toString() !== "") play()
    }
    AudioOutput { id: audio }
    MediaDevices { id: mediaDevices }
    VideoOutput {
        id: videoOut
        anchors.fill: parent
        visible: preview.isVideo
    }

    Shortcut {
        sequences: ["Space", "Escape"]
        onActivated: preview.closeRequested()
    }
    Shortcut {
        sequence: "Left"
        onActivated: preview.navigateRequested(-1)
    }
    Shortcut {
        sequence: "Right"
        onActivated: preview.navigateRequested(1)
    }
}
