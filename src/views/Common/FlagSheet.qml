import QtQuick
import Orvalis
import QtQuick.Controls

// A modal sheet over the window, shown while `shown` is true. Every way it closes (its own
// controls, Escape) reports `dismissed`; the owner then clears its flag. The content is built
// afresh each time the sheet opens.
Popup {
    id: sheet

    property bool shown: false
    property Component content
    signal dismissed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    Overlay.modal: SheetDim {}
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    width: parent ? Math.min(parent.width - 40, Math.max(loader.implicitWidth, 1)) : 0
    height: parent ? Math.min(parent.height - 40, Math.max(loader.implicitHeight, 1)) : 0

    contentItem: Loader {
        id: loader
        active: sheet.visible
        sourceComponent: sheet.content
        focus: true
    }

    onShownChanged: shown ? open() : close()
    Component.onCompleted: if (shown) open()
    onClosed: if (shown) dismissed()
}
