import QtQuick
import QtQuick.Controls
import Orvalis

// The zoomable picture: fitted into the area at zoom 1, centred while smaller than it, panned
// while magnified, with the recognised text laid over it. The zoom is two-way bound to the sheet: requests from the sheet animate the
// picture to them, gestures write the reached value back.
Item {
    id: view

    property DetailViewerSheet sheet: null
    readonly property int quarters: sheet ? sheet.displayQuarters : 0
    readonly property bool sideways: quarters % 2 === 1
    // The whole file's shape, so that the thumbnail and every decoded copy lie in one place.
    readonly property size shape: sheet && sheet.pictureSize.width > 0 ? sheet.pictureSize
                                                                       : Qt.size(picture.pictureWidth, picture.pictureHeight)
    readonly property size fitted: ViewerZoom.fitted(sideways ? shape.height : shape.width,
                                                     sideways ? shape.width : shape.height,
                                                     flick.width, flick.height)
    // The magnification shown now, and the one last asked for or reached.
    property real magnification: 1
    property real targetZoom: 1
    property bool pinching: false
    property real pinchStart: 1
    // The document point (as fractions) kept under a view point while the magnification changes.
    property var anchor: ({ u: 0.5, v: 0.5, x: flick.width / 2, y: flick.height / 2 })

    readonly property alias flickable: flick
    readonly property alias picture: picture
    readonly property alias liveText: liveText

    LiveTextController {
        id: liveText
        objectName: "liveTextController"
        sheet: view.sheet
    }

    function documentCentreAnchor() {
        return { u: 0.5, v: 0.5, x: flick.width / 2, y: flick.height / 2 }
    }

    function anchorAt(x, y) {
        const w = Math.max(1, flick.contentWidth)
        const h = Math.max(1, flick.contentHeight)
        return { u: Math.min(1, Math.max(0, (flick.contentX + x) / w)),
                 v: Math.min(1, Math.max(0, (flick.contentY + y) / h)), x: x, y: y }
    }

    function layoutDocument() {
        const w = Math.max(1, fitted.width * magnification)
        const h = Math.max(1, fitted.height * magnification)
        flick.contentWidth = w
        flick.contentHeight = h
        const left = Math.max(0, (flick.width - w) / 2)
        const top = Math.max(0, (flick.height - h) / 2)
        flick.leftMargin = left
        flick.topMargin = top
        flick.contentX = Math.min(Math.max(-left, anchor.u * w - anchor.x), Math.max(-left, w - flick.width))
        flick.contentY = Math.min(Math.max(-top, anchor.v * h - anchor.y), Math.max(-top, h - flick.height))
    }

    // Writes a gesture's result back to the sheet after the current change.
    function report(value) {
        const reported = ViewerZoom.report(value, sheet.zoomScale)
        if (reported !== undefined)
            Qt.callLater(() => { if (view.sheet) view.sheet.zoomScale = reported })
    }

    function setZoom(requested, animated) {
        if (pinching)
            return
        const value = ViewerZoom.request(requested, targetZoom)
        if (value === undefined)
            return
        targetZoom = value
        anchor = magnification > 1.001 ? anchorAt(flick.width / 2, flick.height / 2) : documentCentreAnchor()
        zoomAnimation.stop()
        if (animated) {
            zoomAnimation.duration = 180
            zoomAnimation.to = value
            zoomAnimation.start()
        } else {
            magnification = value
        }
    }

    function endPinch() {
        pinching = false
        if (magnification < 1.05) {
            anchor = documentCentreAnchor()
            magnification = ViewerZoom.pinchEnd(magnification)
        }
        targetZoom = magnification
        report(magnification)
    }

    function pinchTo(value, x, y) {
        anchor = anchorAt(x, y)
        magnification = Math.min(ViewerZoom.maxZoom, Math.max(ViewerZoom.minZoom, value))
    }

    // Tells the sheet how large the picture is drawn, in device pixels, so it decodes enough.
    function reportDrawnSize() {
        if (sheet)
            sheet.setDrawnSize(Math.max(fitted.width, fitted.height) * Screen.devicePixelRatio, magnification)
    }

    onMagnificationChanged: {
        layoutDocument()
        reportDrawnSize()
    }
    onFittedChanged: {
        layoutDocument()
        reportDrawnSize()
    }

    Connections {
        target: view.sheet
        function onZoomScaleChanged() { view.setZoom(view.sheet.zoomScale, true) }
        // A new picture starts fitted, then takes the bound zoom; a sharper copy changes nothing.
        function onPictureReset() {
            zoomAnimation.stop()
            view.targetZoom = 1
            view.anchor = view.documentCentreAnchor()
            view.magnification = 1
            view.layoutDocument()
            view.setZoom(view.sheet.zoomScale, true)
        }
    }

    NumberAnimation {
        id: zoomAnimation
        target: view
        property: "magnification"
        easing.type: Easing.InOutQuad
    }

    Flickable {
        id: flick
        objectName: "viewerFlickable"
        anchors.fill: parent
        clip: true
        interactive: ViewerZoom.canPan(view.magnification)
        boundsBehavior: Flickable.StopAtBounds
        onWidthChanged: view.layoutDocument()
        onHeightChanged: view.layoutDocument()

        Item {
            id: documentItem
            width: flick.contentWidth
            height: flick.contentHeight

            ViewerPictureItem {
                id: picture
                objectName: "viewerImage"
                anchors.centerIn: parent
                width: view.sideways ? parent.height : parent.width
                height: view.sideways ? parent.width : parent.height
                rotation: view.quarters * 90
            }
            LiveTextOverlay {
                id: liveTextOverlay
                anchors.fill: parent
                controller: liveText
                interactive: view.sheet !== null && view.sheet.isLiveTextEnabled
                highlighted: view.sheet !== null && view.sheet.highlightAllText
            }
            Binding {
                target: picture
                property: "image"
                when: view.sheet !== null
                value: view.sheet ? view.sheet.picture : null
            }
        }

        ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
    }

    // Gestures over the picture; plain drags and wheels go on to the flickable beneath, drags
    // from a recognised word select text.
    Item {
        anchors.fill: parent

        MouseArea {
            objectName: "liveTextSelector"
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton | Qt.RightButton
            preventStealing: true
            hoverEnabled: liveTextOverlay.visible && liveTextOverlay.interactive
            cursorShape: containsMouse && overlayPoint(mouseX, mouseY, p => liveTextOverlay.isOverItem(p.x, p.y))
                         ? Qt.IBeamCursor : Qt.ArrowCursor

            function overlayPoint(x, y, fn) { return fn(mapToItem(liveTextOverlay, x, y)) }

            onPressed: mouse => {
                mouse.accepted = overlayPoint(mouse.x, mouse.y,
                                              p => liveTextOverlay.press(p.x, p.y, mouse.button === Qt.RightButton))
            }
            onPositionChanged: mouse => {
                if (pressed)
                    overlayPoint(mouse.x, mouse.y, p => liveTextOverlay.drag(p.x, p.y))
            }
            onReleased: liveTextOverlay.release()
            onCanceled: liveTextOverlay.release()
        }

        TapHandler {
            objectName: "doubleTapHandler"
            onDoubleTapped: eventPoint => {
                const value = ViewerZoom.doubleClickTarget(view.magnification)
                view.targetZoom = value
                view.anchor = view.anchorAt(eventPoint.position.x, eventPoint.position.y)
                zoomAnimation.stop()
                zoomAnimation.duration = 200
                zoomAnimation.to = value
                zoomAnimation.start()
                view.report(value)
            }
        }

        PinchHandler {
            target: null
            onActiveChanged: {
                if (active) {
                    zoomAnimation.stop()
                    view.pinching = true
                    view.pinchStart = view.magnification
                } else {
                    view.endPinch()
                }
            }
            onActiveScaleChanged: {
                if (active)
                    view.pinchTo(view.pinchStart * activeScale, centroid.position.x, centroid.position.y)
            }
        }

        // Ctrl with the wheel is the pinch of a mouse; it ends when the wheel rests.
        WheelHandler {
            acceptedModifiers: Qt.ControlModifier
            onWheel: event => {
                if (!view.pinching) {
                    zoomAnimation.stop()
                    view.pinching = true
                }
                view.pinchTo(view.magnification * Math.pow(2, event.angleDelta.y / 720), point.position.x,
                             point.position.y)
                wheelRest.restart()
            }
        }

        Timer {
            id: wheelRest
            interval: 250
            onTriggered: view.endPinch()
        }
    }
}
