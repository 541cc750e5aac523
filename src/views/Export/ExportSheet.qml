import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis
import Qt.labs.platform as Platform

// The export sheet: a modal popup over the window that hosts it. Build a new one for every
// presentation (each starts from the defaults) and open() it; closing it, by its buttons or
// Escape, clears appState.showExportSheet and emits dismissed(). A running export goes on after
// the sheet has closed.
Popup {
    id: sheet
    objectName: "exportSheet"

    required property QtObject appState
    readonly property alias viewModel: vm

    signal dismissed()

    function dismiss() {
        close()
    }

    modal: true

    Overlay.modal: SheetDim {}
    focus: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    padding: 0
    implicitWidth: 560
    implicitHeight: 580
    width: parent ? Math.max(520, Math.min(implicitWidth, parent.width - 24)) : implicitWidth
    height: parent ? Math.max(520, Math.min(implicitHeight, parent.height - 24)) : implicitHeight

    onAboutToShow: scroller.keptRoom = 0
    onClosed: {
        if (appState && appState.showExportSheet)
            appState.showExportSheet = false
        dismissed()
    }

    ExportSheetViewModel {
        id: vm
        appState: sheet.appState
    }

    // The program's standard file dialog, with a field where a path can be typed.
    Platform.FolderDialog {
        id: folderDialog
        objectName: "folderDialog"
        title: "Zielordner wählen"
        acceptLabel: "Zielordner wählen"
        currentFolder: vm.dialogFolder
        // The dialog is a window of its own; the sheet takes the keys again once it has gone.
        onAccepted: {
            vm.chooseFolder(folderDialog.folder)
            sheet.forceActiveFocus()
        }
        onRejected: sheet.forceActiveFocus()
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: sheet.opened && !folderDialog.visible && vm.canStartExport
        onActivated: vm.startExport()
    }

    component Section: ColumnLayout {
        property alias title: header.text
        default property alias content: body.data
        Layout.fillWidth: true
        spacing: Theme.spaceXS
        Label {
            id: header
            visible: text !== ""
            font.bold: true
            textFormat: Text.PlainText
        }
        Frame {
            Layout.fillWidth: true
            ColumnLayout {
                id: body
                width: parent.width
                spacing: Theme.spaceS
            }
        }
    }

    component Caption: Label {
        font.pixelSize: Theme.bodySize
        opacity: 0.7
        textFormat: Text.PlainText
    }

    contentItem: ColumnLayout {
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.spaceL
            Label {
                text: "Bilder & Metadaten exportieren"
                font.bold: true
                font.pixelSize: Theme.headlineSize
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "closeButton"
                icon.source: Symbols.urlOf("xmark")
                flat: true
                onClicked: sheet.dismiss()
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }

        ScrollView {
            id: scroller
            objectName: "formScroller"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: availableWidth
            // The bar stays visible while part of the form lies below the fold.
            ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded

            property real keptRoom: 0
            function keepRoomOf(rows, showing) {
                const room = showing ? -rows.implicitHeight : rows.height
                keptRoom = Math.max(0, keptRoom + room + (showing ? -1 : 1) * rows.parent.spacing)
            }

            // A result, or its details, that arrive below the fold are scrolled into view.
            function scrollToEnd() {
                Qt.callLater(() => scroller.ScrollBar.vertical.position = 1 - scroller.ScrollBar.vertical.size)
            }
            Connections {
                target: vm
                function onResultMessageChanged() {
                    if (vm.hasResult)
                        scroller.scrollToEnd()
                }
            }

            ColumnLayout {
                width: scroller.availableWidth - 24
                x: 12
                spacing: Theme.spaceL

                Item { implicitHeight: 2 }

                Section {
                    title: "Export-Format"
                    ButtonGroup { id: formatGroup }
                    Repeater {
                        model: vm.formatTitles
                        RadioButton {
                            required property int index
                            required property string modelData
                            objectName: "format" + index
                            text: modelData
                            ButtonGroup.group: formatGroup
                            checked: vm.selectedFormatIndex === index
                            onToggled: if (checked) vm.selectedFormatIndex = index
                        }
                    }
                }

                Section {
                    objectName: "adjustmentsSection"
                    title: "Bildanpassung & Wasserzeichen"
                    visible: vm.showsImageAdjustments

                    Switch {
                        objectName: "scalingToggle"
                        text: "Bilder herunterskalieren (Web-Auflösung)"
                        checked: vm.enableScaling
                        onToggled: {
                            scroller.keepRoomOf(scaleRow, checked)
                            vm.enableScaling = checked
                        }
                    }
                    RowLayout {
                        id: scaleRow
                        objectName: "scaleRow"
                        visible: vm.enableScaling
                        Label { text: "Maximale Kantenlänge" }
                        Item { Layout.fillWidth: true }
                        ComboBox {
                            objectName: "scalePresetPicker"
                            implicitWidth: 220
                            model: vm.scalePresetLabels
                            currentIndex: vm.selectedScalePresetIndex
                            onActivated: index => vm.selectedScalePresetIndex = index
                        }
                    }
                    Switch {
                        text: "Copyright-Wasserzeichen einbinden"
                        checked: vm.enableWatermark
                        onToggled: {
                            scroller.keepRoomOf(watermarkRows, checked)
                            vm.enableWatermark = checked
                        }
                    }
                    ColumnLayout {
                        id: watermarkRows
                        objectName: "watermarkRows"
                        visible: vm.enableWatermark
                        Layout.fillWidth: true
                        TextField {
                            objectName: "watermarkTextField"
                            Layout.fillWidth: true
                            placeholderText: "Wasserzeichen-Text"
                            text: vm.watermarkText
                            onTextEdited: vm.watermarkText = text
                        }
                        RowLayout {
                            Label { text: "Position" }
                            Item { Layout.fillWidth: true }
                            ComboBox {
                                implicitWidth: 220
                                model: vm.watermarkPositionTitles
                                currentIndex: vm.watermarkPositionIndex
                                onActivated: index => vm.watermarkPositionIndex = index
                            }
                        }
                        RowLayout {
                            Caption {
                                objectName: "opacityLabel"
                                text: vm.opacityText
                            }
                            Slider {
                                Layout.fillWidth: true
                                from: 0.1
                                to: 1.0
                                stepSize: 0.05
                                snapMode: Slider.SnapAlways
                                value: vm.watermarkOpacity
                                onMoved: vm.watermarkOpacity = value
                            }
                        }
                    }
                }

                Section {
                    title: "Umfang"
                    Switch {
                        objectName: "scopeToggle"
                        text: vm.scopeText
                        enabled: vm.selectedCount > 0
                        checked: vm.exportSelectedOnly
                        onToggled: vm.exportSelectedOnly = checked
                    }
                    Caption {
                        objectName: "targetCountLabel"
                        text: vm.targetCountText
                    }
                }

                Section {
                    title: "Zielordner"
                    RowLayout {
                        Layout.fillWidth: true
                        Label {
                            objectName: "targetFolderLabel"
                            Layout.fillWidth: true
                            text: vm.targetFolder === "" ? "Kein Ordner ausgewählt" : vm.targetFolder
                            opacity: vm.targetFolder === "" ? 0.7 : 1.0
                            font.pixelSize: Theme.bodySize
                            elide: Text.ElideMiddle
                            maximumLineCount: 1
                            textFormat: Text.PlainText
                        }
                        Button {
                            objectName: "chooseFolderButton"
                            text: "Ordner wählen…"
                            onClicked: folderDialog.open()
                        }
                    }
                }

                Section {
                    objectName: "progressSection"
                    title: "Fortschritt"
                    visible: vm.isExporting
                    ProgressBar {
                        Layout.fillWidth: true
                        from: 0
                        to: 1.0
                        value: vm.exportProgress
                    }
                    Caption { text: vm.progressText }
                }

                Section {
                    objectName: "resultSection"
                    visible: vm.hasResult
                    RowLayout {
                        Layout.fillWidth: true
                        SymbolIcon {
                            name: vm.resultIsSuccess ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
                            size: 16
                        }
                        Label {
                            objectName: "resultLabel"
                            Layout.fillWidth: true
                            text: vm.resultMessage
                            wrapMode: Text.Wrap
                            textFormat: Text.PlainText
                        }
                    }
                    // Which records failed, and why.
                    ResultDetails {
                        // Closed, the button alone decides its width.
                        Layout.alignment: Qt.AlignHCenter
                        Layout.fillWidth: true
                        text: vm.resultDetails
                        expanded: vm.detailsExpanded
                        maximumTextHeight: sheet.height < 600 ? 120 : 200
                        onToggleRequested: vm.detailsExpanded = !vm.detailsExpanded
                        // Grown by the opened box once the layout has placed it.
                        onHeightChanged: if (expanded) scroller.scrollToEnd()
                    }
                }

                // The room of rows that went while the form was scrolled to its end, so that the
                // form does not slide under the pointer; given back as the rows come again.
                Item { objectName: "keptRoom"; implicitHeight: 2 + scroller.keptRoom }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: palette.mid }

        RowLayout {
            Layout.fillWidth: true
            Layout.margins: Theme.spaceL
            Button {
                objectName: "cancelButton"
                text: "Abbrechen"
                onClicked: sheet.dismiss()
            }
            Label {
                objectName: "startHint"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                text: vm.startHint
                visible: text !== ""
                font.pixelSize: Theme.bodySize
                opacity: 0.7
                wrapMode: Text.Wrap
                textFormat: Text.PlainText
            }
            Item { Layout.fillWidth: true; visible: vm.startHint === "" }
            Button {
                objectName: "startButton"
                text: "Export starten"
                highlighted: true
                enabled: vm.canStartExport
                onClicked: vm.startExport()
            }
        }
    }
}
