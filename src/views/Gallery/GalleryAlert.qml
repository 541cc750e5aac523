import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// A modal alert with a message, an optional text field and a row of buttons; any button closes it.
// buttons: [{ text, destructive, name, run }] in order; run may be missing (cancel).
Dialog {
    id: alert

    property string message
    property bool hasField: false
    property alias fieldText: field.text
    property alias placeholder: field.placeholderText
    property var buttons: []

    modal: true
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape
    width: Math.min(460, parent ? parent.width - 40 : 460)

    onOpened: if (hasField) field.forceActiveFocus()

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        Label {
            objectName: "alertMessage"
            Layout.fillWidth: true
            text: alert.message
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
        }
        TextField {
            id: field
            objectName: "alertField"
            visible: alert.hasField
            Layout.fillWidth: true
        }
    }

    footer: DialogButtonBox {
        Repeater {
            model: alert.buttons
            Button {
                required property var modelData
                objectName: modelData.name || ""
                text: modelData.text
                palette.buttonText: modelData.destructive ? "red" : alert.palette.buttonText
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: {
                    if (modelData.run)
                        modelData.run()
                    alert.close()
                }
            }
        }
    }
}
