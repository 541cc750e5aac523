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

    leftPadding: Theme.spaceXL
    rightPadding: Theme.spaceXL
    topPadding: Theme.spaceM
    bottomPadding: Theme.spaceM

    // Ctrl+0 belongs to "Alle anzeigen" while the gallery is shown.
    Shortcut {
        objectName: "showAllShortcut"
        sequences: ["Ctrl+0"]
        context: Qt.WindowShortcut
        onActivated: toolbar.showAll()
    }

    // What does not fit beside the search field goes into the overflow menu, the least
    // important first; nothing wraps or overlaps.
    OverflowFit {
        id: fit
        available: toolbar.availableWidth - searchBox.Layout.minimumWidth - bar.spacing
        spacing: bar.spacing
        overflowWidth: overflowButton.implicitWidth
        candidates: {
            const all = [];
            if (toolbar.viewModel.showSimilarIndicator)
                all.push({ name: "similar", width: similarIndicator.implicitWidth });
            if (toolbar.viewModel.showPersonIndicator)
                all.push({ name: "person", width: personIndicator.implicitWidth });
            if (toolbar.viewModel.isFilterActive)
                all.push({ name: "filter", width: filterIndicator.implicitWidth });
            all.push({ name: "count", width: countText.implicitWidth });
            all.push({ name: "viewMode", width: viewModePicker.width });
            all.push({ name: "sort", width: sortPicker.implicitWidth });
            all.push({ name: "size", width: sizeControl.implicitWidth });
            all.push({ name: "showAll", width: showAllButton.implicitWidth });
            all.push({ name: "export", width: exportButton.implicitWidth });
            return all;
        }
    }

    component OverflowItem: MenuItem {
        height: visible ? implicitHeight : 0
    }
    // A checkable entry whose mark always follows the view model, also after a click on it.
    component ChoiceItem: OverflowItem {
        property bool chosen
        checkable: true
        checked: chosen
        onToggled: checked = Qt.binding(() => chosen)
    }

    RowLayout {
        id: bar
        anchors.fill: parent
        spacing: Theme.spaceL

        TextMetrics {
            id: searchHint
            font: searchField.font
            text: searchField.placeholderText
        }
        Rectangle {
            id: searchBox
            objectName: "searchBox"
            // Grows to its full width with the room the other controls leave: 260, or what its
            // placeholder needs on one line where that is more (the symbol, the gap and the
            // margins beside the field included); narrower, the placeholder shrinks or wraps.
            Layout.minimumWidth: 150
            Layout.preferredWidth: Math.min(Math.max(260, Math.ceil(searchHint.advanceWidth) + 14 + searchRow.spacing + 2 * 7 + 2),
                                            Layout.minimumWidth + fit.spare)
            implicitHeight: searchRow.implicitHeight + 14
            radius: 8
            color: toolbar.palette.base
            clip: true

            RowLayout {
                id: searchRow
                anchors.fill: parent
                anchors.margins: 7
                SymbolIcon {
                    name: "magnifyingglass"
                    size: 14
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
                    icon.source: Symbols.urlOf("xmark.circle.fill")
                    icon.width: 14
                    icon.height: 14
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
            id: sortPicker
            focusPolicy: Qt.NoFocus
            objectName: "sortPicker"
            visible: fit.shows("sort")
            implicitWidth: 155
            model: toolbar.viewModel.sortLabels
            currentIndex: toolbar.viewModel.sortIndex
            onActivated: index => toolbar.viewModel.sortIndex = index
        }

        Row {
            id: viewModePicker
            objectName: "viewModePicker"
            visible: fit.shows("viewMode")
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
            id: showAllButton
            focusPolicy: Qt.NoFocus
            objectName: "showAllButton"
            visible: fit.shows("showAll")
            text: "Alle anzeigen"
            icon.source: Symbols.urlOf("arrow.counterclockwise")
            icon.width: 14
            icon.height: 14
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Setzt alle Suchfilter, Tag- und Albumauswahlen zurück und zeigt die gesamte Mediathek an (Strg+0)"
            onClicked: toolbar.showAll()
        }

        Button {
            id: exportButton
            focusPolicy: Qt.NoFocus
            objectName: "exportButton"
            visible: fit.shows("export")
            text: "Exportieren"
            icon.source: Symbols.urlOf("square.and.arrow.up")
            icon.width: 14
            icon.height: 14
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Bilder oder Metadaten als Originale, JPEGs, JSON oder CSV exportieren"
            onClicked: toolbar.viewModel.showExportSheet = true
        }

        GalleryIndicator {
            id: similarIndicator
            objectName: "similarSearchIndicator"
            visible: toolbar.viewModel.showSimilarIndicator && fit.shows("similar")
            symbol: "sparkles"
            text: toolbar.viewModel.similarSearchTitle
            spacing: Theme.spaceXS
            fillOpacity: 0.18
            closable: true
            closeHelp: "Ähnlichkeitssuche beenden & alle Bilder anzeigen"
            onCloseClicked: toolbar.viewModel.commands.endSimilarSearch()
        }

        GalleryIndicator {
            id: personIndicator
            objectName: "personIndicator"
            visible: toolbar.viewModel.showPersonIndicator && fit.shows("person")
            symbol: "person.fill"
            text: toolbar.viewModel.personName
            spacing: Theme.spaceXS
            fillOpacity: 0.15
            closable: true
            onCloseClicked: toolbar.viewModel.commands.clearPerson()
        }

        GalleryIndicator {
            id: filterIndicator
            objectName: "filterIndicator"
            visible: toolbar.viewModel.isFilterActive && fit.shows("filter")
            text: toolbar.viewModel.filterIndicatorText
            spacing: Theme.spaceXS
            fillOpacity: 0.10
            medium: true
        }

        Item { Layout.fillWidth: true }

        Label {
            id: countText
            objectName: "countText"
            visible: fit.shows("count")
            text: toolbar.viewModel.countText
            font.pixelSize: Theme.smallSize
            color: toolbar.palette.placeholderText
            textFormat: Text.PlainText
        }

        RowLayout {
            id: sizeControl
            objectName: "sizeControl"
            visible: fit.shows("size")
            spacing: Theme.spaceL
            SymbolIcon {
                name: "photo"
                size: 11
                opacity: 0.8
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
            SymbolIcon {
                name: "photo.fill"
                size: 16
                opacity: 0.8
            }
        }

        ToolButton {
            id: overflowButton
            focusPolicy: Qt.NoFocus
            objectName: "toolbarOverflowButton"
            visible: fit.overflowing
            text: "…"
            ToolTip.visible: hovered
            ToolTip.delay: 600
            ToolTip.text: "Weitere Einstellungen und Aktionen"
            onClicked: overflowMenu.popup(overflowButton, overflowButton.width - overflowMenu.width, overflowButton.height)
        }
    }

    // The collapsed controls, each entry shown while its control is not.
    FittingMenu {
        id: overflowMenu
        objectName: "toolbarOverflowMenu"

        OverflowItem {
            objectName: "overflow_similar"
            visible: toolbar.viewModel.showSimilarIndicator && !fit.shows("similar")
            text: "Ähnlichkeitssuche beenden & alle Bilder anzeigen"
            onTriggered: toolbar.viewModel.commands.endSimilarSearch()
        }
        OverflowItem {
            objectName: "overflow_person"
            visible: toolbar.viewModel.showPersonIndicator && !fit.shows("person")
            text: "Personenfilter „" + toolbar.viewModel.personName + "“ aufheben"
            onTriggered: toolbar.viewModel.commands.clearPerson()
        }
        OverflowItem {
            objectName: "overflow_filter"
            visible: toolbar.viewModel.isFilterActive && !fit.shows("filter")
            enabled: false
            text: toolbar.viewModel.filterIndicatorText
            icon.source: Symbols.urlOf("line.3.horizontal.decrease.circle")
        }
        OverflowItem {
            objectName: "overflow_count"
            visible: !fit.shows("count")
            enabled: false
            text: toolbar.viewModel.countText
        }
        ChoiceItem {
            objectName: "overflow_viewMode_" + toolbar.viewModel.viewModes[0]
            visible: !fit.shows("viewMode")
            text: toolbar.viewModel.viewModes[0]
            chosen: toolbar.viewModel.viewMode === text
            onTriggered: toolbar.viewModel.viewMode = text
        }
        ChoiceItem {
            objectName: "overflow_viewMode_" + toolbar.viewModel.viewModes[1]
            visible: !fit.shows("viewMode")
            text: toolbar.viewModel.viewModes[1]
            chosen: toolbar.viewModel.viewMode === text
            onTriggered: toolbar.viewModel.viewMode = text
        }
        Pane {
            objectName: "overflow_size"
            visible: !fit.shows("size")
            height: visible ? implicitHeight : 0
            width: overflowMenu.availableWidth
            background: null
            topPadding: Theme.spaceXS
            bottomPadding: Theme.spaceXS
            RowLayout {
                anchors.fill: parent
                spacing: Theme.spaceM
                Label {
                    text: "Kachelgröße"
                    Layout.fillWidth: true
                }
                Slider {
                    focusPolicy: Qt.NoFocus
                    objectName: "overflowSizeSlider"
                    Layout.preferredWidth: 100
                    from: 120
                    to: 320
                    stepSize: 10
                    snapMode: Slider.SnapAlways
                    value: toolbar.viewModel.gridItemSize
                    onMoved: toolbar.viewModel.gridItemSize = value
                }
            }
        }
        OverflowItem {
            objectName: "overflow_showAll"
            visible: !fit.shows("showAll")
            text: "Alle anzeigen"
            icon.source: Symbols.urlOf("arrow.counterclockwise")
            onTriggered: toolbar.showAll()
        }
        OverflowItem {
            objectName: "overflow_export"
            visible: !fit.shows("export")
            text: "Exportieren"
            icon.source: Symbols.urlOf("square.and.arrow.up")
            onTriggered: toolbar.viewModel.showExportSheet = true
        }
        OverflowItem {
            objectName: "overflow_sort"
            visible: !fit.shows("sort")
            text: "Sortierung: " + (toolbar.viewModel.sortLabels[toolbar.viewModel.sortIndex] ?? "")
            onTriggered: sortMenu.popup(overflowButton, overflowButton.width - sortMenu.width, overflowButton.height)
        }
    }

    FittingMenu {
        id: sortMenu
        objectName: "toolbarSortMenu"
        Instantiator {
            model: toolbar.viewModel.sortLabels
            delegate: ChoiceItem {
                required property int index
                required property string modelData
                objectName: "sortItem_" + index
                text: modelData
                chosen: toolbar.viewModel.sortIndex === index
                onTriggered: toolbar.viewModel.sortIndex = index
            }
            onObjectAdded: (index, object) => sortMenu.insertItem(index, object)
            onObjectRemoved: (index, object) => sortMenu.removeItem(object)
        }
    }
}
