import QtQuick

// Placed behind a window's content: raises the window's minimum size to the given values
// (never lowers it; NaN leaves a dimension alone) and makes the window key once, when the
// accessor enters it. Later updates only adjust the minimum, so the window never takes the
// focus back from another window.
Item {
    id: accessor

    property real minWidth: NaN
    property real minHeight: NaN
    readonly property var hostWindow: Window.window
    property var activatedWindow: null

    function applyWindowStyle() {
        const window = hostWindow
        if (!window)
            return
        if (!isNaN(minWidth))
            window.minimumWidth = Math.max(minWidth, window.minimumWidth)
        if (!isNaN(minHeight))
            window.minimumHeight = Math.max(minHeight, window.minimumHeight)
    }

    function makeKey() {
        if (hostWindow && hostWindow.visible && !hostWindow.active)
            hostWindow.requestActivate()
    }

    onMinWidthChanged: applyWindowStyle()
    onMinHeightChanged: applyWindowStyle()
    onHostWindowChanged: {
        applyWindowStyle()
        if (hostWindow && hostWindow !== activatedWindow) {
            activatedWindow = hostWindow
            Qt.callLater(makeKey)
        }
    }
}
