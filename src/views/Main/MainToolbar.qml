import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

ToolBar {
    id: toolbar

    required property MainWindowModel windowModel
    signal toggleInspector()

    RowLayout {
        anchors.fill: parent

        RowLayout {
            objectName: "importStatus"
            visible: AppState.isImporting
            spacing: Theme.spaceM
            Layout.leftMargin: Theme.spaceM
            Layout.rightMargin: Theme.spaceM

            BusyIndicator {
                running: visible
                Layout.preferredWidth: 18
                Layout.preferredHeight: 18
            }
            ProgressBar {
                visible: toolbar.windowModel.showsImportProgress
                from: 0
                to: toolbar.windowModel.importProgressTotal
                value: toolbar.windowModel.importProgressValue
                Layout.preferredWidth: 80
            }
            Label {
                text: toolbar.windowModel.importStatusText
                textFormat: Text.PlainText
                font.pointSize: Qt.application.font.pointSize - 1
                opacity: 0.7
            }
        }

        Item { Layout.fillWidth: true }

        ToolButton {
            objectName: "inspectorToggle"
            // No inspector stands beside the notice of a library that cannot be used.
            visible: !toolbar.windowModel.showsLibraryNotice
            text: "Seitenleiste"
            onClicked: toolbar.toggleInspector()
            contentItem: RowLayout {
                spacing: Theme.spaceS
                SymbolIcon { name: "sidebar.right" }
                Label { text: "Seitenleiste" }
            }
        }
    }
}
