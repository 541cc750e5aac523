import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// Two library images side by side with shared zoom and pan, their metadata and keep actions.
Rectangle {
    id: sheet
    objectName: "comparisonViewerSheet"

    required property ComparisonViewerModel viewer
    signal dismiss()

    implicitWidth: 1200
    implicitHeight: 800
    color: palette.window

    Connections {
        target: sheet.viewer
        function onDismissRequested() { sheet.dismiss() }
    }

    Shortcut {
        sequences: [StandardKey.Cancel]
        enabled: sheet.visible
        onActivated: sheet.dismiss()
    }

    component ImagePane: Item {
        id: pane
        property string label
        property var image
        property bool hasImage
        property bool loading
        property bool better
        clip: true

        ComparisonImageItem {
            id: picture
            objectName: "comparisonImage_" + pane.label
            anchors.fill: parent
            visible: !pane.loading && pane.hasImage
            image: pane.image
            scale: sheet.viewer.zoomScale
            transform: Translate { x: sheet.viewer.offsetX; y: sheet.viewer.offsetY }
            DragHandler {
                target: null
                dragThreshold: 10
                onTranslationChanged: if (active) sheet.viewer.dragChanged(translation.x, translation.y)
                onActiveChanged: if (!active) sheet.viewer.dragEnded(translation.x, translation.y)
            }
        }
        BusyIndicator {
            anchors.centerIn: parent
            visible: pane.loading
            running: visible
        }
        Label {
            anchors.centerIn: parent
            visible: pane.loading
            anchors.verticalCenterOffset: 40
            text: "Lade hochauflösendes Bild..."
            color: "white"
        }
        Column {
            anchors.centerIn: parent
            visible: !pane.loading && !picture.visible
            spacing: Theme.spaceS
            SymbolIcon { anchors.horizontalCenter: parent.horizontalCenter; name: "photo"; size: 32 }
            Label { text: "Bild nicht verfügbar"; color: "white"; font.bold: true }
        }
        Row {
            x: 12
            y: 12
            spacing: Theme.spaceM
            Rectangle {
                width: labelText.implicitWidth + 16
                height: labelText.implicitHeight + 8
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.6)
                Label { id: labelText; anchors.centerIn: parent; text: pane.label; font.pixelSize: Theme.smallSize; font.bold: true }
            }
            Rectangle {
                objectName: "betterBadge_" + pane.label
                visible: pane.better
                width: badgeText.implicitWidth + 16
                height: badgeText.implicitHeight + 6
                radius: height / 2
                color: "green"
                Label { id: badgeText; anchors.centerIn: parent; text: "Höhere Auflösung"; font.pixelSize: Theme.captionSize; font.bold: true; color: "white" }
            }
        }
    }

    component MetadataColumn: ColumnLayout {
        id: column
        property int side
        property string title
        property bool favorite
        property int rating
        property string resolution
        property string date
        property string photographer
        property bool winner
        spacing: Theme.spaceXS

        RowLayout {
            Label {
                text: column.title
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
                font.bold: true
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            ToolButton {
                objectName: "favorite_" + column.side
                icon.source: Symbols.urlOf(column.favorite ? "heart.fill" : "heart")
                onClicked: sheet.viewer.toggleFavorite(column.side)
            }
            Row {
                spacing: Theme.spaceXXS
                Repeater {
                    model: 5
                    SymbolIcon {
                        required property int index
                        objectName: "star_" + column.side + "_" + (index + 1)
                        name: index + 1 <= column.rating ? "star.fill" : "star"
                        size: 12
                        TapHandler { onTapped: sheet.viewer.tapStar(column.side, index + 1) }
                    }
                }
            }
        }
        RowLayout {
            visible: column.resolution.length > 0
            Label { text: "Auflösung:"; font.pixelSize: Theme.smallSize; color: column.palette.placeholderText }
            Label {
                objectName: "resolution_" + column.side
                text: column.resolution
                font.pixelSize: Theme.smallSize
                font.bold: column.winner
                color: column.winner ? "green" : column.palette.windowText
            }
        }
        RowLayout {
            visible: column.date.length > 0
            Label { text: "Datum:"; font.pixelSize: Theme.smallSize; color: column.palette.placeholderText }
            Label { text: column.date; textFormat: Text.PlainText; font.pixelSize: Theme.smallSize }
        }
        RowLayout {
            visible: column.photographer.length > 0
            Label { text: "Fotograf:"; font.pixelSize: Theme.smallSize; color: column.palette.placeholderText }
            Label { text: column.photographer; textFormat: Text.PlainText; font.pixelSize: Theme.smallSize }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Pane {
            Layout.fillWidth: true
            leftPadding: Theme.spaceXL
            rightPadding: Theme.spaceXL
            topPadding: Theme.spaceM
            bottomPadding: Theme.spaceM
            RowLayout {
                anchors.fill: parent
                spacing: Theme.spaceXL
                SymbolIcon { name: "square.split.2x1"; size: 16 }
                Label { text: "Bilder vergleichen"; font.bold: true; font.pixelSize: Theme.emphasisSize; Layout.leftMargin: -10 }
                Item { Layout.fillWidth: true }
                CheckBox {
                    text: "Zoom synchronisieren"
                    font.pixelSize: Theme.smallSize
                    checked: sheet.viewer.syncZoom
                    onToggled: sheet.viewer.syncZoom = checked
                }
                Rectangle {
                    radius: 6
                    color: sheet.palette.base
                    implicitWidth: zoomRow.implicitWidth + 16
                    implicitHeight: zoomRow.implicitHeight + 8
                    RowLayout {
                        id: zoomRow
                        anchors.centerIn: parent
                        spacing: Theme.spaceXS
                        ToolButton { objectName: "zoomOut"; icon.source: Symbols.urlOf("minus.magnifyingglass"); onClicked: sheet.viewer.zoomOut() }
                        Label {
                            objectName: "zoomText"
                            text: sheet.viewer.zoomText
                            font.pixelSize: Theme.smallSize
                            font.family: "monospace"
                            horizontalAlignment: Text.AlignHCenter
                            Layout.preferredWidth: 42
                        }
                        ToolButton { objectName: "zoomIn"; icon.source: Symbols.urlOf("plus.magnifyingglass"); onClicked: sheet.viewer.zoomIn() }
                        Button {
                            objectName: "zoomReset"
                            visible: sheet.viewer.zoomScale > 1
                            text: "100%"
                            font.pixelSize: Theme.captionSize
                            onClicked: sheet.viewer.resetZoom()
                        }
                    }
                }
                ToolButton {
                    objectName: "comparisonClose"
                    icon.source: Symbols.urlOf("xmark")
                    onClicked: sheet.dismiss()
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: sheet.palette.mid }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Qt.rgba(0, 0, 0, 0.85)
            RowLayout {
                anchors.fill: parent
                spacing: Theme.spaceXXS
                ImagePane {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    label: "Bild 1"
                    image: sheet.viewer.imageA
                    hasImage: sheet.viewer.hasImageA
                    loading: sheet.viewer.isLoadingA
                    better: sheet.viewer.winner === 1
                }
                Rectangle { Layout.fillHeight: true; implicitWidth: 1; color: sheet.palette.mid }
                ImagePane {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.preferredWidth: 1
                    label: "Bild 2"
                    image: sheet.viewer.imageB
                    hasImage: sheet.viewer.hasImageB
                    loading: sheet.viewer.isLoadingB
                    better: sheet.viewer.winner === 2
                }
            }
        }

        Rectangle { Layout.fillWidth: true; implicitHeight: 1; color: sheet.palette.mid }

        Pane {
            Layout.fillWidth: true
            leftPadding: Theme.spaceXL
            rightPadding: Theme.spaceXL
            topPadding: Theme.spaceL
            bottomPadding: Theme.spaceL
            RowLayout {
                anchors.fill: parent
                spacing: Theme.spaceXL
                MetadataColumn {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    side: 0
                    title: sheet.viewer.titleA
                    favorite: sheet.viewer.favoriteA
                    rating: sheet.viewer.ratingA
                    resolution: sheet.viewer.resolutionA
                    date: sheet.viewer.dateA
                    photographer: sheet.viewer.photographerA
                    winner: sheet.viewer.winner === 1
                }
                Rectangle { implicitWidth: 1; implicitHeight: 100; color: sheet.palette.mid }
                ColumnLayout {
                    Layout.preferredWidth: 170
                    Layout.alignment: Qt.AlignTop
                    spacing: Theme.spaceM
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Aktionen"
                        font.pixelSize: Theme.smallSize
                        font.bold: true
                        color: sheet.palette.placeholderText
                    }
                    Button {
                        objectName: "keepBestButton"
                        Layout.alignment: Qt.AlignHCenter
                        visible: sheet.viewer.winner !== 0
                        highlighted: true
                        text: sheet.viewer.keepBestLabel
                        icon.source: Symbols.urlOf("sparkles")
                        onClicked: sheet.viewer.keepBest()
                    }
                    Button {
                        objectName: "keepBothButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Beide behalten"
                        onClicked: sheet.viewer.keepBoth()
                    }
                }
                Rectangle { implicitWidth: 1; implicitHeight: 100; color: sheet.palette.mid }
                MetadataColumn {
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                    side: 1
                    title: sheet.viewer.titleB
                    favorite: sheet.viewer.favoriteB
                    rating: sheet.viewer.ratingB
                    resolution: sheet.viewer.resolutionB
                    date: sheet.viewer.dateB
                    photographer: sheet.viewer.photographerB
                    winner: sheet.viewer.winner === 2
                }
            }
        }
    }
}
