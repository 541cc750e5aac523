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

    // No height while nothing is selected; the gallery keeps the tiles in place as it comes and goes.
    // It lies over the list, so its tint is opaque.
    readonly property real fullHeight: row.implicitHeight + 16
    implicitHeight: shown ? fullHeight : 0
    clip: true
    color: shown ? Qt.tint(palette.window, Qt.rgba(palette.highlight.r, palette.highlight.g, palette.highlight.b, 0.12))
                 : "transparent"

    // The actions that fit beside the count, the most important first; the rest are in the
    // overflow menu.
    OverflowFit {
        id: fit
        available: row.width - selectionCount.implicitWidth - row.spacing
        spacing: row.spacing
        overflowWidth: overflowButton.implicitWidth
        candidates: {
            const vm = bar.viewModel;
            const all = [];
            const add = (name, control, applies) => {
                if (applies)
                    all.push({ name: name, width: control.implicitWidth });
            };
            add("compare", compareButton, vm.selectedCount === 2);
            add("exclude", excludeButton, excludeButton.person.length > 0);
            add("deselect", deselectButton, true);
            add("restore", restoreButton, vm.isTrashView);
            add("permanentDelete", permanentDeleteButton, vm.isTrashView);
            add("trash", trashButton, !vm.isTrashView);
            add("favorite", favoriteButton, !vm.isTrashView);
            add("rating", ratingButton, !vm.isTrashView);
            add("tags", tagsButton, true);
            add("album", albumButton, vm.manualAlbums.length > 0);
            add("description", descriptionButton, true);
            add("export", exportButton, true);
            return all;
        }
    }

    component OverflowItem: MenuItem {
        height: visible ? implicitHeight : 0
    }

    RowLayout {
        id: row
        opacity: bar.shown ? 1 : 0
        enabled: bar.shown
        Behavior on opacity { NumberAnimation { duration: 120 } }
        anchors.fill: parent
        anchors.leftMargin: Theme.spaceXL
        anchors.rightMargin: Theme.spaceXL
        anchors.topMargin: Theme.spaceM
        anchors.bottomMargin: Theme.spaceM
        spacing: Theme.spaceL

        Label {
            id: selectionCount
            objectName: "selectionCount"
            text: bar.viewModel.selectionCountText
            font.pixelSize: Theme.bodySize
            font.bold: true
            color: bar.palette.highlight
        }
        Button {
            id: deselectButton
            focusPolicy: Qt.NoFocus
            objectName: "deselectButton"
            visible: fit.shows("deselect")
            text: "Auswahl aufheben"
            flat: true
            font.pixelSize: Theme.smallSize
            onClicked: bar.viewModel.commands.deselectAll()
        }

        Item { Layout.fillWidth: true }

        Button {
            id: compareButton
            focusPolicy: Qt.NoFocus
            objectName: "compareButton"
            visible: fit.shows("compare")
            text: "Vergleichen (2)"
            highlighted: true
            ToolTip.visible: hovered
            ToolTip.text: "Die beiden ausgewählten Bilder nebeneinander vergleichen (Strg+D)"
            onClicked: bar.viewModel.showComparisonSheet = true
        }
        Button {
            id: excludeButton
            focusPolicy: Qt.NoFocus
            objectName: "excludeButton"
            readonly property string person: bar.viewModel.activePersonFilter
            visible: fit.shows("exclude")
            text: "Aus „" + person + "“ ausschließen"
            ToolTip.visible: hovered
            ToolTip.text: "Die markierten Bilder zeigen nicht " + person + " – Zuordnung entfernen"
            onClicked: bar.viewModel.commands.excludeSelection(person)
        }
        Button {
            id: exportButton
            focusPolicy: Qt.NoFocus
            objectName: "batchExportButton"
            visible: fit.shows("export")
            text: "Exportieren..."
            onClicked: bar.viewModel.showExportSheet = true
        }
        Button {
            id: albumButton
            focusPolicy: Qt.NoFocus
            objectName: "batchAlbumButton"
            visible: fit.shows("album")
            text: "Zu Album..."
            onClicked: albumMenu.popup(albumButton, 0, albumButton.height)
        }
        Button {
            id: tagsButton
            focusPolicy: Qt.NoFocus
            objectName: "tagsButton"
            visible: fit.shows("tags")
            text: "Schlagwörter..."
            onClicked: bar.viewModel.showBatchTagAlert = true
        }
        Button {
            id: descriptionButton
            focusPolicy: Qt.NoFocus
            objectName: "descriptionButton"
            visible: fit.shows("description")
            text: "Beschreibung..."
            onClicked: bar.viewModel.showBatchDescAlert = true
        }
        Button {
            id: restoreButton
            focusPolicy: Qt.NoFocus
            objectName: "restoreButton"
            visible: fit.shows("restore")
            text: "Wiederherstellen"
            onClicked: bar.viewModel.commands.restoreSelection()
        }
        Button {
            id: permanentDeleteButton
            focusPolicy: Qt.NoFocus
            objectName: "permanentDeleteButton"
            visible: fit.shows("permanentDelete")
            text: "Endgültig löschen"
            palette.buttonText: "red"
            onClicked: bar.viewModel.showBatchDeleteConfirm = true
        }
        Button {
            id: favoriteButton
            focusPolicy: Qt.NoFocus
            objectName: "favoriteButton"
            visible: fit.shows("favorite")
            text: "Favoriten"
            onClicked: bar.viewModel.commands.favoriteSelection()
        }
        Button {
            id: ratingButton
            focusPolicy: Qt.NoFocus
            objectName: "batchRatingButton"
            visible: fit.shows("rating")
            text: "Bewerten..."
            onClicked: ratingMenu.popup(ratingButton, 0, ratingButton.height)
        }
        Button {
            id: trashButton
            focusPolicy: Qt.NoFocus
            objectName: "trashButton"
            visible: fit.shows("trash")
            text: "In Papierkorb"
            palette.buttonText: "red"
            onClicked: bar.viewModel.showBatchDeleteConfirm = true
        }
        ToolButton {
            id: overflowButton
            focusPolicy: Qt.NoFocus
            objectName: "selectionOverflowButton"
            visible: fit.overflowing
            text: "…"
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Weitere Aktionen für die Auswahl"
            onClicked: overflowMenu.popup(overflowButton, overflowButton.width - overflowMenu.width, overflowButton.height)
        }
    }

    // The actions that did not fit, in the bar's order; album and rating open their menus.
    FittingMenu {
        id: overflowMenu
        objectName: "selectionOverflowMenu"

        OverflowItem {
            objectName: "overflow_deselect"
            visible: !fit.shows("deselect")
            text: deselectButton.text
            onTriggered: deselectButton.clicked()
        }
        OverflowItem {
            objectName: "overflow_compare"
            visible: bar.viewModel.selectedCount === 2 && !fit.shows("compare")
            text: compareButton.text
            onTriggered: compareButton.clicked()
        }
        OverflowItem {
            objectName: "overflow_exclude"
            visible: excludeButton.person.length > 0 && !fit.shows("exclude")
            text: excludeButton.text
            onTriggered: excludeButton.clicked()
        }
        OverflowItem {
            objectName: "overflow_export"
            visible: !fit.shows("export")
            text: exportButton.text
            onTriggered: exportButton.clicked()
        }
        OverflowItem {
            objectName: "overflow_album"
            visible: bar.viewModel.manualAlbums.length > 0 && !fit.shows("album")
            text: albumButton.text
            onTriggered: albumMenu.popup(overflowButton, overflowButton.width - albumMenu.width, overflowButton.height)
        }
        OverflowItem {
            objectName: "overflow_tags"
            visible: !fit.shows("tags")
            text: tagsButton.text
            onTriggered: tagsButton.clicked()
        }
        OverflowItem {
            objectName: "overflow_description"
            visible: !fit.shows("description")
            text: descriptionButton.text
            onTriggered: descriptionButton.clicked()
        }
        OverflowItem {
            objectName: "overflow_restore"
            visible: bar.viewModel.isTrashView && !fit.shows("restore")
            text: restoreButton.text
            onTriggered: restoreButton.clicked()
        }
        OverflowItem {
            objectName: "overflow_permanentDelete"
            visible: bar.viewModel.isTrashView && !fit.shows("permanentDelete")
            text: permanentDeleteButton.text
            palette.windowText: "red"
            onTriggered: permanentDeleteButton.clicked()
        }
        OverflowItem {
            objectName: "overflow_favorite"
            visible: !bar.viewModel.isTrashView && !fit.shows("favorite")
            text: favoriteButton.text
            onTriggered: favoriteButton.clicked()
        }
        OverflowItem {
            objectName: "overflow_rating"
            visible: !bar.viewModel.isTrashView && !fit.shows("rating")
            text: ratingButton.text
            onTriggered: ratingMenu.popup(overflowButton, overflowButton.width - ratingMenu.width, overflowButton.height)
        }
        OverflowItem {
            objectName: "overflow_trash"
            visible: !bar.viewModel.isTrashView && !fit.shows("trash")
            text: trashButton.text
            palette.windowText: "red"
            onTriggered: trashButton.clicked()
        }
    }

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
