import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The collection form: name, description and colour of a new or edited collection.
Pane {
    id: form
    objectName: "collectionForm"

    required property CollectionsViewModel viewModel

    padding: Theme.spaceXL
    implicitWidth: 360

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spaceXL

        Label {
            objectName: "collectionFormTitle"
            text: form.viewModel.isEditingCollection ? "Sammlung bearbeiten" : "Neue Sammlung erstellen"
            font.bold: true
            font.pointSize: Qt.application.font.pointSize + 2
        }
        TextField {
            objectName: "collectionNameField"
            Layout.fillWidth: true
            placeholderText: "Name der Sammlung"
            text: form.viewModel.collectionName
            onTextEdited: form.viewModel.collectionName = text
            onAccepted: form.viewModel.saveCollection()
            Component.onCompleted: forceActiveFocus()
        }
        TextField {
            objectName: "collectionDescField"
            Layout.fillWidth: true
            placeholderText: "Beschreibung (optional)"
            text: form.viewModel.collectionDesc
            onTextEdited: form.viewModel.collectionDesc = text
            onAccepted: form.viewModel.saveCollection()
        }
        ColorSwatchRow {
            colors: form.viewModel.presetColors
            selected: form.viewModel.collectionColor
            onPicked: color => form.viewModel.collectionColor = color
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "collectionCancel"
                text: "Abbrechen"
                onClicked: form.viewModel.cancelCollectionForm()
            }
            Button {
                objectName: "collectionConfirm"
                text: form.viewModel.isEditingCollection ? "Speichern" : "Erstellen"
                highlighted: true
                enabled: form.viewModel.canSaveCollection
                onClicked: form.viewModel.saveCollection()
            }
        }
    }
}
