import QtQuick
import Orvalis
import QtQuick.Controls

// The gallery's dialogs and sheets, each opened by a flag of GalleryActions and clearing it when closed.
Item {
    id: dialogs

    required property GalleryActions actions

    readonly property int count: actions.selectedCount
    readonly property bool trash: actions.isTrashView
    readonly property Item overlay: Overlay.overlay

    anchors.fill: parent

    function follow(popup, shown) {
        if (shown && !popup.opened)
            popup.open()
        else if (!shown && popup.opened)
            popup.close()
    }

    Connections {
        target: dialogs.actions
        function onShowBatchTagAlertChanged() {
            if (dialogs.actions.showBatchTagAlert)
                tagAlert.fieldText = ""
            dialogs.follow(tagAlert, dialogs.actions.showBatchTagAlert)
        }
        function onShowBatchDescAlertChanged() {
            if (dialogs.actions.showBatchDescAlert)
                descAlert.fieldText = ""
            dialogs.follow(descAlert, dialogs.actions.showBatchDescAlert)
        }
        function onShowEmptyTrashConfirmChanged() { dialogs.follow(emptyTrashConfirm, dialogs.actions.showEmptyTrashConfirm) }
        function onShowBatchDeleteConfirmChanged() { dialogs.follow(batchDeleteConfirm, dialogs.actions.showBatchDeleteConfirm) }
        function onImageToDeleteChanged() { dialogs.follow(singleDeleteConfirm, dialogs.actions.hasImageToDelete) }
        function onShowComparisonSheetChanged() {
            if (dialogs.actions.showComparisonSheet)
                comparisonModel.showSelection()
            dialogs.follow(comparisonSheet, dialogs.actions.showComparisonSheet)
        }
        function onShowExportSheetChanged() {
            // A fresh sheet for every presentation; it clears the flag when it closes.
            if (dialogs.actions.showExportSheet && !dialogs.exportSheetItem) {
                dialogs.exportSheetItem = exportSheetComponent.createObject(dialogs.overlay, { appState: dialogs.actions.state })
                dialogs.exportSheetItem.open()
            } else if (!dialogs.actions.showExportSheet && dialogs.exportSheetItem) {
                dialogs.exportSheetItem.close()
            }
        }
    }

    GalleryAlert {
        id: tagAlert
        objectName: "tagAlert"
        title: "Schlagwörter hinzufügen"
        message: "Füge " + dialogs.count + " ausgewählten Bildern neue Schlagwörter hinzu."
        hasField: true
        placeholder: "Schlagwörter (kommagetrennt)"
        buttons: [
            { text: "Abbrechen", name: "tagCancel" },
            { text: "Hinzufügen", name: "tagAdd", run: () => dialogs.actions.tagSelection(tagAlert.fieldText) }
        ]
        onClosed: dialogs.actions.showBatchTagAlert = false
    }

    GalleryAlert {
        id: descAlert
        objectName: "descriptionAlert"
        title: "Beschreibung bearbeiten"
        message: "Möchtest du den Text an die bestehende Beschreibung von " + dialogs.count
                 + " Bildern anhängen oder diese ersetzen?"
        hasField: true
        placeholder: "Beschreibung eingeben..."
        buttons: [
            { text: "Abbrechen", name: "descCancel" },
            { text: "Anhängen", name: "descAppend", run: () => dialogs.actions.describeSelection(descAlert.fieldText, true) },
            { text: "Ersetzen", name: "descReplace", run: () => dialogs.actions.describeSelection(descAlert.fieldText, false) }
        ]
        onClosed: dialogs.actions.showBatchDescAlert = false
    }

    GalleryAlert {
        id: emptyTrashConfirm
        objectName: "emptyTrashConfirm"
        title: "Papierkorb wirklich leeren?"
        message: "Alle im Papierkorb befindlichen Bilder werden endgültig aus der Datenbank entfernt."
        buttons: [
            { text: "Alle endgültig löschen (Dateien im System-Papierkorb)", destructive: true, name: "emptyTrashConfirmButton",
              run: () => dialogs.actions.emptyTrash() },
            { text: "Abbrechen", name: "emptyTrashCancel" }
        ]
        onClosed: dialogs.actions.showEmptyTrashConfirm = false
    }

    GalleryAlert {
        id: batchDeleteConfirm
        objectName: "batchDeleteConfirm"
        title: dialogs.trash ? "Bilder endgültig löschen?" : "Ausgewählte Bilder in den Papierkorb verschieben?"
        message: "Möchtest du die " + dialogs.count + " ausgewählten Bilder wirklich aus der Datenbank entfernen?"
        buttons: [
            { text: dialogs.count + " Bilder löschen", destructive: true, name: "batchDeleteConfirmButton",
              run: () => dialogs.actions.deleteSelection() },
            { text: "Abbrechen", name: "batchDeleteCancel" }
        ]
        onClosed: dialogs.actions.showBatchDeleteConfirm = false
    }

    GalleryAlert {
        id: singleDeleteConfirm
        objectName: "singleDeleteConfirm"
        title: dialogs.trash ? "Bild endgültig löschen?" : "Bild in den Papierkorb verschieben?"
        message: "Das Bild \"" + dialogs.actions.imageToDeleteTitle + "\""
                 + (dialogs.trash ? " wird aus der Mediathek entfernt und die Datei in den System-Papierkorb gelegt."
                                  : " wird in den Papierkorb der Mediathek verschoben und kann wiederhergestellt werden.")
        buttons: [
            { text: dialogs.trash ? "Bild unwiderruflich löschen" : "In den Papierkorb", destructive: true,
              name: "singleDeleteConfirmButton", run: () => dialogs.actions.deletePendingImage() },
            { text: "Abbrechen", name: "singleDeleteCancel" }
        ]
        onClosed: dialogs.actions.cancelPendingDelete()
    }

    ComparisonViewerModel {
        id: comparisonModel
        state: dialogs.actions.state
        onDismissRequested: dialogs.actions.showComparisonSheet = false
    }

    Popup {
        id: comparisonSheet
        objectName: "comparisonSheet"
        modal: true
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.max(Math.min(1200, parent.width - 40), Math.min(950, parent.width))
        height: Math.max(Math.min(800, parent.height - 40), Math.min(650, parent.height))
        padding: 0
        closePolicy: Popup.NoAutoClose
        onClosed: dialogs.actions.showComparisonSheet = false

        ComparisonViewerSheet {
            anchors.fill: parent
            visible: comparisonModel.hasContent
            viewer: comparisonModel
            onDismiss: dialogs.actions.showComparisonSheet = false
        }
    }

    property ExportSheet exportSheetItem: null

    Component {
        id: exportSheetComponent
        ExportSheet {
            onDismissed: {
                dialogs.exportSheetItem = null
                destroy()
            }
        }
    }
}
