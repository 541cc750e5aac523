import QtQuick
import QtQuick.Shapes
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

    padding: Theme.spaceXL
    SystemPalette { id: pal }

    component Tile: Rectangle {
        id: tile
        property color tone
        property string symbol
        // A check badge in place of the symbol.
        property bool check: false
        property string number
        property string caption
        Layout.fillWidth: true
        Layout.preferredWidth: 1
        implicitHeight: tileColumn.implicitHeight + 24
        radius: 10
        color: Qt.rgba(tone.r, tone.g, tone.b, 0.08)
        ColumnLayout {
            id: tileColumn
            anchors { fill: parent; margins: Theme.spaceL }
            spacing: Theme.spaceS
            Item {
                objectName: "tileSymbol"
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 24
                implicitHeight: 24
                TintedSymbolIcon {
                    visible: !tile.check
                    anchors.centerIn: parent
                    symbol: tile.symbol
                    color: tile.tone
                    size: 24
                }
                // The icon theme's filled check is a square of one colour once tinted: a white
                // check on a round badge of the tile's colour instead.
                Rectangle {
                    visible: tile.check
                    anchors.fill: parent
                    radius: width / 2
                    color: tile.tone
                    Shape {
                        anchors.fill: parent
                        antialiasing: true
                        ShapePath {
                            strokeColor: "white"
                            strokeWidth: 2.5
                            fillColor: "transparent"
                            capStyle: ShapePath.RoundCap
                            joinStyle: ShapePath.RoundJoin
                            startX: 7; startY: 12.5
                            PathLine { x: 10.5; y: 16 }
                            PathLine { x: 17; y: 8.5 }
                        }
                    }
                }
            }
            Label {
                objectName: "tileNumber"
                Layout.alignment: Qt.AlignHCenter
                text: tile.number
                font.pixelSize: Theme.titleSize
                font.bold: true
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: tile.caption
                font.pixelSize: Theme.smallSize
                color: sheet.secondaryColor
            }
        }
    }

    contentItem: ColumnLayout {
        spacing: Theme.spaceXL

        RowLayout {
            spacing: Theme.spaceL
            TintedSymbolIcon { symbol: "wand.and.stars"; size: 30; color: "#FF9500" }
            ColumnLayout {
                spacing: Theme.spaceXXS
                Label { text: "Automatische Duplikat-Bereinigung"; font.pixelSize: Theme.headlineSize; font.bold: true }
                Label {
                    objectName: "planSubtitle"
                    text: sheet.viewModel.planSubtitle
                    font.pixelSize: Theme.smallSize
                    color: sheet.secondaryColor
                }
            }
        }

        Rectangle { Layout.fillWidth: true; height: 1; color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15) }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spaceL
            Tile {
                objectName: "keptTile"
                tone: "#34C759"
                check: true
                number: String(sheet.viewModel.planKeptCount)
                caption: "Originale behalten\n(beste Qualität)"
            }
            Tile {
                objectName: "deletedTile"
                tone: "#FF3B30"
                symbol: "trash.fill"
                number: String(sheet.viewModel.planDeleteCount)
                caption: "Duplikate entfernen\n(minderwertig)"
            }
            Tile {
                objectName: "spaceTile"
                tone: "#007AFF"
                symbol: "cylinder"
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
                anchors { fill: parent; margins: Theme.spaceL }
                spacing: Theme.spaceM
                RowLayout {
                    spacing: Theme.spaceM
                    SymbolIcon { Layout.alignment: Qt.AlignTop; name: "info.circle"; size: 14 }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        font.pixelSize: Theme.bodySize
                        color: sheet.secondaryColor
                        text: "Orvalis vergleicht Auflösung (Breite × Höhe) und Dateigröße jedes Fotos. Es bleibt garantiert nur das jeweils schärfste und am besten erhaltene Bild im Archiv."
                    }
                }
                Label {
                    objectName: "planNote"
                    Layout.fillWidth: true
                    visible: text !== ""
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.bodySize
                    color: "#FF9500"
                    text: sheet.viewModel.planNote
                }
                CheckBox {
                    objectName: "moveToTrashToggle"
                    topPadding: Theme.spaceXS
                    text: "Dateien in den System-Papierkorb verschieben"
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.Medium
                    checked: sheet.viewModel.moveToTrash
                    enabled: !sheet.viewModel.isCleaningUp
                    onToggled: sheet.viewModel.moveToTrash = checked
                }
            }
        }

        RowLayout {
            visible: sheet.viewModel.isCleaningUp
            spacing: Theme.spaceM
            BusyIndicator { running: visible; Layout.preferredWidth: 18; Layout.preferredHeight: 18 }
            Label { objectName: "cleanupProgress"; text: sheet.viewModel.cleanupProgressText; font.pixelSize: Theme.emphasisSize }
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
                text: sheet.viewModel.cleanupButtonText
                icon.source: Symbols.urlOf("trash")
                icon.color: "white"
                enabled: !sheet.viewModel.isCleaningUp && sheet.viewModel.planDeleteCount > 0
                onClicked: sheet.viewModel.executeBulkCleanup()
            }
        }
    }
}
