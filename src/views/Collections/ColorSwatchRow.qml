import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// "Farbe:" and the palette as swatches; a click picks one. A colour outside the palette shows
// no swatch as selected.
ColumnLayout {
    id: row

    property var colors: []
    property string selected
    signal picked(string color)

    spacing: Theme.spaceS

    Label {
        text: "Farbe:"
        font.pointSize: Qt.application.font.pointSize - 1
        opacity: 0.6
    }
    Row {
        spacing: Theme.spaceM
        Repeater {
            model: row.colors
            Rectangle {
                required property string modelData
                objectName: "swatch_" + modelData
                width: 22
                height: 22
                radius: 11
                color: modelData
                border.width: modelData === row.selected ? 2.5 : 0
                border.color: row.palette.windowText
                MouseArea {
                    anchors.fill: parent
                    onClicked: row.picked(parent.modelData)
                }
            }
        }
    }
}
