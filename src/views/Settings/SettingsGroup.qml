import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// One titled section of the settings form.
ColumnLayout {
    id: group

    property string title
    default property alias content: body.data

    spacing: Theme.spaceS
    Layout.fillWidth: true

    Label {
        text: group.title
        font.bold: true
        Layout.fillWidth: true
    }

    Frame {
        Layout.fillWidth: true
        padding: Theme.spaceL

        ColumnLayout {
            id: body
            width: parent.width
            spacing: Theme.spaceM
        }
    }
}
