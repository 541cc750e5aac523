import QtQuick
import QtQuick.Controls

// A round coloured mark with a white glyph ("✓", "✕", "!").
Rectangle {
    id: mark

    property string glyph: "✓"
    property int size: 16

    width: size
    height: size
    radius: size / 2

    Label {
        anchors.centerIn: parent
        text: mark.glyph
        color: "white"
        font.bold: true
        font.pixelSize: Math.round(mark.size * 0.62)
    }
}
