import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The duplicates screen: threshold, scan, result banner and one card per group of near-identical
// images; the keep-best confirmation, the comparison sheet and the bulk cleanup sheet.
Item {
    id: root
    objectName: "duplicatesView"

    // The shared AppState.
    property QtObject appState: null
    readonly property DuplicatesViewModel viewModel: model

    readonly property color secondaryColor: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)
    readonly property color successColor: "#34C759"
    readonly property color errorColor: "#FF3B30"

    SystemPalette { id: pal }

    DuplicatesViewModel {
        id: model
        appState: root.appState
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header bar
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 28
            color: pal.window
            // Wraps onto a second line when the window is too narrow for one.
            Flow {
                id: header
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.spaceL }
                spacing: Theme.spaceXL

                Button {
                    objectName: "scanButton"
                    highlighted: true
                    enabled: model.canScan
                    onClicked: model.startDuplicateScan()
                    contentItem: RowLayout {
                        spacing: Theme.spaceXS
                        BusyIndicator {
                            visible: model.isScanning
                            running: visible
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                        }
                        SymbolIcon {
                            visible: !model.isScanning
                            name: "sparkles.rectangle.stack"
                            size: 14
                        }
                        Label {
                            text: model.isScanning ? model.scanningText : "Jetzt nach Duplikaten suchen"
                            color: pal.buttonText
                        }
                    }
                }
                Rectangle {
                    width: 1
                    height: 20
                    color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.2)
                }
                RowLayout {
                    spacing: Theme.spaceM
                    Label {
                        text: "Ähnlichkeits-Schwellenwert:"
                        font.pixelSize: Theme.bodySize
                        color: root.secondaryColor
                    }
                    Slider {
                        objectName: "thresholdSlider"
                        Layout.preferredWidth: 140
                        from: 0.85
                        to: 0.99
                        stepSize: 0.01
                        snapMode: Slider.SnapAlways
                        value: model.threshold
                        onMoved: model.threshold = value
                    }
                    Label {
                        objectName: "thresholdText"
                        Layout.preferredWidth: 40
                        text: model.thresholdText
                        font.pixelSize: Theme.bodySize
                        font.bold: true
                        font.family: "monospace"
                    }
                }
                Label {
                    objectName: "groupCount"
                    height: 32
                    verticalAlignment: Text.AlignVCenter
                    // A scan without vectors found no groups to count.
                    visible: model.hasScanned && model.content !== "noVectors"
                    text: model.groupCountText
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.Medium
                    color: root.secondaryColor
                }
                Button {
                    objectName: "bulkCleanupButton"
                    visible: model.showsBulkButton
                    enabled: !model.isCleaningUp && !model.isScanning
                    text: "Alle bereinigen (Beste behalten)"
                    icon.source: Symbols.urlOf("wand.and.stars")
                    icon.color: "white"
                    font.pixelSize: Theme.bodySize
                    palette.button: "#FF9500"
                    palette.buttonText: "white"
                    onClicked: model.showBulkCleanupSheet = true
                }
            }
        }

        ProgressBar {
            objectName: "scanProgressBar"
            Layout.fillWidth: true
            visible: model.isScanning
            from: 0
            to: 1
            value: model.scanProgress
        }

        Rectangle {
            id: banner
            objectName: "resultBanner"
            Layout.fillWidth: true
            visible: model.banner !== ""
            implicitHeight: bannerRow.implicitHeight + 16
            readonly property color tone: model.bannerIsError ? root.errorColor : root.successColor
            color: Qt.rgba(tone.r, tone.g, tone.b, 0.12)
            RowLayout {
                id: bannerRow
                anchors { fill: parent; leftMargin: Theme.spaceXL; rightMargin: Theme.spaceXL; topMargin: Theme.spaceM; bottomMargin: Theme.spaceM }
                spacing: Theme.spaceM
                SymbolIcon {
                    name: model.bannerIsError ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
                    size: 16
                }
                Label {
                    objectName: "bannerText"
                    Layout.fillWidth: true
                    text: model.banner
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.Medium
                }
                ToolButton {
                    objectName: "bannerClose"
                    flat: true
                    onClicked: model.dismissBanner()
                    contentItem: SymbolIcon { name: "xmark.circle.fill"; size: 14; opacity: 0.6 }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)
        }

        // Content: introduction, no result, no vectors to compare, or the cards.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            ColumnLayout {
                objectName: "introView"
                visible: model.content === "intro"
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 560)
                spacing: Theme.spaceM
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "square.split.2x1"
                    size: 44
                    opacity: 0.6
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Duplikate & Serienaufnahmen"
                    font.pixelSize: Theme.titleSize
                    font.bold: true
                }
                Label {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: root.secondaryColor
                    text: model.introText
                }
                Button {
                    objectName: "introScanButton"
                    Layout.alignment: Qt.AlignHCenter
                    highlighted: true
                    text: "Scan jetzt starten"
                    enabled: root.appState !== null && root.appState.isVectorEngineReady
                    onClicked: model.startDuplicateScan()
                }
            }

            ColumnLayout {
                objectName: "emptyView"
                visible: model.content === "empty"
                anchors.centerIn: parent
                width: Math.min(parent.width - 40, 560)
                spacing: Theme.spaceM
                SymbolIcon {
                    Layout.alignment: Qt.AlignHCenter
                    name: "checkmark.circle.fill"
                    size: 48
                }
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "Keine Duplikate gefunden"
                    font.pixelSize: Theme.titleSize
                    font.bold: true
                    color: root.successColor
                }
                Label {
                    objectName: "emptyText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    color: root.secondaryColor
                    text: model.emptyText
                }
            }

            // A scan over no vectors compared nothing: it says what it needs.
            EmptyStateView {
                objectName: "noVectorsView"
                anchors.fill: parent
                visible: model.content === "noVectors"
                symbol: "exclamationmark.triangle"
                title: "Keine Vektor-Embeddings vorhanden"
                description: "Der Scan vergleicht die Vektor-Embeddings des SigLIP-2 KI-Modells, und noch kein Bild "
                             + "hat eines. Lade das Modell in den Einstellungen herunter und starte dort „Fehlende "
                             + "KI-Einbettungen berechnen“; danach findet der Scan auch identische Kopien."
            }

            ListView {
                id: list
                objectName: "groupList"
                visible: model.content === "list"
                anchors.fill: parent
                clip: true
                spacing: Theme.spaceXL
                topMargin: Theme.spaceXL
                bottomMargin: Theme.spaceXL
                model: root.viewModel.groups
                reuseItems: false
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                delegate: DuplicateGroupCard {
                    x: 16
                    width: list.width - 32
                    viewModel: root.viewModel
                }
            }
        }
    }

    // Keep-best confirmation
    Dialog {
        id: deleteConfirm
        objectName: "keepBestConfirm"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(440, parent.width - 40)
        modal: true
        Overlay.modal: SheetDim {}
        title: "Bestes Bild behalten?"
        visible: model.showDeleteConfirm
        onClosed: model.showDeleteConfirm = false
        contentItem: Label {
            text: model.deleteConfirmMessage
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            Button {
                objectName: "keepBestConfirmButton"
                // A lone "&" would mark a shortcut key.
                text: model.deleteConfirmButton.replace(/&/g, "&&")
                palette.buttonText: root.errorColor
                onClicked: model.confirmKeepBest()
            }
            Button {
                objectName: "keepBestCancel"
                text: "Abbrechen"
                onClicked: model.showDeleteConfirm = false
            }
        }
    }

    // Comparison sheet of a group's first two images
    ComparisonViewerModel {
        id: comparisonModel
        onDismissRequested: comparisonSheet.close()
    }
    Connections {
        target: model
        function onComparisonRequested(groupId) {
            if (model.compare(groupId, comparisonModel))
                comparisonSheet.open()
        }
    }
    Popup {
        id: comparisonSheet
        objectName: "comparisonSheet"
        modal: true
        Overlay.modal: SheetDim {}
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.max(Math.min(1200, parent.width - 40), Math.min(950, parent.width))
        height: Math.max(Math.min(800, parent.height - 40), Math.min(650, parent.height))
        padding: 0
        closePolicy: Popup.NoAutoClose
        ComparisonViewerSheet {
            anchors.fill: parent
            visible: comparisonModel.hasContent
            viewer: comparisonModel
            onDismiss: comparisonSheet.close()
        }
    }

    // Bulk cleanup sheet
    Popup {
        id: bulkSheet
        objectName: "bulkCleanupSheet"
        modal: true
        Overlay.modal: SheetDim {}
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(520, parent.width - 20)
        height: Math.min(implicitHeight, parent.height - 20)
        padding: 0
        visible: model.showBulkCleanupSheet
        // Escape and outside clicks do nothing while a cleanup runs.
        closePolicy: model.isCleaningUp ? Popup.NoAutoClose : Popup.CloseOnEscape
        onClosed: model.showBulkCleanupSheet = false
        contentItem: BulkCleanupSheet {
            viewModel: root.viewModel
        }
    }
}
