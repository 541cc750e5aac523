import QtQuick
import QtQuick.Controls
import Orvalis

// The small "folder" button that shows a path in the file manager.
ToolButton {
    icon.source: Symbols.urlOf("folder")
    icon.width: 16
    icon.height: 16
    ToolTip.visible: hovered
    ToolTip.delay: 500
    ToolTip.text: "Im Dateimanager öffnen"
}
