import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// A modal alert with a message, an optional text field and a row of buttons; any button closes it.
// buttons: [{ text, destructive, name, run, canRun, accepts }] in order; run may be missing
// (cancel); canRun, a function, disables the button while it gives false; Return in the field
// presses the button marked accepts.
Dialog {
    id: alert

    property string message
    property bool hasField: false
    property alias fieldText: field.text
    property alias placeholder: field.placeholderText
    property var buttons: []

    modal: true

    Overlay.modal: SheetDim {}
    parent: Overlay.overlay
    anchors.centerIn: parent
    closePolicy: Popup.CloseOnEscape
    width: Math.min(460, parent ? parent.width - 40 : 460)

    onOpened: if (hasField) field.forceActiveFocus()

    function press(button) {
        if (button.canRun && !button.canRun())
            return
        if (button.run)
            button.run()
        alert.close()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spaceL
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
            onAccepted: {
                const accepting = alert.buttons.find(button => button.accepts)
                if (accepting)
                    alert.press(accepting)
            }
        }
    }

    footer: DialogButtonBox {
        Repeater {
            model: alert.buttons
            Button {
                required property var modelData
                objectName: modelData.name || ""
                text: modelData.text
                enabled: !modelData.canRun || modelData.canRun()
                palette.buttonText: modelData.destructive ? "red" : alert.palette.buttonText
                DialogButtonBox.buttonRole: DialogButtonBox.ActionRole
                onClicked: alert.press(modelData)
            }
        }
    }
}
