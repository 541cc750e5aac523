import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// The backup button, the backup folder button, the last backup's message and the newest
// backups.
ColumnLayout {
    id: section

    required property QtObject viewModel
    property color secondaryColor
    property color accentColor

    spacing: Theme.spaceM
    Layout.topMargin: Theme.spaceXS
    Layout.bottomMargin: Theme.spaceXS

    RowLayout {
        spacing: Theme.spaceM
        Button {
            objectName: "backupButton"
            highlighted: true
            enabled: section.viewModel.canBackup
            text: section.viewModel.isBackingUp ? "Erstelle Backup..." : "Datenbank jetzt sichern"
            icon.source: section.viewModel.isBackingUp ? "" : Symbols.urlOf("arrow.down.doc")
            onClicked: section.viewModel.performBackup()
            BusyIndicator {
                visible: section.viewModel.isBackingUp
                running: visible
                width: 16
                height: 16
                anchors.left: parent.left
                anchors.leftMargin: Theme.spaceS
                anchors.verticalCenter: parent.verticalCenter
            }
        }
        Button {
            objectName: "backupFolderButton"
            text: "Backup-Ordner öffnen"
            icon.source: Symbols.urlOf("folder")
            onClicked: section.viewModel.revealBackupsFolder()
        }
    }

    Label {
        objectName: "backupStatusText"
        visible: section.viewModel.hasBackupStatusMessage
        text: section.viewModel.backupStatusMessage
        textFormat: Text.PlainText
        color: section.secondaryColor
        font.pixelSize: Theme.smallSize
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }

    ColumnLayout {
        objectName: "backupList"
        visible: section.viewModel.shownBackups.count > 0
        spacing: Theme.spaceXS
        Layout.topMargin: Theme.spaceXS
        Layout.fillWidth: true

        Label {
            text: "Vorhandene Backups:"
            font.pixelSize: Theme.smallSize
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
                spacing: Theme.spaceM
                Layout.fillWidth: true
                Layout.topMargin: Theme.spaceXXS
                Layout.bottomMargin: Theme.spaceXXS
                Image {
                    source: Symbols.urlOf("cylinder")
                    sourceSize: Qt.size(12, 12)
                }
                Label {
                    objectName: "backupName"
                    text: fileName
                    textFormat: Text.PlainText
                    font.family: "monospace"
                    font.pixelSize: Theme.smallSize
                }
                Item {
                    Layout.fillWidth: true
                }
                Label {
                    visible: sizeText !== ""
                    text: sizeText
                    font.pixelSize: Theme.captionSize
                    color: section.secondaryColor
                }
                ToolButton {
                    flat: true
                    icon.source: Symbols.urlOf("folder")
                    icon.width: 12
                    icon.height: 12
                    onClicked: section.viewModel.revealFile(path)
                }
            }
        }
    }
}
