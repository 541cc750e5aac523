import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The standalone viewer window: header with title, size and the rotation and zoom groups, the
// picture or the video, and a footer to step through the items. The manager sets the title,
// `imageId` and `sheet`. Its own close controls close this window, never another one.
ApplicationWindow {
    id: viewerWindow
    objectName: "viewerWindow"

    property var imageId: 0
    property DetailViewerSheet sheet: null
    readonly property bool ready: sheet !== null

    visible: false
    color: "black"

    function dismiss() {
        if (sheet)
            sheet.close()
        else
            viewerWindow.close()
    }

    onClosing: {
        if (sheet)
            sheet.disappeared()
    }

    header: ViewerHeader {
        sheet: viewerWindow.sheet
        onCloseRequested: viewerWindow.dismiss()
    }

    footer: ViewerFooter {
        sheet: viewerWindow.sheet
    }

    Item {
        id: content
        objectName: "viewerContent"
        anchors.fill: parent
        clip: true

        Rectangle {
            anchors.fill: parent
            color: "black"
        }

        Loader {
            id: videoLoader
            anchors.fill: parent
            anchors.margins: Theme.spaceL
            active: viewerWindow.ready && viewerWindow.sheet.isVideo
                    && viewerWindow.sheet.videoSource.toString() !== ""
            sourceComponent: VideoPlayerView {
                sheet: viewerWindow.sheet
                source: viewerWindow.sheet.videoSource
            }
        }

        ViewerPictureView {
            id: pictureView
            objectName: "viewerPictureView"
            anchors.fill: parent
            anchors.margins: Theme.spaceM
            visible: viewerWindow.ready && !viewerWindow.sheet.isVideo && viewerWindow.sheet.hasPicture
            sheet: viewerWindow.sheet
        }

        // The next picture decodes under the previous one.
        Rectangle {
            anchors.centerIn: parent
            visible: pictureView.visible && viewerWindow.sheet.isLoading
            width: smallBusy.width + 16
            height: smallBusy.height + 16
            radius: 6
            color: Qt.rgba(1, 1, 1, 0.25)

            BusyIndicator {
                id: smallBusy
                anchors.centerIn: parent
                width: 24
                height: 24
                running: parent.visible
            }
        }

        Column {
            objectName: "viewerLoading"
            anchors.centerIn: parent
            spacing: Theme.spaceL
            visible: viewerWindow.ready && !viewerWindow.sheet.isVideo && !viewerWindow.sheet.hasPicture
                     && viewerWindow.sheet.isLoading

            BusyIndicator {
                anchors.horizontalCenter: parent.horizontalCenter
                running: parent.visible
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Lade hochauflösendes Original..."
                font.pointSize: Qt.application.font.pointSize - 1
                color: Qt.rgba(1, 1, 1, 0.8)
            }
        }

        Column {
            objectName: "viewerFailure"
            anchors.centerIn: parent
            spacing: Theme.spaceM
            visible: viewerWindow.ready && !viewerWindow.sheet.isVideo && !viewerWindow.sheet.hasPicture
                     && !viewerWindow.sheet.isLoading

            SymbolIcon {
                anchors.horizontalCenter: parent.horizontalCenter
                name: "exclamationmark.triangle"
                size: 40
                opacity: 0.8
            }
            Label {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Bild konnte nicht geladen werden"
                font.bold: true
                color: "white"
            }
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: viewerWindow.dismiss()
    }
    Shortcut {
        sequence: "Left"
        enabled: viewerWindow.ready && viewerWindow.sheet.canNavigatePrevious
        onActivated: viewerWindow.sheet.navigateToPrevious()
    }
    Shortcut {
        sequence: "Right"
        enabled: viewerWindow.ready && viewerWindow.sheet.canNavigateNext
        onActivated: viewerWindow.sheet.navigateToNext()
    }
    Shortcut {
        sequences: [StandardKey.Copy]
        enabled: pictureView.visible && pictureView.liveText.hasSelection
        onActivated: pictureView.liveText.copySelection()
    }
    Shortcut {
        sequence: "Ctrl+Shift+L"
        enabled: viewerWindow.ready && !viewerWindow.sheet.isVideo
        onActivated: viewerWindow.sheet.rotate(-1)
    }
    Shortcut {
        sequence: "Ctrl+Shift+R"
        enabled: viewerWindow.ready && !viewerWindow.sheet.isVideo
        onActivated: viewerWindow.sheet.rotate(1)
    }
    Shortcut {
        sequence: "Ctrl+-"
        enabled: viewerWindow.ready && !viewerWindow.sheet.isVideo && viewerWindow.sheet.zoomScale > 1
        onActivated: viewerWindow.sheet.zoomOut()
    }
    Shortcut {
        sequences: ["Ctrl++", "Ctrl+="]
        enabled: viewerWindow.ready && !viewerWindow.sheet.isVideo && viewerWindow.sheet.zoomScale < 8
        onActivated: viewerWindow.sheet.zoomIn()
    }
    Shortcut {
        sequence: "Ctrl+Alt+0"
        enabled: viewerWindow.ready && viewerWindow.sheet.zoomScale > 1
        onActivated: viewerWindow.sheet.fit()
    }
}
