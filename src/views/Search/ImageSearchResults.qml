import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The hits of "Suche nach Bild": the bar with the untagged filter, the tagging buttons and the
// hand-over to the gallery; below it the scored tiles, best first, or the all-tagged state. The
// tagging dialog offers the reference picture's tags.
ColumnLayout {
    id: resultsArea
    objectName: "imageSearchResults"

    required property ImageSearchController controller
    readonly property color secondaryColor: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    spacing: 0

    SystemPalette { id: pal }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: bar.implicitHeight + 16
        color: Qt.rgba(pal.base.r, pal.base.g, pal.base.b, 0.5)

        RowLayout {
            id: bar
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: Theme.spaceXL; rightMargin: Theme.spaceXL }
            spacing: Theme.spaceL

            TabBar {
                objectName: "untaggedFilter"
                Layout.maximumWidth: 300
                currentIndex: resultsArea.controller.filterOnlyUntagged ? 1 : 0
                TabButton {
                    objectName: "allResultsTab"
                    text: resultsArea.controller.allResultsText
                    font.pixelSize: Theme.smallSize
                    width: implicitWidth
                    onClicked: resultsArea.controller.filterOnlyUntagged = false
                }
                TabButton {
                    objectName: "untaggedResultsTab"
                    text: resultsArea.controller.untaggedResultsText
                    font.pixelSize: Theme.smallSize
                    width: implicitWidth
                    onClicked: resultsArea.controller.filterOnlyUntagged = true
                }
            }
            Button {
                objectName: "tagUntaggedButton"
                visible: resultsArea.controller.untaggedResultsCount > 0
                highlighted: true
                font.pixelSize: Theme.smallSize
                icon.source: "qrc:/Orvalis/icons/tag-fill.svg"
                icon.color: "transparent"
                icon.width: 12
                icon.height: 12
                text: resultsArea.controller.untaggedButtonText
                onClicked: resultsArea.controller.results.tagUntaggedResults()
            }
            Button {
                objectName: "tagSelectedButton"
                visible: resultsArea.controller.results.selectedCount >= 2
                font.pixelSize: Theme.smallSize
                icon.source: "qrc:/Orvalis/icons/tag.svg"
                icon.color: "transparent"
                icon.width: 12
                icon.height: 12
                text: resultsArea.controller.selectedButtonText
                onClicked: resultsArea.controller.results.tagSelectedResults()
            }
            Button {
                objectName: "handOverButton"
                font.pixelSize: Theme.smallSize
                icon.source: "qrc:/Orvalis/icons/photo-on-rectangle.svg"
                icon.color: "transparent"
                icon.width: 14
                icon.height: 14
                text: "Im Hauptfenster anzeigen"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Überträgt alle Treffer in das Hauptfenster (Galerie) für Batch-Aktionen & Inspektor"
                onClicked: resultsArea.controller.showInMainWindow()
            }
            Item { Layout.fillWidth: true }
            Label {
                text: "Sortiert nach optischer Übereinstimmung"
                font.pixelSize: Theme.captionSize
                color: resultsArea.secondaryColor
                elide: Text.ElideRight
                Layout.minimumWidth: 0
                Layout.fillWidth: false
            }
        }
    }

    Rectangle {
        Layout.fillWidth: true
        height: 1
        color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)
    }

    Item {
        Layout.fillWidth: true
        Layout.fillHeight: true

        ColumnLayout {
            objectName: "allTaggedView"
            anchors.centerIn: parent
            visible: resultsArea.controller.filterOnlyUntagged && hits.count === 0
            spacing: Theme.spaceM
            SymbolIcon { Layout.alignment: Qt.AlignHCenter; name: "checkmark.seal.fill"; size: 32 }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Alle Treffer in dieser Suche wurden bereits getaggt!"
                font.bold: true
            }
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "Deaktiviere den Filter 'Nur ungetaggte', um alle Treffer zu sehen."
                font.pixelSize: Theme.smallSize
                color: resultsArea.secondaryColor
            }
        }

        SearchResultGrid {
            id: hits
            anchors.fill: parent
            results: resultsArea.controller.results
            rowSpacing: 14
            dialogWidth: 460
            suggestedTags: resultsArea.controller.sourceImageTags
            suggestionsLabel: "Aus Referenzbild übernehmen (Klick zum Hinzufügen):"
        }
    }
}
