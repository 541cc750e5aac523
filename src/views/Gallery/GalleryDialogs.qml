import QtQuick
import Orvalis
import QtQuick.Controls

// The gallery's dialogs and sheets, each opened by a flag of the gallery view model and clearing it
// when closed.
Item {
    id: dialogs

    required property GalleryViewModel viewModel

    readonly property int count: viewModel.selectedCount
    readonly property bool trash: viewModel.isTrashView
    readonly property Item overlay: Overlay.overlay

    anchors.fill: parent

    function follow(popup, shown) {
        if (shown && !popup.opened)
            popup.open()
        else if (!shown && popup.opened)
            popup.close()
    }

    Connections {
        target: dialogs.viewModel
        function onShowBatchTagAlertChanged() {
            if (dialogs.viewModel.showBatchTagAlert)
                tagAlert.fieldText = ""
            dialogs.follow(tagAlert, dialogs.viewModel.showBatchTagAlert)
        }
        function onShowBatchDescAlertChanged() {
            if (dialogs.viewModel.showBatchDescAlert)
                descAlert.fieldText = ""
            dialogs.follow(descAlert, dialogs.viewModel.showBatchDescAlert)
        }
        function onShowTagDialogChanged() {
            if (dialogs.viewModel.showTagDialog)
                tagDialog.fieldText = ""
            dialogs.follow(tagDialog, dialogs.viewModel.showTagDialog)
        }
        function onShowEmptyTrashConfirmChanged() { dialogs.follow(emptyTrashConfirm, dialogs.viewModel.showEmptyTrashConfirm) }
        function onShowBatchDeleteConfirmChanged() { dialogs.follow(batchDeleteConfirm, dialogs.viewModel.showBatchDeleteConfirm) }
        function onImageToDeleteChanged() { dialogs.follow(singleDeleteConfirm, dialogs.viewModel.hasImageToDelete) }
        function onShowComparisonSheetChanged() {
            if (dialogs.viewModel.showComparisonSheet)
                comparisonModel.showSelection()
            dialogs.follow(comparisonSheet, dialogs.viewModel.showComparisonSheet)
        }
        function onShowExportSheetChanged() {
            // A fresh sheet for every presentation; it clears the flag when it closes.
            if (dialogs.viewModel.showExportSheet && !dialogs.exportSheetItem) {
                dialogs.exportSheetItem = exportSheetComponent.createObject(dialogs.overlay, { appState: dialogs.viewModel.appState })
                dialogs.exportSheetItem.open()
            } else if (!dialogs.viewModel.showExportSheet && dialogs.exportSheetItem) {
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
            { text: "Hinzufügen", name: "tagAdd", accepts: true, run: () => dialogs.viewModel.commands.tagSelection(tagAlert.fieldText) }
        ]
        onClosed: dialogs.viewModel.showBatchTagAlert = false
    }

    // A tile's "Schlagwörter bearbeiten…": adds the typed tags to that record.
    GalleryAlert {
        id: tagDialog
        objectName: "tagDialog"
        title: "Schlagwörter vergeben"
        message: dialogs.viewModel.tagDialogCount + " Bild(er) werden getaggt."
        hasField: true
        placeholder: "Schlagwörter kommagetrennt (z. B. Natur, Berge, Sommer)"
        buttons: [
            { text: "Abbrechen", name: "tagDialogCancel" },
            { text: "Tags speichern", name: "tagDialogSave", accepts: true,
              canRun: () => tagDialog.fieldText.trim() !== "",
              run: () => dialogs.viewModel.saveTagDialog(tagDialog.fieldText) }
        ]
        onClosed: dialogs.viewModel.showTagDialog = false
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
            { text: "Anhängen", name: "descAppend", run: () => dialogs.viewModel.commands.describeSelection(descAlert.fieldText, true) },
            { text: "Ersetzen", name: "descReplace", run: () => dialogs.viewModel.commands.describeSelection(descAlert.fieldText, false) }
        ]
        onClosed: dialogs.viewModel.showBatchDescAlert = false
    }

    GalleryAlert {
        id: emptyTrashConfirm
        objectName: "emptyTrashConfirm"
        title: "Papierkorb wirklich leeren?"
        message: "Alle im Papierkorb befindlichen Bilder werden endgültig aus der Datenbank entfernt."
        buttons: [
            { text: "Alle endgültig löschen (Dateien im System-Papierkorb)", destructive: true, name: "emptyTrashConfirmButton",
              run: () => dialogs.viewModel.commands.emptyTrash() },
            { text: "Abbrechen", name: "emptyTrashCancel" }
        ]
        onClosed: dialogs.viewModel.showEmptyTrashConfirm = false
    }

    GalleryAlert {
        id: batchDeleteConfirm
        objectName: "batchDeleteConfirm"
        title: dialogs.trash ? "Bilder endgültig löschen?" : "Ausgewählte Bilder in den Papierkorb verschieben?"
        message: "Möchtest du die " + dialogs.count + " ausgewählten Bilder wirklich aus der Datenbank entfernen?"
        buttons: [
            { text: dialogs.count + " Bilder löschen", destructive: true, name: "batchDeleteConfirmButton",
              run: () => dialogs.viewModel.commands.deleteSelection() },
            { text: "Abbrechen", name: "batchDeleteCancel" }
        ]
        onClosed: dialogs.viewModel.showBatchDeleteConfirm = false
    }

    GalleryAlert {
        id: singleDeleteConfirm
        objectName: "singleDeleteConfirm"
        title: dialogs.trash ? "Bild endgültig löschen?" : "Bild in den Papierkorb verschieben?"
        message: "Das Bild \"" + dialogs.viewModel.imageToDeleteTitle + "\""
                 + (dialogs.trash ? " wird aus der Mediathek entfernt und die Datei in den System-Papierkorb gelegt."
                                  : " wird in den Papierkorb der Mediathek verschoben und kann wiederhergestellt werden.")
        buttons: [
            { text: dialogs.trash ? "Bild unwiderruflich löschen" : "In den Papierkorb", destructive: true,
              name: "singleDeleteConfirmButton", run: () => dialogs.viewModel.deletePendingImage() },
            { text: "Abbrechen", name: "singleDeleteCancel" }
        ]
        onClosed: dialogs.viewModel.cancelPendingDelete()
    }

    ComparisonViewerModel {
        id: comparisonModel
        appState: dialogs.viewModel.appState
        onDismissRequested: dialogs.viewModel.showComparisonSheet = false
    }

    Popup {
        id: comparisonSheet
        objectName: "comparisonSheet"
        modal: true
        Overlay.modal: SheetDim {}
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.max(Math.min(1200, parent.width - 40), Math.min(950, parent.width))
        height: Math.max(Math.min(800, parent.height - 40), Math.min(650, parent.height))
        padding: 0
        closePolicy: Popup.NoAutoClose
        onClosed: dialogs.viewModel.showComparisonSheet = false

        ComparisonViewerSheet {
            anchors.fill: parent
            visible: comparisonModel.hasContent
            viewer: comparisonModel
            onDismiss: dialogs.viewModel.showComparisonSheet = false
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
