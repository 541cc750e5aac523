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
        id: frame
        Layout.fillWidth: true
        padding: Theme.spaceL

        // As wide as the frame leaves, never as wide as its widest row.
        ColumnLayout {
            id: body
            width: frame.availableWidth
            spacing: Theme.spaceM
        }
    }
}
