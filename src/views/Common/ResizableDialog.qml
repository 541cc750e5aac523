import QtQuick
import QtQuick.Layouts

// A resizable frame for a window's or sheet's content: its ideal size is the implicit size
// (what a sheet takes), its minimum is pressed onto the hosting window.
Item {
    id: dialog

    property real minWidth: 0
    property real idealWidth: minWidth
    property real maxWidth: Infinity
    property real minHeight: 0
    property real idealHeight: minHeight
    property real maxHeight: Infinity
    default property alias content: contentArea.data

    implicitWidth: idealWidth
    implicitHeight: idealHeight
    Layout.minimumWidth: minWidth
    Layout.preferredWidth: idealWidth
    Layout.maximumWidth: maxWidth
    Layout.minimumHeight: minHeight
    Layout.preferredHeight: idealHeight
    Layout.maximumHeight: maxHeight

    ResizableWindowAccessor {
        minWidth: dialog.minWidth
        minHeight: dialog.minHeight
    }

    Item {
        id: contentArea
        anchors.fill: parent
    }
}
