import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The standard empty state of a screen: a large symbol, a title, a description and an optional
// action button.
Item {
    id: empty

    property string symbol
    property string title
    property string description
    property string actionText
    signal actionTriggered()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 40, 420)
        spacing: Theme.spaceM

        SymbolIcon {
            name: empty.symbol
            size: 48
            opacity: 0.5
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "emptyTitle"
            text: empty.title
            textFormat: Text.PlainText
            font.pointSize: Qt.application.font.pointSize + 4
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Label {
            objectName: "emptyDescription"
            text: empty.description
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            opacity: 0.6
            Layout.fillWidth: true
        }
        Button {
            objectName: "emptyAction"
            visible: empty.actionText.length > 0
            text: empty.actionText
            highlighted: true
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.spaceM
            onClicked: empty.actionTriggered()
        }
    }
}
