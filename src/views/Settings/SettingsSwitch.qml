import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// A switch of the settings form whose text wraps in a narrow column instead of running past it.
Switch {
    id: control

    Layout.fillWidth: true

    contentItem: Text {
        leftPadding: control.indicator && !control.mirrored ? control.indicator.width + control.spacing : 0
        rightPadding: control.indicator && control.mirrored ? control.indicator.width + control.spacing : 0
        text: control.text
        font: control.font
        color: control.palette.windowText
        opacity: control.enabled ? 1 : 0.5
        wrapMode: Text.WordWrap
        verticalAlignment: Text.AlignVCenter
    }
}
