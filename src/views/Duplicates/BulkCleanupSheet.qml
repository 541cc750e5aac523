import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The bulk cleanup: the plan over all groups on screen (kept, deleted, freed), the rule, the
// choice of moving the files to the system trash, and the cleanup itself.
Pane {
    id: sheet
    objectName: "bulkCleanupContent"

    required property DuplicatesViewModel viewModel
    readonly property color secondaryColor: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    padding: 20
    SystemPalette { id: pal }

    component Tile: Rectangle {
        id: tile
        property color tone
        property string symbol
        property string number
        property string caption
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: tileColumn.implicitHeight + 24
        radius: 10
        color: Qt.rgba(tone.r, tone.g, tone.b, 0.08)
        ColumnLayout {
            id: tileColumn
            anchors { fill: parent; margins: 12 }
            spacing: 6
            Label { Layout.alignment: Qt.AlignHCenter; text: tile.symbol; color: tile.tone; font.pixelSize: 22 }
            Label {
                objectName: "tileNumber"
                Layout.alignment: Qt.AlignHCenter
                text: tile.number
                font.pixelSize: 18
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: tile.caption
                font.pixelSize: 11
                color: sheet.secondaryColor
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: 20

        RowLayout {
            spacing: 12
            Label { text: "\u2728"; font.pixelSize: 28; color: "#FF9500" }
            ColumnLayout {
                spacing: 2
                Label { text: "Automatische Duplikat-Bereinigung"; font.pixelSize: 15; font.bold: true }
                Label {
                    objectName: "planSubtitle"
                    text: sheet.viewModel.planSubtitle
                    font.pixelSize: 11
                    color: sheet.secondaryColor
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15) }

        RowLayout {
            Layout.fillWidth: true
            spacing: 14
            Tile {
                objectName: "keptTile"
                tone: "#34C759"
                symbol: "\u2714"
                number: String(sheet.viewModel.planKeptCount)
                caption: "Originale behalten\n(beste Qualität)"
            }
            Tile {
                objectName: "deletedTile"
                tone: "#FF3B30"
                symbol: "\u{1F5D1}"
                number: String(sheet.viewModel.planDeleteCount)
                caption: "Duplikate entfernen\n(minderwertig)"
            }
            Tile {
                objectName: "spaceTile"
                tone: "#007AFF"
                symbol: "\u{1F4BE}"
                number: sheet.viewModel.planFreedText
                caption: sheet.viewModel.planFreedCaption
            }
        }

        Rectangle {
            Layout.fillWidth: true
            implicitHeight: explanation.implicitHeight + 24
            radius: 8
            color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.06)
            ColumnLayout {
                id: explanation
                anchors { fill: parent; margins: 12 }
                spacing: 8
                RowLayout {
                    spacing: 8
                    Label { Layout.alignment: Qt.AlignTop; text: "\u2139\uFE0F"; color: sheet.secondaryColor }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        font.pixelSize: 12
                        color: sheet.secondaryColor
                        text: "Orvalis vergleicht Auflösung (Breite × Höhe) und Dateigröße jedes Fotos. Es bleibt garantiert nur das jeweils schärfste und am besten erhaltene Bild im Archiv."
                    }
                }
                Label {
                    objectName: "planNote"
                    Layout.fillWidth: true
                    visible: text !== ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: "#FF9500"
                    text: sheet.viewModel.planNote
                }
                CheckBox {
                    objectName: "moveToTrashToggle"
                    topPadding: 4
                    text: "Dateien in den System-Papierkorb verschieben"
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    checked: sheet.viewModel.moveToTrash
                    enabled: !sheet.viewModel.isCleaningUp
                    onToggled: sheet.viewModel.moveToTrash = checked
                }
            }
        }

        RowLayout {
            visible: sheet.viewModel.isCleaningUp
            spacing: 8
            BusyIndicator { running: visible; Layout.preferredWidth: 18; Layout.preferredHeight: 18 }
            Label { objectName: "cleanupProgress"; text: sheet.viewModel.cleanupProgressText; font.pixelSize: 13 }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15) }

        RowLayout {
            Layout.fillWidth: true
            Button {
                objectName: "bulkCancel"
                flat: true
                text: "Abbrechen"
                enabled: !sheet.viewModel.isCleaningUp
                onClicked: sheet.viewModel.showBulkCleanupSheet = false
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "bulkCleanupConfirm"
                highlighted: true
                palette.highlight: "#FF3B30"
                text: "\u{1F5D1} " + sheet.viewModel.cleanupButtonText
                enabled: !sheet.viewModel.isCleaningUp && sheet.viewModel.planDeleteCount > 0
                onClicked: sheet.viewModel.executeBulkCleanup()
            }
        }
    }
}
