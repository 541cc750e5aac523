import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The screen of "KI-Vektorsuche": the search header with the negative row, the settings and the
// filter bar; below it the hits as library tiles (with the tagging dialog), the no-hit view or
// the introduction.
Item {
    id: screen
    objectName: "semanticSearchScreen"

    property var appState: AppState
    readonly property SemanticSearchViewModel viewModel: vm

    readonly property color secondaryColor: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)
    readonly property color accent: pal.highlight

    SystemPalette { id: pal }

    SemanticSearchViewModel {
        id: vm
        appState: screen.appState
    }

    // A toggle drawn as a button that stays pressed while on.
    component FilterToggle: Button {
        id: toggle
        property string symbol
        property color onColor
        property color offColor
        checkable: true
        font.pixelSize: Theme.smallSize
        padding: Theme.spaceXS
        leftPadding: Theme.spaceM
        rightPadding: Theme.spaceM
        contentItem: RowLayout {
            spacing: Theme.spaceXS
            SymbolIcon { name: toggle.symbol; size: 12; opacity: toggle.checked ? 1 : 0.6 }
            Label {
                text: toggle.text
                font: toggle.font
                color: toggle.checked ? toggle.onColor : toggle.offColor
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header block
        Rectangle {
            objectName: "searchHeader"
            Layout.fillWidth: true
            implicitHeight: header.implicitHeight + 32
            color: pal.window

            ColumnLayout {
                id: header
                anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.spaceXL }
                spacing: Theme.spaceL

                // Search row
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spaceM
                    SymbolIcon { name: "sparkles"; size: 22 }
                    TextField {
                        id: queryField
                        objectName: "searchField"
                        Layout.fillWidth: true
                        placeholderText: "Beschreibe was du suchst (z.B. 'rotes Auto vor altem Haus', 'sunset on beach')..."
                        font.pixelSize: Theme.emphasisSize
                        text: vm.searchQuery
                        onTextEdited: vm.searchQuery = text
                        onAccepted: vm.performSearch()
                        Component.onCompleted: forceActiveFocus()
                    }
                    Button {
                        objectName: "searchButton"
                        highlighted: true
                        enabled: vm.canSearch
                        onClicked: vm.performSearch()
                        implicitWidth: Math.max(80, implicitContentWidth + leftPadding + rightPadding)
                        contentItem: Item {
                            implicitWidth: searchLabel.implicitWidth
                            implicitHeight: searchLabel.implicitHeight
                            Label {
                                id: searchLabel
                                anchors.centerIn: parent
                                visible: !vm.isSearching
                                text: "Suchen"
                                font.weight: Font.DemiBold
                                color: pal.buttonText
                            }
                            BusyIndicator {
                                objectName: "searchProgress"
                                anchors.centerIn: parent
                                visible: vm.isSearching
                                running: visible
                                width: 18
                                height: 18
                            }
                        }
                    }
                }

                // Negative row
                RowLayout {
                    id: negativeRow
                    objectName: "negativeRow"
                    Layout.fillWidth: true
                    spacing: Theme.spaceM
                    visible: vm.showNegativePrompt
                    // Moves in from above and fades in.
                    onVisibleChanged: if (visible) appear.restart()
                    ParallelAnimation {
                        id: appear
                        NumberAnimation { target: negativeRow; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.InOutQuad }
                        NumberAnimation { target: negativeRow; property: "Layout.topMargin"; from: -12; to: 0; duration: 200; easing.type: Easing.InOutQuad }
                    }
                    SymbolIcon { name: "minus.circle.fill"; size: 16 }
                    TextField {
                        objectName: "negativeField"
                        Layout.fillWidth: true
                        placeholderText: "Ausschließen (z. B. 'Menschen', 'Boote', 'Text')..."
                        font.pixelSize: Theme.emphasisSize
                        text: vm.negativeQuery
                        onTextEdited: vm.negativeQuery = text
                        onAccepted: vm.performSearch()
                    }
                    RowLayout {
                        spacing: Theme.spaceXS
                        Label { text: "Stärke:"; font.pixelSize: Theme.captionSize; color: screen.secondaryColor }
                        Slider {
                            objectName: "weightSlider"
                            Layout.preferredWidth: 70
                            from: 0.2
                            to: 1.0
                            stepSize: 0.1
                            snapMode: Slider.SnapAlways
                            value: vm.negativeWeight
                            onMoved: vm.negativeWeight = value
                        }
                        Label {
                            objectName: "weightText"
                            Layout.preferredWidth: 30
                            text: vm.weightText
                            font.pixelSize: Theme.captionSize
                            font.family: "monospace"
                            color: screen.secondaryColor
                        }
                    }
                    ToolButton {
                        objectName: "closeNegativeButton"
                        flat: true
                        icon.source: "qrc:/Orvalis/icons/xmark-circle.svg"
                        icon.color: "transparent"
                        onClicked: vm.closeNegativePrompt()
                    }
                }

                // Settings row
                Flow {
                    Layout.fillWidth: true
                    spacing: Theme.spaceXL
                    RowLayout {
                        height: 32
                        spacing: Theme.spaceS
                        Label { text: "Schwellenwert:"; font.pixelSize: Theme.smallSize; color: screen.secondaryColor }
                        Slider {
                            objectName: "thresholdSlider"
                            Layout.preferredWidth: 120
                            from: 0.05
                            to: 0.8
                            stepSize: 0.05
                            snapMode: Slider.SnapAlways
                            value: vm.similarityThreshold
                            onMoved: vm.similarityThreshold = value
                        }
                        Label {
                            objectName: "thresholdText"
                            Layout.preferredWidth: 32
                            text: vm.thresholdText
                            font.pixelSize: Theme.smallSize
                            font.family: "monospace"
                            color: screen.secondaryColor
                        }
                    }
                    RowLayout {
                        height: 32
                        spacing: Theme.spaceS
                        Label { text: "Max. Ergebnisse:"; font.pixelSize: Theme.smallSize; color: screen.secondaryColor }
                        ComboBox {
                            objectName: "limitPicker"
                            Layout.preferredWidth: 80
                            readonly property var limits: [50, 100, 200, 500]
                            model: ["50", "100", "200", "500"]
                            currentIndex: limits.indexOf(vm.searchLimit)
                            onActivated: index => vm.searchLimit = limits[index]
                        }
                    }
                    Button {
                        objectName: "negativeToggle"
                        height: 32
                        font.pixelSize: Theme.smallSize
                        icon.source: "qrc:/Orvalis/icons/minus-circle.svg"
                        icon.color: "transparent"
                        icon.width: 14
                        icon.height: 14
                        text: vm.showNegativePrompt ? "Negativfilter verbergen" : "Ausschließen (-)"
                        onClicked: vm.toggleNegativePrompt()
                    }
                    Button {
                        objectName: "imageSearchButton"
                        height: 32
                        font.pixelSize: Theme.smallSize
                        icon.source: "qrc:/Orvalis/icons/photo-badge-magnifyingglass.svg"
                        icon.color: "transparent"
                        icon.width: 14
                        icon.height: 14
                        text: "Suche nach Bild..."
                        onClicked: vm.openImageSearch()
                    }
                }

                // Filter bar
                Flow {
                    objectName: "filterBar"
                    Layout.fillWidth: true
                    spacing: Theme.spaceM
                    FilterToggle {
                        objectName: "favoritesToggle"
                        symbol: "heart.fill"
                        onColor: "hotpink"
                        offColor: screen.secondaryColor
                        text: "Favoriten"
                        checked: vm.filterOnlyFavorites
                        onToggled: vm.filterOnlyFavorites = checked
                    }
                    FilterToggle {
                        objectName: "untaggedToggle"
                        symbol: "tag.slash"
                        onColor: "orange"
                        offColor: screen.secondaryColor
                        text: vm.untaggedToggleText
                        checked: vm.filterOnlyUntagged
                        onToggled: vm.filterOnlyUntagged = checked
                    }
                    Button {
                        objectName: "tagUntaggedButton"
                        visible: vm.untaggedResultsCount > 0
                        highlighted: true
                        font.pixelSize: Theme.smallSize
                        icon.source: "qrc:/Orvalis/icons/tag-fill.svg"
                        icon.color: "transparent"
                        icon.width: 12
                        icon.height: 12
                        text: vm.untaggedButtonText
                        onClicked: vm.results.tagUntaggedResults()
                    }
                    ComboBox {
                        objectName: "ratingPicker"
                        width: 130
                        font.pixelSize: Theme.smallSize
                        readonly property var ratings: [0, 3, 4, 5]
                        model: ["Alle Bewertungen", "\u2B50 3+ Sterne", "\u2B50 4+ Sterne", "\u2B50 5 Sterne"]
                        currentIndex: Math.max(0, ratings.indexOf(vm.filterMinRating))
                        onActivated: index => vm.filterMinRating = ratings[index]
                    }
                    ComboBox {
                        objectName: "orientationPicker"
                        width: 120
                        font.pixelSize: Theme.smallSize
                        model: vm.orientationLabels
                        currentIndex: vm.filterOrientation
                        onActivated: index => vm.filterOrientation = index
                    }
                    Button {
                        objectName: "resetFiltersButton"
                        visible: vm.isFilterActive
                        flat: true
                        font.pixelSize: Theme.smallSize
                        palette.buttonText: screen.accent
                        text: "Filter zurücksetzen"
                        onClicked: vm.resetFilters()
                    }
                    RowLayout {
                        visible: vm.resultCount > 0
                        spacing: Theme.spaceM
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
                            onClicked: vm.showInMainWindow()
                        }
                        Label {
                            objectName: "countText"
                            text: vm.countText
                            font.pixelSize: Theme.smallSize
                            color: screen.secondaryColor
                        }
                    }
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)
        }

        // Why the hits below were found without the model.
        RowLayout {
            objectName: "modelNotice"
            visible: vm.modelNotice !== ""
            spacing: Theme.spaceS
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
            Layout.topMargin: Theme.spaceM
            TintedSymbolIcon {
                symbol: "exclamationmark.triangle.fill"
                color: "orange"
                size: 14
                Layout.alignment: Qt.AlignTop
            }
            Label {
                objectName: "modelNoticeText"
                text: vm.modelNotice
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.smallSize
                Layout.fillWidth: true
                Layout.preferredWidth: 1
            }
        }

        // Content area
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            SearchResultGrid {
                anchors.fill: parent
                results: vm.results
                rowSpacing: 16
                showsScores: vm.showsScores
                suggestedTag: vm.suggestedTag
            }

            EmptyStateView {
                objectName: "noHitsView"
                anchors.fill: parent
                visible: vm.content === "empty"
                symbol: "magnifyingglass"
                title: vm.emptyTitle
                description: vm.emptyDescription
            }

            EmptyStateView {
                objectName: "introView"
                anchors.fill: parent
                visible: vm.content === "intro"
                symbol: "sparkles.rectangle.stack"
                title: "Semantische KI-Suche"
                description: vm.introText
            }
        }
    }
}
