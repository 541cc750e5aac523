import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The backup button, the backup folder button, the last backup's message and the newest
// backups.
ColumnLayout {
    id: section

    required property QtObject viewModel
    required property Item symbols
    property color secondaryColor
    property color accentColor

    spacing: 10
    Layout.topMargin: 4
    Layout.bottomMargin: 4

    RowLayout {
        spacing: 8
        Button {
            objectName: "backupButton"
            highlighted: true
            enabled: section.viewModel.canBackup
            text: section.viewModel.isBackingUp ? "Erstelle Backup..." : "Datenbank jetzt sichern"
            icon.source: section.viewModel.isBackingUp ? "" : section.symbols.urlOf("arrow.down.doc")
            onClicked: section.viewModel.performBackup()
            BusyIndicator {
                visible: section.viewModel.isBackingUp
                running: visible
                width: 16
                height: 16
                anchors.left: parent.left
                anchors.leftMargin: 6
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Button {
            objectName: "backupFolderButton"
            text: "Backup-Ordner öffnen"
            icon.source: section.symbols.urlOf("folder")
            onClicked: section.viewModel.revealBackupsFolder()
        }
    }

    Label {
        objectName: "backupStatusText"
        visible: section.viewModel.hasBackupStatusMessage
        text: section.viewModel.backupStatusMessage
        textFormat: Text.PlainText
        color: section.secondaryColor
        font.pixelSize: 11
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }

    ColumnLayout {
        objectName: "backupList"
        visible: section.viewModel.shownBackups.count > 0
        spacing: 4
        Layout.topMargin: 4
        Layout.fillWidth: true

        Label {
            text: "Vorhandene Backups:"
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: section.secondaryColor
        }
        Repeater {
            model: section.viewModel.shownBackups
            delegate: RowLayout {
                required property string fileName
                required property string sizeText
                required property string path
                objectName: "backupRow"
                spacing: 8
                Layout.fillWidth: true
                Layout.topMargin: 2
                Layout.bottomMargin: 2
                Image {
                    source: section.symbols.urlOf("cylinder")
                    sourceSize: Qt.size(12, 12)
                }
                Label {
                    objectName: "backupName"
                    text: fileName
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: 11
                }
                Item {
                    Layout.fillWidth: true
                }
                Label {
                    visible: sizeText !== ""
                    text: sizeText
                    font.pixelSize: 10
                    color: section.secondaryColor
                }
                ToolButton {
                    flat: true
                    icon.source: section.symbols.urlOf("folder")
                    icon.width: 12
                    icon.height: 12
                    onClicked: section.viewModel.revealFile(path)
                }
            }
        }
    }
}
