import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// A labelled row of the settings form: the label on the left, the items 8 points apart.
RowLayout {
    id: row

    property string label
    default property alias content: items.data

    spacing: Theme.spaceL
    Layout.fillWidth: true

    Label {
        text: row.label
        Layout.preferredWidth: 150
        Layout.alignment: Qt.AlignVCenter
    }

    RowLayout {
        id: items
        spacing: Theme.spaceM
        Layout.fillWidth: true
    }
}
