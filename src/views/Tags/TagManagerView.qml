import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The screen of "Schlagwörter": every tag with its number of uses, a filter, and per tag the
// gallery, smart album, merge, rename and delete.
Item {
    id: screen
    objectName: "tagManagerScreen"

    property var appState: AppState
    readonly property TagManagerViewModel viewModel: vm

    TagManagerViewModel {
        id: vm
        appState: screen.appState
    }
    Component.onCompleted: vm.load()

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Pane {
            Layout.fillWidth: true
            padding: Theme.spaceL
            RowLayout {
                anchors.fill: parent
                spacing: Theme.spaceL
                TextMetrics {
                    id: filterHint
                    font: filterField.font
                    text: filterField.placeholderText
                }
                Rectangle {
                    objectName: "tagFilterBox"
                    Layout.fillWidth: true
                    // Room for the whole placeholder beside the symbol.
                    Layout.minimumWidth: Math.ceil(filterHint.advanceWidth) + 14 + filterRow.spacing + 2 * Theme.spaceM + 2
                    Layout.maximumWidth: 320
                    implicitHeight: filterRow.implicitHeight + 16
                    radius: 8
                    color: screen.palette.base
                    RowLayout {
                        id: filterRow
                        anchors.fill: parent
                        anchors.margins: Theme.spaceM
                        SymbolIcon { name: "magnifyingglass"; size: 14; opacity: 0.6 }
                        TextField {
                            id: filterField
                            objectName: "tagFilterField"
                            Layout.fillWidth: true
                            placeholderText: "Schlagwörter filtern..."
                            background: null
                            padding: 0
                            text: vm.filterText
                            onTextEdited: vm.filterText = text
                        }
                        ToolButton {
                            objectName: "tagFilterClear"
                            visible: vm.filterText.length > 0
                            icon.source: "qrc:/Orvalis/icons/xmark-circle-fill.svg"
                            icon.width: 14
                            icon.height: 14
                            padding: 0
                            implicitWidth: 18
                            implicitHeight: 18
                            onClicked: vm.filterText = ""
                        }
                    }
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "tagCount"
                    text: vm.countText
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
            objectName: "tagsEmpty"
            visible: vm.filteredTags.count === 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            symbol: "tag.slash"
            title: "Keine Schlagwörter"
            description: vm.emptyDescription
        }

        ListView {
            objectName: "tagList"
            visible: vm.filteredTags.count > 0
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: screen.viewModel.filteredTags
            ScrollBar.vertical: ScrollBar {}

            delegate: ItemDelegate {
                id: tagRow
                required property int index
                required property string tag
                required property string countText
                objectName: "tagRow_" + tag
                width: ListView.view.width
                topPadding: Theme.spaceS
                bottomPadding: Theme.spaceS
                leftPadding: Theme.spaceXL
                rightPadding: Theme.spaceL
                background: Rectangle {
                    color: tagRow.hovered ? screen.palette.highlight
                         : (tagRow.index % 2 ? screen.palette.alternateBase : "transparent")
                    opacity: tagRow.hovered ? 0.15 : 1
                }
                onClicked: vm.filterByTag(tag)
                TapHandler {
                    acceptedButtons: Qt.RightButton
                    onTapped: tagMenu.popup()
                }
                contentItem: RowLayout {
                    SymbolIcon { name: "tag.fill"; size: 14 }
                    Label {
                        text: tagRow.tag
                        textFormat: Text.PlainText
                        font.weight: Font.Medium
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Rectangle {
                        implicitWidth: countLabel.implicitWidth + 16
                        implicitHeight: countLabel.implicitHeight + 6
                        radius: height / 2
                        color: Qt.rgba(0.5, 0.5, 0.5, 0.12)
                        Label {
                            id: countLabel
                            anchors.centerIn: parent
                            text: tagRow.countText
                            font.pointSize: Qt.application.font.pointSize - 1
                            opacity: 0.7
                        }
                    }
                    ToolButton {
                        objectName: "tagMenuButton_" + tagRow.tag
                        implicitWidth: 24
                        icon.source: "qrc:/Orvalis/icons/ellipsis-circle.svg"
                        icon.width: 16
                        icon.height: 16
                        onClicked: tagMenu.popup()
                    }
                }
                FittingMenu {
                    id: tagMenu
                    MenuItem {
                        text: "In Galerie anzeigen"
                        icon.source: "qrc:/Orvalis/icons/photo-on-rectangle.svg"
                        onTriggered: vm.filterByTag(tagRow.tag)
                    }
                    MenuItem {
                        text: "Als Smart Album sichern..."
                        icon.source: "qrc:/Orvalis/icons/sparkles-rectangle-stack.svg"
                        onTriggered: vm.startSmartAlbum(tagRow.tag)
                    }
                    MenuSeparator {}
                    MenuItem {
                        text: "Zusammenführen mit..."
                        icon.source: "qrc:/Orvalis/icons/arrow-triangle-merge.svg"
                        onTriggered: vm.startMerge(tagRow.tag)
                    }
                    MenuItem {
                        text: "Schlagwort umbenennen..."
                        icon.source: "qrc:/Orvalis/icons/pencil.svg"
                        onTriggered: vm.startRename(tagRow.tag)
                    }
                    MenuItem {
                        text: "Schlagwort überall löschen..."
                        icon.source: "qrc:/Orvalis/icons/trash.svg"
                        palette.windowText: "red"
                        onTriggered: vm.startDelete(tagRow.tag)
                    }
                }
            }
        }
    }

    GalleryAlert {
        id: renameAlert
        objectName: "renameAlert"
        title: "Schlagwort umbenennen"
        message: vm.renameMessage
        hasField: true
        placeholder: "Neuer Name"
        buttons: [
            { text: "Abbrechen", name: "renameCancel", run: () => vm.cancelRename() },
            { text: "Umbenennen", name: "renameConfirm", accepts: true,
              run: () => { vm.renameTargetText = renameAlert.fieldText; vm.confirmRename() } }
        ]
        onAboutToShow: fieldText = vm.renameTargetText
        onClosed: if (vm.showRenameAlert) vm.cancelRename()
    }

    GalleryAlert {
        id: deleteAlert
        objectName: "deleteTagAlert"
        title: "Schlagwort löschen?"
        message: vm.deleteMessage
        buttons: [
            { text: "Abbrechen", name: "deleteTagCancel", run: () => vm.cancelDelete() },
            { text: "Schlagwort überall entfernen", destructive: true, name: "deleteTagConfirm",
              run: () => vm.confirmDelete() }
        ]
        onClosed: if (vm.showDeleteAlert) vm.cancelDelete()
    }

    Connections {
        target: vm
        function onDialogsChanged() {
            if (vm.showRenameAlert && !renameAlert.opened)
                renameAlert.open()
            if (vm.showDeleteAlert && !deleteAlert.opened)
                deleteAlert.open()
        }
    }

    FlagSheet {
        objectName: "mergeSheet"
        shown: vm.showMergeSheet
        onDismissed: vm.cancelMerge()
        content: Component { TagMergeSheet { viewModel: vm } }
    }

    FlagSheet {
        objectName: "tagSmartAlbumSheet"
        shown: vm.showSmartAlbumSheet
        onDismissed: vm.cancelSmartAlbum()
        content: Component { TagSmartAlbumSheet { viewModel: vm } }
    }
}
