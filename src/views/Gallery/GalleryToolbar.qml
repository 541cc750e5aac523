import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// The gallery's top row: search, sort, view mode, reset, export, what is shown, count and tile size.
Pane {
    id: toolbar
    objectName: "galleryToolbar"

    required property GalleryViewModel viewModel
    property alias searchInput: searchField.text
    readonly property bool searchFocused: searchField.activeFocus

    // "Alle anzeigen": empties the field, then resets every filter.
    function showAll() {
        searchField.text = ""
        toolbar.viewModel.commands.showAll()
    }

    leftPadding: 16
    rightPadding: 16
    topPadding: 10
    bottomPadding: 10

    // Ctrl+0 belongs to "Alle anzeigen" while the gallery is shown.
    Shortcut {
        objectName: "showAllShortcut"
        sequences: ["Ctrl+0"]
        context: Qt.WindowShortcut
        onActivated: toolbar.showAll()
    }

    // The controls wrap onto a second line where the detail area is narrow; count and tile
    // size stay at the right.
    RowLayout {
        anchors.fill: parent
        spacing: 12

        Flow {
            id: controls
            Layout.fillWidth: true
            spacing: 12

            Rectangle {
                objectName: "searchBox"
                width: 260
                implicitHeight: searchRow.implicitHeight + 14
                radius: 8
                color: toolbar.palette.base
                clip: true

                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.margins: 7
                    Label {
                        text: "⌕"
                        color: toolbar.palette.placeholderText
                    }
                    TextField {
                        id: searchField
                        objectName: "searchField"
                        Layout.fillWidth: true
                        placeholderText: "Filtere nach Dateiname, Tags, Caption..."
                        background: null
                        padding: 0
                        onAccepted: toolbar.viewModel.commands.submitSearch(text)
                    }
                    ToolButton {
                        focusPolicy: Qt.NoFocus
                        objectName: "searchClearButton"
                        visible: searchField.text.length > 0
                        text: "✕"
                        flat: true
                        padding: 0
                        implicitWidth: 18
                        implicitHeight: 18
                        onClicked: {
                            searchField.text = ""
                            toolbar.viewModel.commands.clearSearch()
                        }
                    }
                }
            }

            ComboBox {
                focusPolicy: Qt.NoFocus
                objectName: "sortPicker"
                width: 155
                model: toolbar.viewModel.sortLabels
                currentIndex: toolbar.viewModel.sortIndex
                onActivated: index => toolbar.viewModel.sortIndex = index
            }

            Row {
                objectName: "viewModePicker"
                width: 160
                ToolTip.visible: viewModeHover.hovered
                ToolTip.delay: 600
                ToolTip.text: "Wechsle zwischen klassischem Raster und chronologischem Zeitstrahl nach Aufnahmedatum"
                HoverHandler { id: viewModeHover }
                Repeater {
                    model: toolbar.viewModel.viewModes
                    Button {
                        focusPolicy: Qt.NoFocus
                        required property string modelData
                        objectName: "viewMode_" + modelData
                        width: 80
                        text: modelData
                        checkable: true
                        checked: toolbar.viewModel.viewMode === modelData
                        onClicked: toolbar.viewModel.viewMode = modelData
                    }
                }
            }

            Button {
                focusPolicy: Qt.NoFocus
                objectName: "showAllButton"
                text: "↺  Alle anzeigen"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Setzt alle Suchfilter, Tag- und Albumauswahlen zurück und zeigt die gesamte Mediathek an (Strg+0)"
                onClicked: toolbar.showAll()
            }

            Button {
                focusPolicy: Qt.NoFocus
                objectName: "exportButton"
                text: "⇪  Exportieren"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Bilder oder Metadaten als Originale, JPEGs, JSON oder CSV exportieren"
                onClicked: toolbar.viewModel.showExportSheet = true
            }

            GalleryIndicator {
                objectName: "similarSearchIndicator"
                visible: toolbar.viewModel.showSimilarIndicator
                symbol: "✦"
                text: toolbar.viewModel.similarSearchTitle
                spacing: 5
                fillOpacity: 0.18
                closable: true
                closeHelp: "Ähnlichkeitssuche beenden & alle Bilder anzeigen"
                onCloseClicked: toolbar.viewModel.commands.endSimilarSearch()
            }

            GalleryIndicator {
                objectName: "personIndicator"
                visible: toolbar.viewModel.showPersonIndicator
                symbol: "👤"
                text: toolbar.viewModel.personName
                spacing: 5
                fillOpacity: 0.15
                closable: true
                onCloseClicked: toolbar.viewModel.commands.clearPerson()
            }

            GalleryIndicator {
                objectName: "filterIndicator"
                visible: toolbar.viewModel.isFilterActive
                symbol: "●"
                text: toolbar.viewModel.filterIndicatorText
                spacing: 4
                fillOpacity: 0.10
                medium: true
            }
        }

        Label {
            objectName: "countText"
            text: toolbar.viewModel.countText
            font.pixelSize: 11
            color: toolbar.palette.placeholderText
            textFormat: Text.PlainText
        }

        Label {
            text: "▫"
            font.pixelSize: 11
            color: toolbar.palette.placeholderText
        }
        Slider {
            focusPolicy: Qt.NoFocus
            objectName: "sizeSlider"
            Layout.preferredWidth: 80
            from: 120
            to: 320
            stepSize: 10
            snapMode: Slider.SnapAlways
            value: toolbar.viewModel.gridItemSize
            onMoved: toolbar.viewModel.gridItemSize = value
        }
        Label {
            text: "■"
            font.pixelSize: 15
            color: toolbar.palette.placeholderText
        }
    }
}
