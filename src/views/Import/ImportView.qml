import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Shapes
import Orvalis

// The import screen: drops, open dialogs and the photo picker start imports through the
// shared AppState; while one runs the screen shows its progress, afterwards its outcome.
Item {
    id: root
    objectName: "importView"

    // The shared AppState.
    property QtObject appState: null

    readonly property bool isTargeted: dropTarget.isTargeted
    readonly property color accentColor: systemPalette.highlight
    readonly property color secondaryColor: Qt.rgba(systemPalette.windowText.r, systemPalette.windowText.g,
                                                    systemPalette.windowText.b, 0.6)
    readonly property color successColor: "#34C759"
    readonly property color warningColor: "#FF9500"

    SystemPalette {
        id: systemPalette
    }

    ImportViewModel {
        id: viewModel
        appState: root.appState
    }

    FileDropTarget {
        id: dropTarget
        objectName: "fileDropTarget"
        anchors.fill: parent
        onProgress: (delivered, total, text) => viewModel.dropProgress(delivered, total, text)
        onDropped: (urls, temporaryFolder) => viewModel.dropFinished(urls, temporaryFolder)
    }

    Rectangle {
        anchors.fill: parent
        color: root.isTargeted ? Qt.rgba(root.accentColor.r, root.accentColor.g, root.accentColor.b, 0.08)
                               : "transparent"
    }

    Shape {
        id: border
        objectName: "importDropFrame"
        anchors.fill: parent
        anchors.margins: Theme.spaceXXL
        readonly property real r: 16
        ShapePath {
            strokeWidth: 2
            strokeColor: root.isTargeted ? root.accentColor
                                         : Qt.rgba(root.secondaryColor.r, root.secondaryColor.g,
                                                   root.secondaryColor.b, 0.25)
            fillColor: "transparent"
            strokeStyle: ShapePath.DashLine
            dashPattern: [4, 4]
            PathSvg {
                readonly property real w: border.width - 1
                readonly property real h: border.height - 1
                readonly property real r: border.r
                path: "M " + (r + 1) + " 1 L " + (w - r) + " 1 A " + r + " " + r + " 0 0 1 " + w + " " + (r + 1)
                      + " L " + w + " " + (h - r) + " A " + r + " " + r + " 0 0 1 " + (w - r) + " " + h
                      + " L " + (r + 1) + " " + h + " A " + r + " " + r + " 0 0 1 1 " + (h - r)
                      + " L 1 " + (r + 1) + " A " + r + " " + r + " 0 0 1 " + (r + 1) + " 1 Z"
            }
        }
    }

    // A low frame takes the panel with less space between its parts.
    readonly property bool compact: border.height < 560

    // Texts wrap and the buttons stack so that the panel keeps inside the frame at any width;
    // where it is higher than the frame it scrolls inside it.
    Flickable {
        id: panelArea
        objectName: "importPanelArea"
        anchors.fill: border
        anchors.margins: Theme.spaceXL
        clip: true
        contentWidth: width
        contentHeight: Math.max(height, panel.implicitHeight)
        boundsBehavior: Flickable.StopAtBounds
        interactive: panel.implicitHeight > height
        ScrollBar.vertical: ScrollBar { policy: panelArea.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff }

        ColumnLayout {
            id: panel
            x: (panelArea.width - width) / 2
            y: Math.max(0, (panelArea.height - implicitHeight) / 2)
            width: Math.min(panelArea.width - Theme.spaceXL, implicitWidth)
            spacing: root.compact ? Theme.spaceL : Theme.spaceXXL

            // ---- Progress card ----
            Pane {
                id: progressCard
                objectName: "progressCard"
                visible: viewModel.isImporting
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                padding: panelArea.width < 500 ? 16 : 32
                background: Rectangle {
                    radius: 16
                    color: Qt.rgba(systemPalette.window.r, systemPalette.window.g, systemPalette.window.b, 0.85)
                    border.color: Qt.rgba(0, 0, 0, 0.12)
                }

                ColumnLayout {
                    anchors.fill: parent
                    spacing: Theme.spaceXL

                    BusyIndicator {
                        running: progressCard.visible
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 48
                        Layout.preferredHeight: 48
                    }
                    Label {
                        objectName: "progressTitle"
                        text: viewModel.progressTitle
                        font.bold: true
                        font.pointSize: 15
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        Layout.alignment: Qt.AlignHCenter
                        Layout.fillWidth: true
                    }
                    ProgressBar {
                        objectName: "progressBar"
                        visible: viewModel.showsProgressBar
                        from: 0
                        to: viewModel.progressTotal
                        value: viewModel.progressValue
                        Layout.alignment: Qt.AlignHCenter
                        Layout.fillWidth: true
                        Layout.preferredWidth: 380
                    }
                    Label {
                        objectName: "progressDetail"
                        visible: viewModel.showsProgressBar
                        text: viewModel.progressDetail
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.bodySize
                        color: root.secondaryColor
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        horizontalAlignment: Text.AlignHCenter
                        Layout.alignment: Qt.AlignHCenter
                        Layout.fillWidth: true
                        Layout.maximumWidth: 420
                    }
                    Flow {
                        visible: viewModel.showsCounts
                        spacing: Theme.spaceXL
                        Layout.alignment: Qt.AlignHCenter
                        Layout.maximumWidth: parent.width
                        Row {
                            spacing: Theme.spaceXS
                            SymbolIcon {
                                name: "checkmark.circle.fill"
                                size: 12
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Label {
                                objectName: "addedLabel"
                                text: viewModel.addedText
                                color: root.successColor
                                font.pointSize: 9
                            }
                        }
                        Row {
                            visible: viewModel.skippedText !== ""
                            spacing: Theme.spaceXS
                            SymbolIcon {
                                name: "info.circle"
                                size: 12
                                anchors.verticalCenter: parent.verticalCenter
                            }
                            Label {
                                objectName: "skippedLabel"
                                text: viewModel.skippedText
                                color: root.secondaryColor
                                font.pointSize: 9
                            }
                        }
                    }
                }
            }

            // ---- Start panel ----
            ColumnLayout {
                id: startPanel
                objectName: "startPanel"
                visible: !viewModel.isImporting
                spacing: root.compact ? Theme.spaceL : Theme.spaceXXL
                Layout.alignment: Qt.AlignHCenter
                Layout.fillWidth: true

                Item {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: root.compact ? 44 : 64
                    implicitHeight: implicitWidth
                    Image {
                        anchors.fill: parent
                        source: Symbols.urlOf("square.and.arrow.down")
                        sourceSize: Qt.size(parent.implicitWidth, parent.implicitWidth)
                        fillMode: Image.PreserveAspectFit
                    }
                }

                ColumnLayout {
                    spacing: Theme.spaceM
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    Label {
                        objectName: "importHeading"
                        text: "Dateien oder Ordner hierher ziehen"
                        font.pointSize: 17
                        font.weight: Font.Medium
                        horizontalAlignment: Text.AlignHCenter
                        fontSizeMode: Text.HorizontalFit
                        minimumPointSize: 11
                        Layout.alignment: Qt.AlignHCenter
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: "importDescription"
                        text: "Unterstützt JPEG, PNG, HEIC mit XMP, TIFF und WebP.\n"
                              + "Bilder werden mit EXIF/GPS-Metadaten erfasst, mit HD-Thumbnails versehen und per Texterkennung (OCR) indiziert."
                        color: root.secondaryColor
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        Layout.alignment: Qt.AlignHCenter
                        Layout.fillWidth: true
                        Layout.maximumWidth: 480
                    }
                }

                ColumnLayout {
                    spacing: Theme.spaceL
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    // One row when the three buttons fit, else one above the other.
                    GridLayout {
                        id: buttons
                        readonly property bool inOneRow: panelArea.width - Theme.spaceXL >= photosButton.implicitWidth
                            + filesButton.implicitWidth + foldersButton.implicitWidth + 2 * columnSpacing
                        columns: inOneRow ? 3 : 1
                        columnSpacing: Theme.spaceL
                        rowSpacing: Theme.spaceM
                        Layout.alignment: Qt.AlignHCenter
                        Button {
                            id: photosButton
                            objectName: "photosButton"
                            Layout.fillWidth: !buttons.inOneRow
                            text: "Aus Fotos..."
                            icon.source: Symbols.urlOf("photo.on.rectangle")
                            highlighted: true
                            padding: Theme.spaceM
                            onClicked: viewModel.openPhotosPicker()
                        }
                        Button {
                            id: filesButton
                            objectName: "filesButton"
                            Layout.fillWidth: !buttons.inOneRow
                            text: "Dateien auswählen..."
                            icon.source: Symbols.urlOf("photo.badge.plus")
                            padding: Theme.spaceM
                            onClicked: viewModel.openFileDialog(false)
                        }
                        Button {
                            id: foldersButton
                            objectName: "foldersButton"
                            Layout.fillWidth: !buttons.inOneRow
                            text: "Ordner auswählen..."
                            icon.source: Symbols.urlOf("folder.badge.plus")
                            padding: Theme.spaceM
                            onClicked: viewModel.openFileDialog(true)
                        }
                    }
                    Label {
                        objectName: "importHint"
                        text: "💡 Für mehrere Fotos aus dem Bilderordner bitte „Aus Fotos...“ nutzen oder Bilder per Drag & Drop hierher ziehen."
                        color: root.secondaryColor
                        font.pointSize: 9
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        Layout.alignment: Qt.AlignHCenter
                        Layout.fillWidth: true
                        Layout.maximumWidth: 540
                    }
                }

                Rectangle {
                    id: resultBadge
                    objectName: "resultBadge"
                    visible: viewModel.resultText !== ""
                    Layout.alignment: Qt.AlignHCenter
                    // Never wider than the panel: the text wraps instead.
                    Layout.maximumWidth: panelArea.width - Theme.spaceXL
                    implicitWidth: resultRow.implicitWidth + 32
                    implicitHeight: resultRow.implicitHeight + 16
                    radius: Math.min(height / 2, 18)
                    // An import that took nothing is no success.
                    color: viewModel.resultIsWarning ? Qt.rgba(1, 0.58, 0, 0.12) : Qt.rgba(0.2, 0.78, 0.35, 0.12)
                    RowLayout {
                        id: resultRow
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, resultBadge.width - 32)
                        spacing: Theme.spaceM
                        SymbolIcon {
                            objectName: "resultSymbol"
                            name: viewModel.resultIsWarning ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
                            size: 16
                        }
                        Label {
                            objectName: "resultText"
                            Layout.fillWidth: true
                            text: viewModel.resultText
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            font.weight: Font.Medium
                        }
                        Button {
                            objectName: "showGalleryButton"
                            text: "In Galerie anzeigen"
                            flat: true
                            palette.buttonText: root.accentColor
                            onClicked: viewModel.showGallery()
                        }
                    }
                }

                // Which files were skipped and which folders not searched, and why.
                ResultDetails {
                    objectName: "resultDetailsArea"
                    visible: resultBadge.visible && text !== ""
                    Layout.alignment: Qt.AlignHCenter
                    Layout.fillWidth: true
                    Layout.maximumWidth: Math.min(640, panelArea.width - Theme.spaceXL)
                    text: viewModel.resultDetails
                    expanded: viewModel.detailsExpanded
                    maximumTextHeight: root.compact ? 120 : 200
                    onToggleRequested: viewModel.detailsExpanded = !viewModel.detailsExpanded
                }

                Rectangle {
                    objectName: "errorBadge"
                    visible: viewModel.errorText !== ""
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: errorRow.implicitWidth + 32
                    implicitHeight: errorRow.implicitHeight + 16
                    radius: height / 2
                    color: Qt.rgba(1, 0.58, 0, 0.12)
                    RowLayout {
                        id: errorRow
                        anchors.centerIn: parent
                        spacing: Theme.spaceM
                        SymbolIcon {
                            name: "exclamationmark.triangle.fill"
                            size: 16
                        }
                        Label {
                            objectName: "errorText"
                            text: viewModel.errorText
                            textFormat: Text.PlainText
                            wrapMode: Text.WordWrap
                            Layout.maximumWidth: Math.min(520, panelArea.width - 80)
                        }
                    }
                }
            }
        }
    }
}
