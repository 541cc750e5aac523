import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The three dialogs of the persons screen, each made and open while its flag in the view model
// is set: the bulk-name sheet, "Person benennen" and "Person umbenennen".
Item {
    id: dialogs

    property PersonsViewModel viewModel

    SystemPalette { id: pal }
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    // Bulk-name sheet
    Loader {
        active: dialogs.viewModel.showBulkNameDialog
        sourceComponent: Item {
            Popup {
                id: bulkSheet
                objectName: "bulkNameSheet"
                parent: Overlay.overlay
                anchors.centerIn: parent
                modal: true
                Overlay.modal: SheetDim {}
                width: Math.min(440, parent ? parent.width - 20 : 440)
                padding: Theme.spaceXL
                visible: dialogs.viewModel.showBulkNameDialog
                closePolicy: Popup.CloseOnEscape
                onOpened: bulkField.forceActiveFocus()
                onClosed: dialogs.viewModel.showBulkNameDialog = false

                function assign() {
                    if (dialogs.viewModel.bulkNameInput.trim().length > 0)
                        dialogs.viewModel.assignBulkName()
                }

                contentItem: ColumnLayout {
                    spacing: Theme.spaceXL
                    RowLayout {
                        spacing: Theme.spaceM
                        SymbolIcon { name: "person.2.badge.gearshape.fill"; size: 22 }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: Theme.spaceXXS
                            Label {
                                objectName: "bulkNameTitle"
                                Layout.fillWidth: true
                                wrapMode: Text.WordWrap
                                text: "Personenname für " + dialogs.viewModel.formatCount(dialogs.viewModel.selectedCount)
                                      + " Gesichter zuweisen"
                                font.pixelSize: Theme.emphasisSize
                                font.bold: true
                            }
                            Label {
                                text: "Allen markierten Bildern wird derselbe Name zugewiesen."
                                font.pixelSize: Theme.smallSize
                                color: dialogs.secondary
                            }
                        }
                    }
                    TextField {
                        id: bulkField
                        objectName: "bulkNameField"
                        Layout.fillWidth: true
                        placeholderText: "Name der Person (z. B. Dorvek, Anna, Papa...)"
                        text: dialogs.viewModel.bulkNameInput
                        onTextEdited: dialogs.viewModel.bulkNameInput = text
                        onAccepted: bulkSheet.assign()
                    }
                    ColumnLayout {
                        visible: dialogs.viewModel.knownNames.length > 0
                        Layout.fillWidth: true
                        spacing: Theme.spaceS
                        Label {
                            text: "Bekannte Personen (Klick zum Übernehmen):"
                            font.pixelSize: Theme.smallSize
                            color: dialogs.secondary
                        }
                        // The chips wrap onto further lines; beyond a few lines they scroll.
                        Flickable {
                            id: chipArea
                            objectName: "nameChips"
                            Layout.fillWidth: true
                            Layout.preferredHeight: Math.min(contentHeight, 120)
                            contentWidth: width
                            contentHeight: chips.implicitHeight + 4
                            flickableDirection: Flickable.VerticalFlick
                            boundsBehavior: Flickable.StopAtBounds
                            interactive: contentHeight > height
                            clip: true
                            ScrollBar.vertical: ScrollBar {
                                policy: chipArea.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                            }
                            Flow {
                                id: chips
                                y: 2
                                // Room for the scroll bar, whether it shows or not.
                                width: chipArea.width - 12
                                spacing: Theme.spaceS
                                Repeater {
                                    model: dialogs.viewModel.knownNames
                                    delegate: Rectangle {
                                        id: chip
                                        required property string modelData
                                        readonly property bool chosen: dialogs.viewModel.bulkNameInput === modelData
                                        objectName: "nameChip"
                                        implicitWidth: chipRow.implicitWidth + 16
                                        implicitHeight: chipRow.implicitHeight + 8
                                        radius: height / 2
                                        color: chosen ? pal.highlight
                                                      : Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)
                                        Row {
                                            id: chipRow
                                            anchors.centerIn: parent
                                            spacing: Theme.spaceXS
                                            SymbolIcon { id: chipIcon; name: "person.circle.fill"; size: 12 }
                                            Label {
                                                // A name longer than the line is cut short.
                                                width: Math.min(implicitWidth,
                                                                chips.width - chipIcon.width - chipRow.spacing - 16)
                                                elide: Text.ElideRight
                                                text: chip.modelData
                                                textFormat: Text.PlainText
                                                font.pixelSize: Theme.smallSize
                                                color: chip.chosen ? "white" : pal.windowText
                                            }
                                        }
                                        TapHandler { onTapped: dialogs.viewModel.bulkNameInput = chip.modelData }
                                    }
                                }
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Item { Layout.fillWidth: true }
                        Button {
                            text: "Abbrechen"
                            onClicked: dialogs.viewModel.showBulkNameDialog = false
                        }
                        Button {
                            objectName: "bulkNameAssign"
                            text: "Zuweisen"
                            highlighted: true
                            enabled: dialogs.viewModel.bulkNameInput.trim().length > 0
                            onClicked: bulkSheet.assign()
                        }
                    }
                }
            }
        }
    }

    // "Person benennen"
    Loader {
        active: dialogs.viewModel.showNameDialog
        sourceComponent: Item {
            Dialog {
                id: nameDialog
                objectName: "nameDialog"
                parent: Overlay.overlay
                anchors.centerIn: parent
                width: Math.min(360, parent ? parent.width - 40 : 360)
                modal: true
                Overlay.modal: SheetDim {}
                title: "Person benennen"
                visible: dialogs.viewModel.showNameDialog
                onOpened: nameField.forceActiveFocus()
                onClosed: dialogs.viewModel.showNameDialog = false
                onRejected: dialogs.viewModel.cancelNameDialog()
                contentItem: ColumnLayout {
                    spacing: Theme.spaceM
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: "Gib den Namen für diese Person ein."
                    }
                    TextField {
                        id: nameField
                        objectName: "nameField"
                        Layout.fillWidth: true
                        placeholderText: "Name der Person"
                        text: dialogs.viewModel.nameInput
                        onTextEdited: dialogs.viewModel.nameInput = text
                        onAccepted: dialogs.viewModel.saveNameDialog()
                    }
                }
                footer: DialogButtonBox {
                    Button {
                        text: "Abbrechen"
                        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                    }
                    Button {
                        objectName: "nameSave"
                        text: "Speichern"
                        onClicked: dialogs.viewModel.saveNameDialog()
                    }
                }
            }
        }
    }

    // "Person umbenennen"
    Loader {
        active: dialogs.viewModel.showRenameDialog
        sourceComponent: Item {
            Dialog {
                id: renameDialog
                objectName: "renameDialog"
                parent: Overlay.overlay
                anchors.centerIn: parent
                width: Math.min(360, parent ? parent.width - 40 : 360)
                modal: true
                Overlay.modal: SheetDim {}
                title: "Person umbenennen"
                visible: dialogs.viewModel.showRenameDialog
                onOpened: renameField.forceActiveFocus()
                onClosed: dialogs.viewModel.showRenameDialog = false
                onRejected: dialogs.viewModel.cancelRenameDialog()
                contentItem: ColumnLayout {
                    spacing: Theme.spaceM
                    Label {
                        Layout.fillWidth: true
                        visible: dialogs.viewModel.personToRename !== ""
                        wrapMode: Text.WordWrap
                        textFormat: Text.PlainText
                        text: "Alle Fotos von '" + dialogs.viewModel.personToRename
                              + "' werden auf den neuen Namen aktualisiert."
                    }
                    TextField {
                        id: renameField
                        objectName: "renameField"
                        Layout.fillWidth: true
                        placeholderText: "Neuer Name"
                        text: dialogs.viewModel.renameInput
                        onTextEdited: dialogs.viewModel.renameInput = text
                        onAccepted: dialogs.viewModel.confirmRenameDialog()
                    }
                }
                footer: DialogButtonBox {
                    Button {
                        text: "Abbrechen"
                        DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                    }
                    Button {
                        objectName: "renameConfirm"
                        text: "Umbenennen"
                        onClicked: dialogs.viewModel.confirmRenameDialog()
                    }
                }
            }
        }
    }
}
