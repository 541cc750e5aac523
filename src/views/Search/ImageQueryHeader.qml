import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The query header of "Suche nach Bild": the picture with its name and size, remove, object
// selection and the whole picture; strictness, hit limit, search and another picture; the text
// modifier. Controls only set the panel's fields or call its operations.
ColumnLayout {
    id: header

    required property ImageSearchController controller
    readonly property color secondaryColor: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)
    readonly property color accent: pal.highlight

    spacing: Theme.spaceL

    SystemPalette { id: pal }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spaceL

        Rectangle {
            objectName: "queryPreview"
            Layout.preferredWidth: 64
            Layout.preferredHeight: 64
            radius: 8
            color: "transparent"
            clip: true
            ComparisonImageItem {
                anchors.fill: parent
                image: header.controller.queryImage
            }
            Rectangle {
                anchors.fill: parent
                radius: 8
                color: "transparent"
                border.width: 1.5
                border.color: Qt.rgba(header.accent.r, header.accent.g, header.accent.b, 0.6)
            }
        }

        ColumnLayout {
            spacing: Theme.spaceXS
            Layout.fillWidth: false
            Layout.maximumWidth: 360
            RowLayout {
                spacing: Theme.spaceS
                Label {
                    objectName: "queryName"
                    Layout.maximumWidth: 320
                    text: header.controller.queryName
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.emphasisSize
                    font.weight: Font.DemiBold
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                }
                ToolButton {
                    objectName: "removeQueryButton"
                    flat: true
                    icon.source: "qrc:/Orvalis/icons/xmark-circle-fill.svg"
                    icon.color: "transparent"
                    icon.width: 16
                    icon.height: 16
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Abfragebild entfernen"
                    onClicked: header.controller.clearQuery()
                }
            }
            Label {
                objectName: "queryDimensions"
                visible: header.controller.queryImageDimensions !== ""
                text: header.controller.queryImageDimensions
                font.pixelSize: Theme.smallSize
                color: header.secondaryColor
            }
        }

        ColumnLayout {
            spacing: Theme.spaceXS
            Layout.fillWidth: false
            Button {
                objectName: "selectObjectButton"
                text: "Objekt auswählen\u2026"
                onClicked: header.controller.showObjectSelection = true
            }
            Button {
                objectName: "wholeImageButton"
                visible: header.controller.isCropped
                text: "Ganzes Bild verwenden"
                onClicked: header.controller.useWholeImage()
            }
        }

        Item { Layout.fillWidth: true }
    }

    Flow {
        Layout.fillWidth: true
        spacing: Theme.spaceXL

        ColumnLayout {
            spacing: Theme.spaceXXS
            RowLayout {
                spacing: Theme.spaceXS
                Label { text: "Suchstrenge:"; font.pixelSize: Theme.smallSize; color: header.secondaryColor }
                Label {
                    objectName: "thresholdText"
                    text: header.controller.thresholdText
                    font.pixelSize: Theme.smallSize
                    font.bold: true
                    font.family: "monospace"
                    color: header.accent
                }
            }
            Slider {
                objectName: "thresholdSlider"
                Layout.preferredWidth: 110
                from: 0.4
                to: 0.9
                stepSize: 0.05
                snapMode: Slider.SnapAlways
                value: header.controller.similarityThreshold
                onMoved: header.controller.similarityThreshold = value
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Niedriger: mehr ähnliche Motive. Höher: stärkere optische Übereinstimmung."
            }
        }

        ColumnLayout {
            spacing: Theme.spaceXXS
            Label { text: "Max. Treffer:"; font.pixelSize: Theme.smallSize; color: header.secondaryColor }
            ComboBox {
                objectName: "limitPicker"
                Layout.preferredWidth: 80
                readonly property var limits: [50, 100, 200, 500]
                model: ["50", "100", "200", "500"]
                currentIndex: limits.indexOf(header.controller.searchLimit)
                onActivated: index => header.controller.searchLimit = limits[index]
            }
        }

        Button {
            objectName: "searchButton"
            height: 36
            highlighted: true
            enabled: !header.controller.isSearching
            onClicked: header.controller.performSearch()
            implicitWidth: Math.max(90, implicitContentWidth + leftPadding + rightPadding)
            contentItem: Item {
                implicitWidth: searchLabel.implicitWidth
                implicitHeight: searchLabel.implicitHeight
                RowLayout {
                    id: searchLabel
                    anchors.centerIn: parent
                    visible: !header.controller.isSearching
                    spacing: Theme.spaceXS
                    SymbolIcon { name: "sparkles"; size: 14 }
                    Label { text: "Suchen"; font.weight: Font.DemiBold; color: pal.buttonText }
                }
                BusyIndicator {
                    objectName: "searchProgress"
                    anchors.centerIn: parent
                    visible: header.controller.isSearching
                    running: visible
                    width: 18
                    height: 18
                }
            }
        }

        Button {
            objectName: "otherImageButton"
            height: 36
            text: "Anderes Bild..."
            onClicked: header.controller.openImagePicker()
        }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: Theme.spaceXXS
        spacing: Theme.spaceM
        SymbolIcon { name: "wand.and.stars"; size: 16 }
        TextField {
            objectName: "modifierField"
            Layout.fillWidth: true
            font.pixelSize: Theme.emphasisSize
            placeholderText: "Motiv modifizieren (z. B. 'im Winter', 'bei Nacht', 'Ölgemälde')..."
            text: header.controller.textModifier
            onTextEdited: header.controller.textModifier = text
            onAccepted: header.controller.performSearch()
        }
        ToolButton {
            objectName: "clearModifierButton"
            visible: header.controller.textModifier !== ""
            flat: true
            icon.source: "qrc:/Orvalis/icons/xmark-circle-fill.svg"
            icon.color: "transparent"
            icon.width: 16
            icon.height: 16
            onClicked: {
                header.controller.textModifier = "";
                header.controller.performSearch();
            }
        }
    }
}
