import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// A menu item that also shows the key of its command.
MenuItem {
    id: item

    property string shortcutText

    contentItem: RowLayout {
        spacing: Theme.spaceXXL
        Label {
            text: item.text
            textFormat: Text.PlainText
            enabled: item.enabled
            Layout.fillWidth: true
        }
        Label {
            text: item.shortcutText
            textFormat: Text.PlainText
            visible: text.length > 0
            opacity: 0.6
            enabled: item.enabled
        }
    }
}
