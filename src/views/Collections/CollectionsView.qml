import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The screen of "Sammlungen & Alben": every collection with its albums, the two forms, and the
// deletions.
Item {
    id: screen
    objectName: "collectionsScreen"

    property var appState: AppState
    readonly property CollectionsViewModel viewModel: vm

    CollectionsViewModel {
        id: vm
        appState: screen.appState
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Pane {
            objectName: "collectionsTopBar"
            Layout.fillWidth: true
            padding: Theme.spaceL
            RowLayout {
                anchors.fill: parent
                spacing: Theme.spaceL
                Button {
                    objectName: "newCollectionButton"
                    text: "Neue Sammlung"
                    icon.source: "qrc:/Orvalis/icons/folder-badge-plus.svg"
                    highlighted: true
                    onClicked: vm.newCollection()
                }
                Button {
                    objectName: "newAlbumButton"
                    text: "Neues Album"
                    icon.source: "qrc:/Orvalis/icons/rectangle-stack-badge-plus.svg"
                    enabled: vm.hasCollections
                    onClicked: vm.newAlbum()
                }
                Label {
                    objectName: "collectionsCount"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignRight
                    wrapMode: Text.Wrap
                    text: vm.countText
                    textFormat: Text.PlainText
                    font.pointSize: Qt.application.font.pointSize - 1
                    opacity: 0.6
                }
            }
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: 1
            color: screen.palette.mid
        }

        EmptyStateView {
            objectName: "collectionsEmpty"
            visible: !vm.hasCollections
            Layout.fillWidth: true
            Layout.fillHeight: true
            symbol: "folder.badge.plus"
            title: "Keine Sammlungen vorhanden"
            description: "Erstelle Sammlungen und Alben, um deine Bilder zu strukturieren."
            actionText: "Erste Sammlung erstellen"
            onActionTriggered: vm.newCollection()
        }

        ListView {
            id: list
            objectName: "collectionsList"
            visible: vm.hasCollections
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: screen.viewModel.rows
            ScrollBar.vertical: ScrollBar {}

            delegate: Loader {
                id: row
                required property int index
                required property int kind
                required property var collectionId
                required property var albumId
                required property string name
                required property string description
                required property string color
                required property bool isSmart
                required property string countText
                width: ListView.view.width
                sourceComponent: kind === 0 ? headerRow : (kind === 1 ? albumRow : noAlbumsRow)
            }
        }
    }

    Component {
        id: headerRow
        Rectangle {
            objectName: "collectionHeader_" + parent.collectionId
            readonly property var row: parent
            implicitHeight: headerLayout.implicitHeight + 16
            color: screen.palette.alternateBase
            RowLayout {
                id: headerLayout
                anchors.fill: parent
                anchors.leftMargin: Theme.spaceXL
                anchors.rightMargin: Theme.spaceL
                Rectangle {
                    width: 10
                    height: 10
                    radius: 5
                    color: row.color
                }
                ColumnLayout {
                    spacing: Theme.spaceXXS
                    Layout.fillWidth: true
                    Label {
                        text: row.name
                        textFormat: Text.PlainText
                        font.bold: true
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        visible: row.description.length > 0
                        text: row.description
                        textFormat: Text.PlainText
                        font.pointSize: Qt.application.font.pointSize - 1
                        opacity: 0.6
                        maximumLineCount: 2
                        wrapMode: Text.WordWrap
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                }
                ToolButton {
                    objectName: "editCollection_" + row.collectionId
                    icon.source: "qrc:/Orvalis/icons/pencil.svg"
                    icon.width: 14
                    icon.height: 14
                    ToolTip.visible: hovered
                    ToolTip.text: "Sammlung bearbeiten"
                    onClicked: vm.editCollection(row.collectionId)
                }
                ToolButton {
                    objectName: "addAlbumTo_" + row.collectionId
                    icon.source: "qrc:/Orvalis/icons/plus.svg"
                    icon.width: 14
                    icon.height: 14
                    ToolTip.visible: hovered
                    ToolTip.text: "Album zu dieser Sammlung hinzufügen"
                    onClicked: vm.newAlbumIn(row.collectionId)
                }
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: headerMenu.popup()
            }
            FittingMenu {
                id: headerMenu
                MenuItem {
                    text: "Neues Album hinzufügen"
                    icon.source: "qrc:/Orvalis/icons/plus.svg"
                    onTriggered: vm.newAlbumIn(row.collectionId)
                }
                MenuSeparator {}
                MenuItem {
                    text: "Sammlung bearbeiten"
                    icon.source: "qrc:/Orvalis/icons/pencil.svg"
                    onTriggered: vm.editCollection(row.collectionId)
                }
                MenuItem {
                    text: "Sammlung löschen"
                    icon.source: "qrc:/Orvalis/icons/trash.svg"
                    palette.windowText: "red"
                    onTriggered: vm.requestDeleteCollection(row.collectionId)
                }
            }
        }
    }

    Component {
        id: albumRow
        Item {
            objectName: "albumRow_" + parent.albumId
            readonly property var row: parent
            implicitHeight: albumLayout.implicitHeight + 12
            // The whole row opens the album; the pencil takes its own clicks.
            TapHandler {
                acceptedButtons: Qt.LeftButton
                onTapped: vm.openAlbumInGallery(row.albumId)
            }
            TapHandler {
                acceptedButtons: Qt.RightButton
                onTapped: albumMenu.popup()
            }
            RowLayout {
                id: albumLayout
                anchors.fill: parent
                anchors.leftMargin: Theme.spaceXXL
                anchors.rightMargin: Theme.spaceL
                spacing: Theme.spaceM
                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    color: row.color
                }
                ColumnLayout {
                    spacing: Theme.spaceXXS
                    Layout.fillWidth: true
                    RowLayout {
                        spacing: Theme.spaceS
                        Layout.fillWidth: true
                        SymbolIcon {
                            name: row.isSmart ? "sparkles.rectangle.stack" : "rectangle.stack"
                            size: 14
                        }
                        Label {
                            text: row.name
                            textFormat: Text.PlainText
                            font.weight: Font.Medium
                            elide: Text.ElideRight
                            Layout.maximumWidth: albumLayout.width - 160
                        }
                        Rectangle {
                            objectName: "smartBadge"
                            visible: row.isSmart
                            implicitWidth: badgeRow.implicitWidth + 12
                            implicitHeight: badgeRow.implicitHeight + 4
                            radius: height / 2
                            color: Qt.rgba(0.62, 0.32, 0.87, 0.12)
                            Row {
                                id: badgeRow
                                anchors.centerIn: parent
                                spacing: Theme.spaceXXS
                                SymbolIcon {
                                    name: "sparkles"
                                    size: 10
                                    anchors.verticalCenter: parent.verticalCenter
                                }
                                Label {
                                    text: "Smart"
                                    color: "#9b51e0"
                                    font.pointSize: Qt.application.font.pointSize - 2
                                    font.weight: Font.DemiBold
                                }
                            }
                        }
                        Item { Layout.fillWidth: true }
                    }
                    Label {
                        visible: row.description.length > 0
                        text: row.description
                        textFormat: Text.PlainText
                        font.pointSize: Qt.application.font.pointSize - 2
                        opacity: 0.6
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        Layout.fillWidth: true
                    }
                }
                Rectangle {
                    objectName: "countBadge"
                    visible: row.countText.length > 0
                    implicitWidth: countLabel.implicitWidth + 16
                    implicitHeight: countLabel.implicitHeight + 4
                    radius: height / 2
                    color: Qt.rgba(0.5, 0.5, 0.5, 0.12)
                    Label {
                        id: countLabel
                        anchors.centerIn: parent
                        text: row.countText
                        font.pointSize: Qt.application.font.pointSize - 1
                        opacity: 0.7
                    }
                }
                ToolButton {
                    objectName: "editAlbum_" + row.albumId
                    icon.source: "qrc:/Orvalis/icons/pencil.svg"
                    icon.width: 14
                    icon.height: 14
                    ToolTip.visible: hovered
                    ToolTip.text: "Album bearbeiten"
                    onClicked: vm.editAlbum(row.albumId)
                }
            }
            FittingMenu {
                id: albumMenu
                MenuItem {
                    text: "In Galerie anzeigen"
                    icon.source: "qrc:/Orvalis/icons/photo-on-rectangle.svg"
                    onTriggered: vm.openAlbumInGallery(row.albumId)
                }
                MenuSeparator {}
                MenuItem {
                    text: "Album bearbeiten"
                    icon.source: "qrc:/Orvalis/icons/pencil.svg"
                    onTriggered: vm.editAlbum(row.albumId)
                }
                MenuItem {
                    text: "Album löschen"
                    icon.source: "qrc:/Orvalis/icons/trash.svg"
                    palette.windowText: "red"
                    onTriggered: vm.deleteAlbum(row.albumId)
                }
            }
        }
    }

    Component {
        id: noAlbumsRow
        Label {
            text: "Keine Alben in dieser Sammlung"
            leftPadding: 36
            topPadding: Theme.spaceS
            bottomPadding: Theme.spaceS
            font.pointSize: Qt.application.font.pointSize - 1
            opacity: 0.6
        }
    }

    FlagSheet {
        objectName: "collectionSheet"
        shown: vm.showsCollectionForm
        onDismissed: vm.cancelCollectionForm()
        content: Component { CollectionFormSheet { viewModel: vm } }
    }

    FlagSheet {
        objectName: "albumSheet"
        shown: vm.showsAlbumForm
        onDismissed: vm.cancelAlbumForm()
        content: Component { AlbumFormSheet { viewModel: vm } }
    }

    GalleryAlert {
        id: deleteConfirm
        objectName: "deleteCollectionConfirm"
        title: "Sammlung löschen?"
        message: vm.deleteCollectionMessage
        buttons: [
            { text: "Abbrechen", name: "deleteCollectionCancel", run: () => vm.cancelDeleteCollection() },
            { text: "Sammlung löschen", destructive: true, name: "deleteCollectionConfirmButton",
              run: () => vm.confirmDeleteCollection() }
        ]
        onClosed: vm.cancelDeleteCollection()
    }
    Connections {
        target: vm
        function onFormChanged() {
            if (vm.showsDeleteCollectionConfirm && !deleteConfirm.opened)
                deleteConfirm.open()
        }
    }
}
