import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Orvalis

// A video item: the frame fitted with its aspect ratio kept, and a control bar of our own
// (play and pause, seek, time, volume, full screen). Playback starts only from the controls.
Item {
    id: player
    objectName: "videoPlayerView"

    property DetailViewerSheet sheet: null
    property url source
    readonly property alias mediaPlayer: mediaPlayer

    function timeText(ms) {
        const total = Math.max(0, Math.floor(ms / 1000))
        const h = Math.floor(total / 3600)
        const m = Math.floor((total % 3600) / 60)
        const s = total % 60
        const two = n => (n < 10 ? "0" : "") + n
        return h > 0 ? h + ":" + two(m) + ":" + two(s) : m + ":" + two(s)
    }

    MediaDevices {
        id: devices
    }

    MediaPlayer {
        id: mediaPlayer
        source: player.source
        videoOutput: videoOutput
        // No audio output object where the machine has no audio device.
        audioOutput: devices.audioOutputs.length > 0 ? audio : null
        // Paused once loaded, the player shows the first frame; it plays only from the controls.
        onMediaStatusChanged: {
            if (mediaStatus === MediaPlayer.LoadedMedia && playbackState === MediaPlayer.StoppedState)
                pause()
        }
    }

    // A button of the control bar: a white symbol on the dark bar, lighter while hovered or
    // pressed, whatever the style's own button looks like.
    component ControlButton: ToolButton {
        focusPolicy: Qt.NoFocus
        icon.color: "white"
        background: Rectangle {
            implicitWidth: 32
            implicitHeight: 28
            radius: 4
            color: parent.down ? Qt.rgba(1, 1, 1, 0.28) : parent.hovered ? Qt.rgba(1, 1, 1, 0.14) : "transparent"
        }
    }

    AudioOutput {
        id: audio
        volume: volumeSlider.value
        muted: muteButton.checked
    }

    Connections {
        target: player.sheet
        function onPauseVideoRequested() { mediaPlayer.pause() }
    }

    Component.onDestruction: mediaPlayer.pause()

    VideoOutput {
        id: videoOutput
        objectName: "videoOutput"
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectFit
    }

    TapHandler {
        onDoubleTapped: fullScreenButton.toggle()
    }

    Rectangle {
        objectName: "videoControls"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.spaceL
        height: controlsRow.implicitHeight + 12
        radius: 8
        color: Qt.rgba(0.12, 0.12, 0.12, 0.8)

        RowLayout {
            id: controlsRow
            anchors.fill: parent
            anchors.margins: Theme.spaceS
            spacing: Theme.spaceM

            ControlButton {
                objectName: "playPauseButton"
                readonly property bool playing: mediaPlayer.playbackState === MediaPlayer.PlayingState
                icon.source: Symbols.urlOf(playing ? "pause.fill" : "play.fill")
                onClicked: mediaPlayer.playbackState === MediaPlayer.PlayingState ? mediaPlayer.pause() : mediaPlayer.play()
            }
            Label {
                objectName: "videoPosition"
                text: player.timeText(mediaPlayer.position)
                color: "white"
                font.family: "DejaVu Sans Mono"
            }
            Slider {
                objectName: "videoSeek"
                Layout.fillWidth: true
                from: 0
                to: Math.max(1, mediaPlayer.duration)
                enabled: mediaPlayer.seekable
                value: pressed ? value : mediaPlayer.position
                onMoved: mediaPlayer.setPosition(value)
            }
            Label {
                objectName: "videoDuration"
                text: player.timeText(mediaPlayer.duration)
                color: "white"
                font.family: "DejaVu Sans Mono"
            }
            ControlButton {
                id: muteButton
                checkable: true
                enabled: mediaPlayer.audioOutput !== null
                icon.source: Symbols.urlOf(checked || !enabled ? "speaker.slash" : "speaker.wave.2")
            }
            Slider {
                id: volumeSlider
                objectName: "videoVolume"
                Layout.preferredWidth: 80
                enabled: mediaPlayer.audioOutput !== null
                from: 0
                to: 1
                value: 1
            }
            ControlButton {
                id: fullScreenButton
                objectName: "fullScreenButton"
                icon.source: Symbols.urlOf("arrow.up.left.and.arrow.down.right")
                onClicked: toggle()
                function toggle() {
                    const window = player.Window.window
                    if (!window)
                        return
                    if (window.visibility === Window.FullScreen)
                        window.showNormal()
                    else
                        window.showFullScreen()
                }
            }
        }
    }
}
