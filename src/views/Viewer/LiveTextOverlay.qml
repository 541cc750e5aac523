import QtQuick
import QtQuick.Controls
import Orvalis

// The recognised words and codes over the picture, in the picture's own coordinates: it fills the
// document, which zoom scales and the flickable pans. A drag from a word selects the words up to
// the one nearest the pointer in reading order; Ctrl+C and the context menu copy them.
Item {
    id: overlay
    objectName: "liveTextOverlay"

    property LiveTextController controller: null
    property bool interactive: false
    property bool highlighted: false
    // The item the context menu was opened on.
    property int menuItem: -1
    property int anchorItem: -1

    visible: controller !== null && controller.count > 0

    Repeater {
        model: overlay.controller

        Rectangle {
            objectName: "liveTextItem"
            readonly property string text: model.itemText
            readonly property int itemIndex: index
            x: model.boxX * overlay.width - 1
            y: model.boxY * overlay.height - 1
            width: model.boxWidth * overlay.width + 2
            height: model.boxHeight * overlay.height + 2
            radius: 2
            color: model.selected && overlay.interactive ? Qt.rgba(0.23, 0.51, 0.96, 0.38)
                 : overlay.highlighted ? Qt.rgba(1.0, 0.84, 0.2, 0.32) : "transparent"
            border.width: model.isCode && (overlay.highlighted || model.selected) ? 2 : 0
            border.color: Qt.rgba(1.0, 0.84, 0.2, 0.9)
        }
    }

    // Pointer input from the layer above the flickable, in this item's coordinates. A press
    // outside every word gives false: it belongs to panning and double clicks.
    function press(x, y, rightButton) {
        const c = overlay.controller
        if (!c || !overlay.interactive || !overlay.visible)
            return false
        const hit = c.itemAt(x, y, overlay.width, overlay.height)
        if (rightButton) {
            if (hit >= 0 && !c.isSelected(hit))
                c.selectRange(hit, hit)
            overlay.menuItem = hit
            contextMenu.popup()
            return true
        }
        if (hit < 0) {
            c.clearSelection()
            return false
        }
        overlay.anchorItem = hit
        c.selectRange(hit, hit)
        return true
    }
    function drag(x, y) {
        if (overlay.anchorItem >= 0)
            overlay.controller.selectRange(overlay.anchorItem,
                                           overlay.controller.nearestItem(x, y, overlay.width, overlay.height))
    }
    function release() { overlay.anchorItem = -1 }
    function isOverItem(x, y) {
        return overlay.interactive && overlay.visible && overlay.controller.itemAt(x, y, overlay.width, overlay.height) >= 0
    }

    Menu {
        id: contextMenu
        objectName: "liveTextMenu"

        MenuItem {
            objectName: "liveTextCopyItem"
            text: "Kopieren"
            enabled: overlay.controller !== null && overlay.controller.hasSelection
            onTriggered: overlay.controller.copySelection()
        }
        MenuItem {
            objectName: "liveTextOpenLinkItem"
            text: "Link öffnen"
            visible: overlay.controller !== null && overlay.controller.linkAt(overlay.menuItem) !== ""
            height: visible ? implicitHeight : 0
            onTriggered: overlay.controller.openLink(overlay.menuItem)
        }
    }
}
