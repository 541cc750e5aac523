import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// A capsule in the accent colour telling what the gallery shows, with an optional close button.
Rectangle {
    id: indicator

    // A symbol name; without one a dot in the accent colour leads.
    property string symbol
    property string text
    property real spacing: Theme.spaceXS
    property real fillOpacity: 0.15
    property bool closable: false
    property bool medium: false
    property string closeHelp
    signal closeClicked()

    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, fillOpacity)

    RowLayout {
        id: row
        anchors.centerIn: parent
        spacing: indicator.spacing
        SymbolIcon {
            visible: indicator.symbol !== ""
            name: indicator.symbol
            size: 11
        }
        Rectangle {
            visible: indicator.symbol === ""
            implicitWidth: 6
            implicitHeight: 6
            radius: 3
            color: indicator.palette.highlight
        }
        Label {
            objectName: "indicatorText"
            text: indicator.text
            textFormat: Text.PlainText
            font.pixelSize: Theme.smallSize
            font.weight: indicator.medium ? Font.Medium : Font.DemiBold
            color: indicator.medium ? indicator.palette.highlight : indicator.palette.windowText
        }
        ToolButton {
            objectName: "indicatorClose"
            visible: indicator.closable
            icon.source: Symbols.urlOf("xmark.circle.fill")
            icon.width: 12
            icon.height: 12
            padding: 0
            implicitWidth: 16
            implicitHeight: 16
            ToolTip.visible: hovered && indicator.closeHelp.length > 0
            ToolTip.text: indicator.closeHelp
            onClicked: indicator.closeClicked()
        }
    }
}
