import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// The bar shown while items are selected: the count and every action on the whole selection.
Rectangle {
    id: bar
    objectName: "selectionBar"

    required property GalleryActions actions

    visible: actions.selectedCount > 0
    implicitHeight: visible ? row.implicitHeight + 16 : 0
    color: Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.12)

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        spacing: 12

        Label {
            objectName: "selectionCount"
            text: bar.actions.selectionCountText
            font.pixelSize: 12
            font.bold: true
            color: bar.palette.highlight
        }
        Button {
            objectName: "deselectButton"
            text: "Auswahl aufheben"
            flat: true
            font.pixelSize: 11
            onClicked: bar.actions.deselectAll()
        }
        // The actions wrap onto further lines where the detail area is narrow.
        Flow {
            Layout.fillWidth: true
            spacing: 12

            Button {
                objectName: "compareButton"
                visible: bar.actions.selectedCount === 2
                text: "Vergleichen (2)"
                highlighted: true
                ToolTip.visible: hovered
                ToolTip.text: "Die beiden ausgewählten Bilder nebeneinander vergleichen (Strg+D)"
                onClicked: bar.actions.showComparisonSheet = true
            }
            Button {
                objectName: "excludeButton"
                readonly property string person: bar.actions.activePersonFilter
                visible: person.length > 0
                text: "Aus „" + person + "“ ausschließen"
                ToolTip.visible: hovered
                ToolTip.text: "Die markierten Bilder zeigen nicht " + person + " – Zuordnung entfernen"
                onClicked: bar.actions.excludeSelection(person)
            }
            Button {
                objectName: "batchExportButton"
                text: "Exportieren..."
                onClicked: bar.actions.showExportSheet = true
            }
            Button {
                id: albumButton
                objectName: "batchAlbumButton"
                visible: bar.actions.manualAlbums.length > 0
                text: "Zu Album..."
                onClicked: albumMenu.popup(albumButton, 0, albumButton.height)
                Menu {
                    id: albumMenu
                    objectName: "batchAlbumMenu"
                    Instantiator {
                        model: bar.actions.manualAlbums
                        delegate: MenuItem {
                            required property var modelData
                            text: modelData.name
                            onTriggered: bar.actions.addSelectionToAlbum(modelData.id)
                        }
                        onObjectAdded: (index, object) => albumMenu.insertItem(index, object)
                        onObjectRemoved: (index, object) => albumMenu.removeItem(object)
                    }
                }
            }
            Button {
                objectName: "tagsButton"
                text: "Schlagwörter..."
                onClicked: bar.actions.showBatchTagAlert = true
            }
            Button {
                objectName: "descriptionButton"
                text: "Beschreibung..."
                onClicked: bar.actions.showBatchDescAlert = true
            }

            Button {
                objectName: "restoreButton"
                visible: bar.actions.isTrashView
                text: "Wiederherstellen"
                onClicked: bar.actions.restoreSelection()
            }
            Button {
                objectName: "permanentDeleteButton"
                visible: bar.actions.isTrashView
                text: "Endgültig löschen"
                palette.buttonText: "red"
                onClicked: bar.actions.showBatchDeleteConfirm = true
            }

            Button {
                objectName: "favoriteButton"
                visible: !bar.actions.isTrashView
                text: "Favoriten"
                onClicked: bar.actions.favoriteSelection()
            }
            Button {
                id: ratingButton
                objectName: "batchRatingButton"
                visible: !bar.actions.isTrashView
                text: "Bewerten..."
                onClicked: ratingMenu.popup(ratingButton, 0, ratingButton.height)
                Menu {
                    id: ratingMenu
                    objectName: "batchRatingMenu"
                    MenuItem {
                        objectName: "rating_0"
                        text: "Keine Sterne"
                        onTriggered: bar.actions.rateSelection(0)
                    }
                    MenuSeparator {}
                    Instantiator {
                        model: 5
                        delegate: MenuItem {
                            required property int index
                            objectName: "rating_" + (index + 1)
                            text: (index + 1) + " Sterne"
                            onTriggered: bar.actions.rateSelection(index + 1)
                        }
                        onObjectAdded: (index, object) => ratingMenu.insertItem(index + 2, object)
                        onObjectRemoved: (index, object) => ratingMenu.removeItem(object)
                    }
                }
            }
            Button {
                objectName: "trashButton"
                visible: !bar.actions.isTrashView
                text: "In Papierkorb"
                palette.buttonText: "red"
                onClicked: bar.actions.showBatchDeleteConfirm = true
            }
        }
    }
}
