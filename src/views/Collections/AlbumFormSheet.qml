import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The album form: collection, name, description, the smart rule and the colour of a new or
// edited album.
Pane {
    id: form
    objectName: "albumForm"

    required property CollectionsViewModel viewModel

    padding: Theme.spaceXL
    implicitWidth: 420

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spaceXL

        Label {
            objectName: "albumFormTitle"
            text: form.viewModel.isEditingAlbum ? "Album bearbeiten" : "Neues Album erstellen"
            font.bold: true
            font.pointSize: Qt.application.font.pointSize + 2
        }
        RowLayout {
            visible: form.viewModel.hasCollections
            Layout.fillWidth: true
            Label { text: "Sammlung:" }
            ComboBox {
                objectName: "albumCollectionPicker"
                Layout.fillWidth: true
                model: form.viewModel.collectionNames
                currentIndex: form.viewModel.albumCollectionIndex
                onActivated: index => form.viewModel.albumCollectionIndex = index
            }
        }
        TextField {
            objectName: "albumNameField"
            Layout.fillWidth: true
            placeholderText: "Name des Albums"
            text: form.viewModel.albumName
            onTextEdited: form.viewModel.albumName = text
            onAccepted: form.viewModel.saveAlbum()
            Component.onCompleted: forceActiveFocus()
        }
        TextField {
            objectName: "albumDescField"
            Layout.fillWidth: true
            placeholderText: "Beschreibung (optional)"
            text: form.viewModel.albumDesc
            onTextEdited: form.viewModel.albumDesc = text
            onAccepted: form.viewModel.saveAlbum()
        }
        ColumnLayout {
            spacing: Theme.spaceM
            Layout.fillWidth: true
            RowLayout {
                spacing: Theme.spaceS
                Switch {
                    objectName: "albumSmartToggle"
                    checked: form.viewModel.albumIsSmart
                    onToggled: form.viewModel.albumIsSmart = checked
                }
                SymbolIcon { name: "sparkles"; size: 14 }
                Label {
                    text: "Intelligentes Album (dynamischer Filter)"
                    font.weight: Font.Medium
                    TapHandler { onTapped: form.viewModel.albumIsSmart = !form.viewModel.albumIsSmart }
                }
            }
            Rectangle {
                objectName: "smartRuleBox"
                visible: form.viewModel.albumIsSmart
                Layout.fillWidth: true
                implicitHeight: ruleColumn.implicitHeight + 20
                radius: 8
                color: Qt.rgba(0.62, 0.32, 0.87, 0.08)
                ColumnLayout {
                    id: ruleColumn
                    anchors.fill: parent
                    anchors.margins: Theme.spaceM
                    spacing: Theme.spaceM
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "Filter-Regel:" }
                        ComboBox {
                            objectName: "smartPresetPicker"
                            Layout.fillWidth: true
                            model: form.viewModel.presetLabels
                            currentIndex: form.viewModel.presetIndex
                            onActivated: index => form.viewModel.presetIndex = index
                        }
                    }
                    Label {
                        objectName: "customFilterNote"
                        visible: form.viewModel.showsCustomFilterNote
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: "Dieses Album hat einen eigenen Filter (etwa aus der erweiterten Suche). Er bleibt beim Speichern erhalten, solange keine andere Regel gewählt wird."
                        font.pointSize: Qt.application.font.pointSize - 1
                        opacity: 0.7
                    }
                    TextField {
                        objectName: "smartQueryField"
                        visible: form.viewModel.showsCustomQuery
                        Layout.fillWidth: true
                        placeholderText: "Suchbegriff (z. B. Strand, Katze, Paris)"
                        text: form.viewModel.smartCustomQuery
                        onTextEdited: form.viewModel.smartCustomQuery = text
                    }
                    RowLayout {
                        visible: form.viewModel.showsCustomQuery
                        Layout.fillWidth: true
                        Label { text: "Mindestbewertung:" }
                        ComboBox {
                            objectName: "smartRatingPicker"
                            Layout.fillWidth: true
                            model: form.viewModel.ratingLabels
                            currentIndex: form.viewModel.smartMinRating
                            onActivated: index => form.viewModel.smartMinRating = index
                        }
                    }
                }
            }
        }
        ColorSwatchRow {
            colors: form.viewModel.presetColors
            selected: form.viewModel.albumColor
            onPicked: color => form.viewModel.albumColor = color
        }
        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            Button {
                objectName: "albumCancel"
                text: "Abbrechen"
                onClicked: form.viewModel.cancelAlbumForm()
            }
            Button {
                objectName: "albumConfirm"
                text: form.viewModel.isEditingAlbum ? "Speichern" : "Erstellen"
                highlighted: true
                enabled: form.viewModel.canSaveAlbum
                onClicked: form.viewModel.saveAlbum()
            }
        }
    }
}
