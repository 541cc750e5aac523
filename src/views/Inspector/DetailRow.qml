import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// One read-only fact: the label on the left, the value (selectable) pushed to the right.
RowLayout {
    id: row

    property string label
    property string value

    SystemPalette { id: pal }

    Label {
        objectName: "detailLabel"
        text: row.label
        textFormat: Text.PlainText
        font.pixelSize: Theme.smallSize
        color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)
    }
    Item { Layout.fillWidth: true }
    TextEdit {
        objectName: "detailValue"
        text: row.value
        textFormat: TextEdit.PlainText
        readOnly: true
        selectByMouse: true
        font.pixelSize: Theme.smallSize
        font.weight: Font.Medium
        color: pal.windowText
        selectionColor: pal.highlight
        selectedTextColor: pal.highlightedText
    }
}
