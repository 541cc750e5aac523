import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The screen of "Suche nach Bild": without a query the drop zone; with one the query header,
// and below it the hits, the searching state or the no-hit view. The object-selection sheet
// opens over it (the tagging dialog comes with the hits); Ctrl+V pastes a picture while no text field has focus.
Item {
    id: screen
    objectName: "imageSearchScreen"

    property var appState: AppState
    readonly property ImageSearchController viewModel: vm

    readonly property color secondaryColor: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)
    readonly property color accent: pal.highlight

    SystemPalette { id: pal }

    ImageSearchController {
        id: vm
        appState: screen.appState
    }

    // Ctrl+V pastes a query picture unless a text field takes it.
    Shortcut {
        sequences: [StandardKey.Paste]
        enabled: {
            const item = screen.Window.activeFocusItem;
            return !(item instanceof TextInput) && !(item instanceof TextEdit) && !vm.results.showTagDialog
                   && !vm.showObjectSelection;
        }
        onActivated: vm.pasteFromClipboard()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "searchErrorLabel"
            visible: vm.searchError !== ""
            Layout.fillWidth: true
            Layout.margins: Theme.spaceL
            spacing: Theme.spaceS
            SymbolIcon { name: "exclamationmark.triangle"; size: 16 }
            Label {
                objectName: "searchErrorText"
                Layout.fillWidth: true
                text: vm.searchError
                textFormat: Text.PlainText
                wrapMode: Text.WordWrap
                color: "#dc2626"
            }
        }

        // Query header
        Rectangle {
            objectName: "queryHeader"
            visible: vm.hasQuery
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 24
            color: pal.window

            ImageQueryHeader {
                id: header
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.spaceL }
                controller: vm
            }
        }

        Rectangle {
            visible: vm.hasQuery
            Layout.fillWidth: true
            height: 1
            color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)
        }

        // Results area
        Item {
            visible: vm.hasQuery
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "searchingView"
                anchors.centerIn: parent
                visible: vm.content === "searching"
                spacing: Theme.spaceL
                BusyIndicator {
                    Layout.alignment: Qt.AlignHCenter
                    running: parent.visible
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "SigLIP2 analysiert visuelle Merkmale & durchsucht Vektoren..."
                    font.pixelSize: Theme.bodySize
                    color: screen.secondaryColor
                }
            }

            ImageSearchResults {
                anchors.fill: parent
                visible: vm.content === "results"
                controller: vm
            }

            EmptyStateView {
                objectName: "noHitsView"
                anchors.fill: parent
                visible: vm.content === "empty"
                symbol: "photo.badge.magnifyingglass"
                title: "Keine ähnlichen Bilder gefunden"
                description: "Bei der gewählten Suchstrenge wurden keine Treffer im Bestand gefunden.\n\n"
                             + "Tipp: Reduziere den Schwellenwert-Regler (z. B. auf 0,50–0,60) oder wähle ein anderes Abfragebild."
                actionText: "Suchstrenge auf 0,50 senken & erneut suchen"
                onActionTriggered: vm.lowerThresholdAndSearch()
            }
        }

        // Empty state: the drop zone
        Rectangle {
            visible: !vm.hasQuery
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: pal.window

            QueryImageDropZone {
                anchors.centerIn: parent
                width: Math.min(620, parent.width - 64)
                controller: vm
            }
        }
    }

    ImageObjectSelectionView {
        id: objectSheet
        controller: vm
    }

    Connections {
        target: vm
        function onShowObjectSelectionChanged() {
            if (vm.showObjectSelection && !objectSheet.opened)
                objectSheet.open()
            else if (!vm.showObjectSelection && objectSheet.opened)
                objectSheet.close()
        }
    }
}
