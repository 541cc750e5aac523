import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// The bar shown while items are selected: the count and every action on the whole selection.
Rectangle {
    id: bar
    objectName: "selectionBar"

    required property GalleryViewModel viewModel

    readonly property bool shown: bar.viewModel.selectedCount > 0

    // Always as high as its row: the gallery keeps the place free while nothing is selected.
    implicitHeight: row.implicitHeight + 16
    color: shown ? Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.12) : "transparent"

    RowLayout {
        id: row
        opacity: bar.shown ? 1 : 0
        enabled: bar.shown
        Behavior on opacity { NumberAnimation { duration: 120 } }
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 12

        Label {
            objectName: "selectionCount"
            text: bar.viewModel.selectionCountText
            font.pixelSize: 12
            font.bold: true
            color: bar.palette.highlight
        }
        Button {
            focusPolicy: Qt.NoFocus
            objectName: "deselectButton"
            text: "Auswahl aufheben"
            flat: true
            font.pixelSize: 11
            onClicked: bar.viewModel.commands.deselectAll()
        }
        // The actions wrap onto further lines where the detail area is narrow.
        Flow {
            Layout.fillWidth: true
            spacing: 12

            Button {
                focusPolicy: Qt.NoFocus
                objectName: "compareButton"
                visible: bar.viewModel.selectedCount === 2
                text: "Vergleichen (2)"
                highlighted: true
                ToolTip.visible: hovered
                ToolTip.text: "Die beiden ausgewählten Bilder nebeneinander vergleichen (Strg+D)"
                onClicked: bar.viewModel.showComparisonSheet = true
            }
            Button {
                focusPolicy: Qt.NoFocus
                objectName: "excludeButton"
                readonly property string person: bar.viewModel.activePersonFilter
                visible: person.length > 0
                text: "Aus „" + person + "“ ausschließen"
                ToolTip.visible: hovered
                ToolTip.text: "Die markierten Bilder zeigen nicht " + person + " – Zuordnung entfernen"
                onClicked: bar.viewModel.commands.excludeSelection(person)
            }
            Button {
                focusPolicy: Qt.NoFocus
                objectName: "batchExportButton"
                text: "Exportieren..."
                onClicked: bar.viewModel.showExportSheet = true
            }
            Button {
                focusPolicy: Qt.NoFocus
                id: albumButton
                objectName: "batchAlbumButton"
                visible: bar.viewModel.manualAlbums.length > 0
                text: "Zu Album..."
                onClicked: albumMenu.popup(albumButton, 0, albumButton.height)
                Menu {
                    id: albumMenu
                    objectName: "batchAlbumMenu"
                    Instantiator {
                        model: bar.viewModel.manualAlbums
                        delegate: MenuItem {
                            required property var modelData
                            text: modelData.name
                            onTriggered: bar.viewModel.commands.addSelectionToAlbum(modelData.id)
                        }
                        onObjectAdded: (index, object) => albumMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => albumMenu.removeItem(object)
                    }
                }
            }
            Button {
                focusPolicy: Qt.NoFocus
                objectName: "tagsButton"
                text: "Schlagwörter..."
                onClicked: bar.viewModel.showBatchTagAlert = true
            }
            Button {
                focusPolicy: Qt.NoFocus
                objectName: "descriptionButton"
                text: "Beschreibung..."
                onClicked: bar.viewModel.showBatchDescAlert = true
            }

            Button {
                focusPolicy: Qt.NoFocus
                objectName: "restoreButton"
                visible: bar.viewModel.isTrashView
                text: "Wiederherstellen"
                onClicked: bar.viewModel.commands.restoreSelection()
            }
            Button {
                focusPolicy: Qt.NoFocus
                objectName: "permanentDeleteButton"
                visible: bar.viewModel.isTrashView
                text: "Endgültig löschen"
                palette.buttonText: "red"
                onClicked: bar.viewModel.showBatchDeleteConfirm = true
            }

            Button {
                focusPolicy: Qt.NoFocus
                objectName: "favoriteButton"
                visible: !bar.viewModel.isTrashView
                text: "Favoriten"
                onClicked: bar.viewModel.commands.favoriteSelection()
            }
            Button {
                focusPolicy: Qt.NoFocus
                id: ratingButton
                objectName: "batchRatingButton"
                visible: !bar.viewModel.isTrashView
                text: "Bewerten..."
                onClicked: ratingMenu.popup(ratingButton, 0, ratingButton.height)
                Menu {
                    id: ratingMenu
                    objectName: "batchRatingMenu"
                    MenuItem {
                        objectName: "rating_0"
                        text: "Keine Sterne"
                        onTriggered: bar.viewModel.commands.rateSelection(0)
                    }
                    MenuSeparator {}
                    Instantiator {
                        model: 5
                        delegate: MenuItem {
                            required property int index
                            objectName: "rating_" + (index + 1)
                            text: (index + 1) + " Sterne"
                            onTriggered: bar.viewModel.commands.rateSelection(index + 1)
                        }
                        onObjectAdded: (index, object) => ratingMenu.insertItem(index + 2, object)
                        onObjectRemoved: (index, object) => ratingMenu.removeItem(object)
                    }
                }
            }
            Button {
                focusPolicy: Qt.NoFocus
                objectName: "trashButton"
                visible: !bar.viewModel.isTrashView
                text: "In Papierkorb"
                palette.buttonText: "red"
                onClicked: bar.viewModel.showBatchDeleteConfirm = true
            }
        }
    }
}
