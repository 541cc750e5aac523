import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The screen of "Karte & Orte": the library's geotagged items as cluster markers on the offline
// map, the toolbar with the place search, the count, the geotagging switch, "Orte erkennen" and
// "Alle in Galerie", the top places, the feedback chips, the manual geotagging banner and pin,
// and the panel of the selected cluster. Built anew at each visit of the section.
Item {
    id: screen
    objectName: "mapScreen"

    property var appState: AppState
    readonly property MapClusterViewModel viewModel: vm

    SystemPalette { id: pal }
    readonly property color accent: pal.highlight
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)
    readonly property color material: Qt.rgba(pal.window.r, pal.window.g, pal.window.b, 0.86)

    MapClusterViewModel {
        id: vm
        appState: screen.appState
    }
    Component.onCompleted: vm.load()

    Connections {
        target: vm
        function onCameraRequested(latitude, longitude, latitudeSpan, longitudeSpan, milliseconds) {
            map.setRegion(latitude, longitude, latitudeSpan, longitudeSpan, milliseconds)
        }
    }

    // 1. The map
    OfflineMap {
        id: map
        objectName: "clusterMap"
        anchors.fill: parent
        clip: true

        function reportRegion() {
            vm.setMapView(latitude, longitude, zoomLevel, width, height)
        }
        onCameraChanged: reportRegion()
        onWidthChanged: reportRegion()
        onHeightChanged: reportRegion()
        onClicked: (point, coordinate) => {
            if (coordinate !== undefined)
                vm.mapClicked(coordinate.latitude, coordinate.longitude)
        }

        Repeater {
            model: vm.markers
            MapAnnotation {
                id: annotation
                objectName: "clusterAnnotation"
                latitude: model.latitude
                longitude: model.longitude
                width: clusterMarker.implicitWidth
                height: clusterMarker.implicitHeight
                // The selected marker on top, then the larger clusters.
                z: 1 + model.stackOrder
                keepClear: clusterMarker.drawnParts
                ClusterMarker {
                    id: clusterMarker
                    anchors.fill: parent
                    thumbnailSource: model.thumbnailSource
                    count: model.count
                    label: model.label
                    labelPlacement: model.labelPlacement
                    isSelected: model.isSelected
                    onTapped: vm.selectCluster(model.clusterId)
                }
            }
        }

        // The pin placed by hand
        MapAnnotation {
            objectName: "droppedPin"
            visible: vm.hasDroppedCoordinate
            latitude: vm.droppedLatitude
            longitude: vm.droppedLongitude
            width: pinColumn.implicitWidth
            height: pinColumn.implicitHeight
            z: 2 + vm.markers.count
            Column {
                id: pinColumn
                spacing: Theme.spaceXXS
                SymbolIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "mappin.circle.fill"
                    size: 30
                }
                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: pinText.implicitWidth + 12
                    height: pinText.implicitHeight + 4
                    radius: height / 2
                    color: Qt.rgba(pal.window.r, pal.window.g, pal.window.b, 0.95)
                    Text {
                        id: pinText
                        objectName: "pinCaption"
                        anchors.centerIn: parent
                        text: vm.pinCaption
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.captionSize
                        font.bold: true
                        color: pal.windowText
                    }
                }
            }
        }

        MapScaleBarView {
            map: map
            anchors.left: parent.left
            anchors.bottom: parent.bottom
            anchors.margins: Theme.spaceM
            visible: !vm.hasSelectedCluster
        }
    }

    // 2. The overlay
    ColumnLayout {
        objectName: "mapOverlay"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        spacing: Theme.spaceM

        // The toolbar: what does not fit beside the search box goes into the "…" menu, from
        // the right end first.
        RowLayout {
            id: toolbar
            objectName: "mapToolbar"
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
            Layout.topMargin: Theme.spaceL
            spacing: Theme.spaceM

            OverflowFit {
                id: fit
                // From the screen's width, which no layout sets: a layout does not place a child
                // that its own pass makes visible.
                available: screen.width - 2 * Theme.spaceXL - searchBox.Layout.minimumWidth - toolbar.spacing
                spacing: toolbar.spacing
                overflowWidth: overflowButton.implicitWidth
                candidates: [
                    { name: "count", width: countChip.implicitWidth },
                    { name: "geotagging", width: geotaggingSwitch.implicitWidth },
                    { name: "geocode", width: geocodeButton.implicitWidth },
                    { name: "allInGallery", width: allInGalleryButton.implicitWidth },
                ]
            }

            TextMetrics {
                id: searchHint
                font: searchField.font
                text: searchField.placeholderText
            }
            Rectangle {
                id: searchBox
                objectName: "searchBox"
                Layout.fillWidth: true
                // Room for the placeholder on two lines before any button stands beside the box;
                // the whole row, less the menu button, where even that is more.
                Layout.minimumWidth: Math.min(screen.width - 2 * Theme.spaceXL - overflowButton.implicitWidth - toolbar.spacing,
                                              searchRow.implicitWidth - searchField.implicitWidth + searchField.leftPadding
                                              + searchField.rightPadding + Math.ceil(searchHint.advanceWidth * 0.55)
                                              + 2 * Theme.spaceL)
                implicitHeight: searchRow.implicitHeight + 16
                radius: 10
                color: screen.material
                RowLayout {
                    id: searchRow
                    anchors.fill: parent
                    anchors.leftMargin: Theme.spaceL
                    anchors.rightMargin: Theme.spaceL
                    spacing: Theme.spaceM
                    SymbolIcon { name: "magnifyingglass"; size: 14; opacity: 0.6 }
                    TextField {
                        id: searchField
                        objectName: "placeSearchField"
                        Layout.fillWidth: true
                        placeholderText: "Ort oder Region suchen (z. B. Paris, Liège, Eupen, Aachen)..."
                        font.pixelSize: Theme.emphasisSize
                        background: null
                        text: vm.searchText
                        onTextEdited: vm.searchText = text
                        onAccepted: vm.performLocationSearch()
                    }
                    ToolButton {
                        objectName: "clearSearchButton"
                        visible: vm.searchText !== ""
                        padding: Theme.spaceXXS
                        contentItem: SymbolIcon { name: "xmark.circle.fill"; size: 14 }
                        onClicked: vm.clearSearch()
                    }
                    BusyIndicator {
                        visible: vm.isSearching
                        running: visible
                        Layout.preferredWidth: 16
                        Layout.preferredHeight: 16
                    }
                    Button {
                        objectName: "searchButton"
                        visible: !vm.isSearching
                        text: "Suchen"
                        enabled: vm.canSearch
                        onClicked: vm.performLocationSearch()
                    }
                }
            }
            Rectangle {
                id: countChip
                objectName: "countChip"
                visible: fit.shows("count")
                implicitWidth: countRow.implicitWidth + 24
                implicitHeight: countRow.implicitHeight + 16
                radius: height / 2
                color: screen.material
                RowLayout {
                    id: countRow
                    anchors.centerIn: parent
                    spacing: Theme.spaceS
                    SymbolIcon { name: "photo.stack"; size: 14 }
                    Label {
                        objectName: "countText"
                        text: vm.geolocatedCount + " Bilder"
                        font.pixelSize: Theme.bodySize
                        font.weight: Font.DemiBold
                    }
                }
            }
            Button {
                id: geotaggingSwitch
                objectName: "geotaggingSwitch"
                visible: fit.shows("geotagging")
                highlighted: vm.isManualGeotaggingMode
                onClicked: vm.toggleManualGeotaggingMode()
                contentItem: RowLayout {
                    spacing: Theme.spaceS
                    SymbolIcon {
                        name: vm.isManualGeotaggingMode ? "mappin.circle.fill" : "mappin.and.ellipse"
                        size: 14
                    }
                    Label {
                        text: vm.isManualGeotaggingMode ? "Geotagging aktiv" : "Manuelles Geotagging"
                        color: pal.buttonText
                    }
                }
            }
            Button {
                id: geocodeButton
                objectName: "geocodeButton"
                visible: fit.shows("geocode")
                enabled: !vm.isGeocoding
                onClicked: vm.startAutomaticGeocoding()
                contentItem: RowLayout {
                    spacing: Theme.spaceS
                    BusyIndicator {
                        visible: vm.isGeocoding
                        running: visible
                        Layout.preferredWidth: 14
                        Layout.preferredHeight: 14
                    }
                    SymbolIcon { visible: !vm.isGeocoding; name: "sparkles"; size: 14 }
                    Label {
                        Layout.maximumWidth: 260
                        elide: Text.ElideRight
                        text: vm.isGeocoding ? (vm.hasGeocodeProgress ? vm.geocodeProgress : "Geocodierung...")
                                             : "Orte erkennen"
                        font.pixelSize: vm.isGeocoding ? 12 : Qt.application.font.pixelSize
                        color: pal.buttonText
                    }
                }
            }
            Button {
                id: allInGalleryButton
                objectName: "allInGalleryButton"
                visible: fit.shows("allInGallery")
                highlighted: true
                onClicked: vm.showAllInGallery()
                contentItem: RowLayout {
                    spacing: Theme.spaceS
                    SymbolIcon { name: "photo.on.rectangle"; size: 14 }
                    Label { text: "Alle in Galerie"; color: pal.buttonText }
                }
            }
            Button {
                id: overflowButton
                objectName: "mapOverflowButton"
                visible: fit.overflowing
                implicitWidth: 40
                text: "…"
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: "Weitere Aktionen"
                onClicked: overflowMenu.popup(overflowButton, overflowButton.width - overflowMenu.width, overflowButton.height)
            }
        }

        GeotaggingBanner {
            objectName: "geotaggingBanner"
            visible: vm.isManualGeotaggingMode
            viewModel: screen.viewModel
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
        }

        // The top places
        ListView {
            objectName: "topPlacesBar"
            visible: vm.topLocations.count > 0
            Layout.fillWidth: true
            implicitHeight: 26
            orientation: ListView.Horizontal
            spacing: Theme.spaceM
            leftMargin: Theme.spaceXL
            rightMargin: Theme.spaceXL
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: vm.topLocations
            delegate: Button {
                required property int index
                required property string label
                objectName: "topPlaceButton"
                height: 24
                padding: Theme.spaceXS
                leftPadding: Theme.spaceM
                rightPadding: Theme.spaceM
                background: Rectangle {
                    radius: height / 2
                    color: screen.material
                    border.color: Qt.rgba(0, 0, 0, 0.12)
                }
                contentItem: RowLayout {
                    spacing: Theme.spaceXS
                    SymbolIcon { name: "mappin"; size: 10 }
                    Label {
                        text: label
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.smallSize
                        font.weight: Font.Medium
                    }
                }
                onClicked: vm.jumpToLocation(index)
            }
        }

        // The feedback chips
        Rectangle {
            objectName: "searchFeedbackChip"
            visible: vm.hasSearchFeedback
            Layout.alignment: Qt.AlignHCenter
            implicitWidth: feedbackRow.implicitWidth + 24
            implicitHeight: feedbackRow.implicitHeight + 8
            radius: height / 2
            color: screen.material
            RowLayout {
                id: feedbackRow
                anchors.centerIn: parent
                SymbolIcon { name: "info.circle.fill"; size: 12 }
                Label {
                    objectName: "searchFeedbackText"
                    text: vm.searchFeedback
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.smallSize
                }
            }
        }
        Rectangle {
            objectName: "geocodeProgressChip"
            visible: vm.hasGeocodeProgress
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: screen.width - 32
            implicitWidth: progressRow.implicitWidth + 24
            implicitHeight: progressRow.implicitHeight + 8
            radius: height / 2
            color: screen.material
            RowLayout {
                id: progressRow
                anchors.centerIn: parent
                width: Math.min(implicitWidth, screen.width - 56)
                spacing: Theme.spaceS
                SymbolIcon { name: "mappin.and.ellipse"; size: 12 }
                Label {
                    Layout.fillWidth: true
                    text: vm.geocodeProgress
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.pixelSize: Theme.smallSize
                    font.weight: Font.Medium
                }
            }
        }
    }

    component OverflowItem: MenuItem {
        height: visible ? implicitHeight : 0
    }

    // The toolbar's collapsed controls, each entry shown while its control is not.
    FittingMenu {
        id: overflowMenu
        objectName: "mapOverflowMenu"

        OverflowItem {
            objectName: "mapOverflow_count"
            visible: !fit.shows("count")
            enabled: false
            text: vm.geolocatedCount + " Bilder"
            icon.source: Symbols.urlOf("photo.stack")
        }
        OverflowItem {
            objectName: "mapOverflow_geotagging"
            visible: !fit.shows("geotagging")
            text: vm.isManualGeotaggingMode ? "Geotagging aktiv" : "Manuelles Geotagging"
            icon.source: Symbols.urlOf(vm.isManualGeotaggingMode ? "mappin.circle.fill" : "mappin.and.ellipse")
            onTriggered: vm.toggleManualGeotaggingMode()
        }
        OverflowItem {
            objectName: "mapOverflow_geocode"
            visible: !fit.shows("geocode")
            enabled: !vm.isGeocoding
            text: vm.isGeocoding ? (vm.hasGeocodeProgress ? vm.geocodeProgress : "Geocodierung...") : "Orte erkennen"
            icon.source: Symbols.urlOf("sparkles")
            onTriggered: vm.startAutomaticGeocoding()
        }
        OverflowItem {
            objectName: "mapOverflow_allInGallery"
            visible: !fit.shows("allInGallery")
            text: "Alle in Galerie"
            icon.source: Symbols.urlOf("photo.on.rectangle")
            onTriggered: vm.showAllInGallery()
        }
    }

    // 3. The panel of the selected cluster
    ClusterDetailPanel {
        objectName: "clusterPanel"
        viewModel: vm
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: Theme.spaceL
        maximumHeight: screen.height - 2 * Theme.spaceL
        visible: vm.hasSelectedCluster
    }

    FlagSheet {
        objectName: "geoSmartAlbumSheet"
        shown: vm.showGeoSmartAlbumSheet
        onDismissed: vm.cancelSmartAlbumSheet()
        content: Component { GeoSmartAlbumSheet { viewModel: screen.viewModel } }
    }
    FlagSheet {
        objectName: "unlocatedPickerSheet"
        shown: vm.showUnlocatedPicker
        onDismissed: vm.showUnlocatedPicker = false
        content: Component { UnlocatedPickerSheet { viewModel: screen.viewModel } }
    }
}
