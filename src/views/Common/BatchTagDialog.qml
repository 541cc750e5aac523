import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The tagging dialog of the search panels: comma-separated tags for a number of target items,
// with ready tags offered as chips (the search text, or the reference picture's tags). It keeps no state of its own: the panel owns the
// input and the targets and acts on the signals.
Popup {
    id: dialog
    objectName: "batchTagDialog"

    property int targetCount: 0
    property string tagInput: ""
    // Offered as a chip when not empty.
    property string suggestedTag: ""
    // Several tags offered as chips, in order; they take the place of suggestedTag.
    property var suggestedTags: []
    property string suggestionsLabel: "Suchbegriff als Tag übernehmen:"
    readonly property var chips: suggestedTags.length > 0 ? suggestedTags
                                 : (suggestedTag.trim() !== "" ? [suggestedTag.trim()] : [])

    signal tagInputEdited(string text)
    signal suggestionChosen(string tag)
    signal saveRequested()
    signal cancelRequested()

    readonly property bool canSave: tagInput.trim() !== ""
    readonly property color accent: pal.highlight

    modal: true

    Overlay.modal: SheetDim {}
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 440
    padding: Theme.spaceXL
    closePolicy: Popup.CloseOnEscape
    onOpened: field.forceActiveFocus()

    SystemPalette { id: pal }

    function save() {
        if (!canSave)
            return;
        dialog.saveRequested();
    }

    contentItem: ColumnLayout {
        spacing: Theme.spaceXL

        RowLayout {
            spacing: Theme.spaceM
            Layout.alignment: Qt.AlignHCenter
            SymbolIcon { name: "tag.circle.fill"; size: 26 }
            ColumnLayout {
                spacing: Theme.spaceXXS
                Label {
                    text: "Schlagwörter vergeben"
                    font.bold: true
                }
                Label {
                    objectName: "tagDialogCount"
                    text: Number(dialog.targetCount).toLocaleString(Qt.locale("de_DE"), "f", 0) + " Bild(er) werden getaggt."
                    font.pixelSize: Theme.smallSize
                    opacity: 0.6
                }
            }
        }

        TextField {
            id: field
            objectName: "tagDialogField"
            Layout.fillWidth: true
            placeholderText: "Schlagwörter kommagetrennt (z. B. Natur, Berge, Sommer)"
            text: dialog.tagInput
            onTextEdited: dialog.tagInputEdited(text)
            onAccepted: dialog.save()
        }

        ColumnLayout {
            visible: dialog.chips.length > 0
            spacing: Theme.spaceS
            Label {
                text: dialog.suggestionsLabel
                font.pixelSize: Theme.smallSize
                opacity: 0.6
            }
            Flickable {
                Layout.fillWidth: true
                implicitHeight: chipRow.implicitHeight + 4
                contentWidth: chipRow.implicitWidth
                contentHeight: height
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Row {
                    id: chipRow
                    y: 2
                    spacing: Theme.spaceS
                    Repeater {
                        model: dialog.chips
                        AbstractButton {
                            required property string modelData
                            required property int index
                            objectName: "tagSuggestionChip_" + index
                            leftPadding: Theme.spaceM
                            rightPadding: Theme.spaceM
                            topPadding: Theme.spaceXS
                            bottomPadding: Theme.spaceXS
                            onClicked: dialog.suggestionChosen(modelData)
                            contentItem: Row {
                                spacing: Theme.spaceXXS
                                SymbolIcon { name: "plus.circle.fill"; size: 10; anchors.verticalCenter: parent.verticalCenter }
                                Label {
                                    text: modelData
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.smallSize
                                    color: dialog.accent
                                }
                            }
                            background: Rectangle {
                                radius: height / 2
                                color: Qt.rgba(dialog.accent.r, dialog.accent.g, dialog.accent.b, 0.12)
                            }
                        }
                    }
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "tagDialogCancel"
                text: "Abbrechen"
                onClicked: dialog.cancelRequested()
            }
            Button {
                objectName: "tagDialogSave"
                text: "Tags speichern"
                highlighted: true
                enabled: dialog.canSave
                onClicked: dialog.save()
            }
        }
    }

    onClosed: dialog.cancelRequested()
}
