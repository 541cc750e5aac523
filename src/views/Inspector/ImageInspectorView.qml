import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The single-image inspector: header with title, file name, favourite and stars; the metadata
// rows; the tag chips; notes, caption and recognised text; the place with its map, editor or
// assign button; and the actions. Its controller saves pending edits when it goes.
ScrollView {
    id: view
    objectName: "imageInspector"

    property var appState: AppState
    readonly property InspectorController controller: vm
    readonly property color secondaryColor: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    contentWidth: availableWidth
    clip: true
    background: Rectangle { color: pal.window }

    SystemPalette { id: pal }

    InspectorController {
        id: vm
        appState: view.appState
    }

    component SectionHeading: Label {
        textFormat: Text.PlainText
        font.pixelSize: Theme.smallSize
        font.weight: Font.DemiBold
        color: view.secondaryColor
    }
    component Caption: Label {
        textFormat: Text.PlainText
        font.pixelSize: Theme.captionSize
        color: view.secondaryColor
    }
    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: pal.mid
        opacity: 0.5
    }
    component SmallField: TextField {
        Layout.fillWidth: true
        font.pixelSize: Theme.smallSize
        selectByMouse: true
    }
    // A text field that grows from minLines to maxLines; Return saves, Shift or Alt with Return
    // starts a new line.
    component GrowingField: TextArea {
        id: area
        property int minLines: 1
        property int maxLines: 3
        signal submitted()
        readonly property real lineHeight: fontMetrics.lineSpacing
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(Math.max(contentHeight, minLines * lineHeight),
                                         maxLines * lineHeight) + topPadding + bottomPadding
        font.pixelSize: Theme.smallSize
        wrapMode: TextEdit.Wrap
        selectByMouse: true
        clip: true
        background: Rectangle {
            color: pal.base
            border.color: area.activeFocus ? pal.highlight : pal.mid
            radius: 3
        }
        FontMetrics { id: fontMetrics; font: area.font }
        Keys.onReturnPressed: (event) => {
            if (event.modifiers & (Qt.ShiftModifier | Qt.AltModifier))
                event.accepted = false
            else
                area.submitted()
        }
        Keys.onEnterPressed: (event) => area.submitted()
    }

    ColumnLayout {
        id: column
        width: view.availableWidth
        spacing: Theme.spaceXL

        // Gives the icon files of the buttons; takes no place.

        // 1. Header
        ColumnLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.spaceXL
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
            spacing: Theme.spaceXS

            Caption { text: "Titel:"; font.pixelSize: Theme.captionSize }
            TextField {
                objectName: "titleField"
                Layout.fillWidth: true
                placeholderText: "Titel eingeben..."
                font.pixelSize: Theme.emphasisSize
                font.weight: Font.DemiBold
                selectByMouse: true
                text: vm.editableTitle
                onTextEdited: vm.editableTitle = text
                onAccepted: vm.saveChanges()
            }
            TextEdit {
                objectName: "fileName"
                Layout.fillWidth: true
                text: vm.filename
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                font.pixelSize: Theme.captionSize
                color: view.secondaryColor
                selectionColor: pal.highlight
                selectedTextColor: pal.highlightedText
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: Theme.spaceXS
                spacing: Theme.spaceL
                Button {
                    objectName: "favoriteButton"
                    implicitHeight: 24
                    leftPadding: Theme.spaceM
                    rightPadding: Theme.spaceM
                    onClicked: vm.toggleFavorite()
                    contentItem: RowLayout {
                        spacing: Theme.spaceXS
                        SymbolIcon { name: vm.isFavorite ? "heart.fill" : "heart"; size: 12 }
                        Label {
                            text: vm.isFavorite ? "Favorit" : "Zu Favoriten"
                            font.pixelSize: Theme.captionSize
                            color: pal.buttonText
                        }
                    }
                }
                Item { Layout.fillWidth: true }
                Row {
                    spacing: Theme.spaceXXS
                    Repeater {
                        model: 5
                        SymbolIcon {
                            required property int index
                            objectName: "ratingStar" + (index + 1)
                            readonly property bool filled: vm.rating >= index + 1
                            name: filled ? "star.fill" : "star"
                            opacity: filled ? 1 : 0.35
                            size: 13
                            TapHandler { onTapped: vm.tapStar(index + 1) }
                        }
                    }
                }
            }
        }
        Divider {}

        // 2. Metadata
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
            spacing: Theme.spaceM

            SectionHeading { text: "Metadaten" }
            DetailRow { Layout.fillWidth: true; objectName: "dimensionsRow"; label: "Abmessungen"; value: vm.dimensionsText }
            DetailRow { Layout.fillWidth: true; objectName: "formatRow"; label: "Format"; value: vm.orientationText }
            DetailRow { Layout.fillWidth: true; objectName: "colorRow"; label: "Farbe"; value: vm.colorText }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceXXS
                Caption { text: "Aufnahmedatum:"; font.pixelSize: Theme.smallSize }
                SmallField {
                    objectName: "dateField"
                    placeholderText: "JJJJ-MM-TT HH:MM:SS"
                    text: vm.editableDate
                    onTextEdited: vm.editableDate = text
                    onAccepted: vm.saveChanges()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceXXS
                Caption { text: "Fotograf / Urheber:"; font.pixelSize: Theme.smallSize }
                SmallField {
                    objectName: "photographerField"
                    placeholderText: "Fotograf eingeben..."
                    text: vm.editablePhotographer
                    onTextEdited: vm.editablePhotographer = text
                    onAccepted: vm.saveChanges()
                }
            }
        }
        Divider {}

        // 3. Tags
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
            spacing: Theme.spaceM

            SectionHeading { text: "Schlagwörter" }
            FlowLayout {
                objectName: "tagChips"
                Layout.fillWidth: true
                Layout.preferredHeight: implicitHeight
                visible: vm.tagList.length > 0
                spacing: Theme.spaceS
                Repeater {
                    model: vm.tagList
                    Rectangle {
                        id: chip
                        required property string modelData
                        objectName: "tagChip_" + modelData
                        implicitWidth: chipRow.implicitWidth + 16
                        implicitHeight: chipRow.implicitHeight + 8
                        radius: height / 2
                        color: Qt.rgba(pal.highlight.r, pal.highlight.g, pal.highlight.b, 0.12)
                        RowLayout {
                            id: chipRow
                            anchors.centerIn: parent
                            spacing: Theme.spaceXS
                            Label {
                                text: chip.modelData
                                textFormat: Text.PlainText
                                font.pixelSize: Theme.smallSize
                            }
                            AbstractButton {
                                objectName: "removeTag_" + chip.modelData
                                implicitWidth: 11
                                implicitHeight: 11
                                contentItem: SymbolIcon { name: "xmark"; size: 9 }
                                onClicked: vm.removeTag(chip.modelData)
                            }
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                SmallField {
                    objectName: "newTagField"
                    placeholderText: "Neues Schlagwort..."
                    text: vm.newTag
                    onTextEdited: vm.newTag = text
                    onAccepted: vm.addTag()
                }
                Button {
                    objectName: "addTagButton"
                    text: "Hinzufügen"
                    font.pixelSize: Theme.smallSize
                    enabled: vm.canAddTag
                    onClicked: vm.addTag()
                }
            }
        }
        Divider {}

        // 4. Notes and caption
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
            spacing: Theme.spaceM

            SectionHeading { text: "Beschreibung & Notizen" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceXXS
                Caption { text: "Notizen / Freitext:" }
                GrowingField {
                    objectName: "descriptionField"
                    minLines: 2
                    maxLines: 4
                    placeholderText: "Notizen zum Bild eingeben..."
                    text: vm.editableDescription
                    onTextChanged: if (text !== vm.editableDescription) vm.editableDescription = text
                    onSubmitted: vm.saveChanges()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceXXS
                Caption { text: "KI-Caption:" }
                GrowingField {
                    objectName: "captionField"
                    minLines: 1
                    maxLines: 3
                    placeholderText: "Bildbeschreibung eingeben..."
                    text: vm.editableCaption
                    onTextChanged: if (text !== vm.editableCaption) vm.editableCaption = text
                    onSubmitted: vm.saveChanges()
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceXXS
                visible: vm.hasOcrText
                Caption { text: "Erkannter Text (OCR):" }
                TextEdit {
                    objectName: "ocrText"
                    Layout.fillWidth: true
                    text: vm.ocrText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: Theme.smallSize
                    color: view.secondaryColor
                    selectionColor: pal.highlight
                    selectedTextColor: pal.highlightedText
                }
            }
        }
        Divider {}

        // 5. Place
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
            spacing: Theme.spaceM

            RowLayout {
                Layout.fillWidth: true
                SectionHeading { text: "Standort (GPS)" }
                Item { Layout.fillWidth: true }
                AbstractButton {
                    objectName: "removeGPSButton"
                    visible: vm.hasValidLocation
                    implicitWidth: removeLabel.implicitWidth
                    implicitHeight: removeLabel.implicitHeight
                    contentItem: Label {
                        id: removeLabel
                        text: "Entfernen"
                        font.pixelSize: Theme.captionSize
                        color: "#FF3B30"
                    }
                    onClicked: vm.removeGPS()
                }
            }

            // A. The map with the item's marker, the place name and the coordinates.
            ColumnLayout {
                objectName: "placeWithMap"
                Layout.fillWidth: true
                visible: vm.hasValidLocation
                spacing: Theme.spaceM

                Item {
                    Layout.fillWidth: true
                    implicitHeight: 120
                    // Made only while there is a place to show.
                    Loader {
                        objectName: "inspectorMapLoader"
                        anchors.fill: parent
                        active: vm.hasValidLocation
                        sourceComponent: Component {
                            OfflineMap {
                                id: map
                                objectName: "inspectorMap"
                                clip: true
                                function showItem() {
                                    if (vm.hasValidLocation)
                                        setCamera(vm.latitude, vm.longitude, 3000)
                                }
                                Component.onCompleted: showItem()
                                Connections {
                                    target: vm
                                    function onImageChanged() { map.showItem() }
                                }
                                MapAnnotation {
                                    objectName: "inspectorMarker"
                                    latitude: vm.latitude
                                    longitude: vm.longitude
                                    anchorPoint: Qt.point(0.5, 1)
                                    width: markerColumn.implicitWidth
                                    height: markerColumn.implicitHeight
                                    Column {
                                        id: markerColumn
                                        spacing: 1
                                        Label {
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            text: vm.displayTitle
                                            textFormat: Text.PlainText
                                            font.pixelSize: Theme.captionSize
                                            font.weight: Font.DemiBold
                                            color: "#202124"
                                            background: Rectangle { color: "#F2FFFFFF"; radius: 3 }
                                            leftPadding: Theme.spaceXXS
                                            rightPadding: Theme.spaceXXS
                                            width: Math.min(implicitWidth, map.width - 8)
                                            elide: Text.ElideRight
                                        }
                                        Rectangle {
                                            anchors.horizontalCenter: parent.horizontalCenter
                                            width: 12
                                            height: 12
                                            radius: 6
                                            color: "#FF3B30"
                                            border.color: "white"
                                            border.width: 2
                                        }
                                    }
                                }
                            }
                        }
                    }
                    // Rounds the map's corners into the window colour.
                    RoundedCornerMask {
                        anchors.fill: parent
                        radius: 8
                        color: pal.window
                    }
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spaceXXS
                    Caption { text: "Ort / Region:" }
                    SmallField {
                        objectName: "placeNameField"
                        placeholderText: "Ortsname..."
                        text: vm.editableLocationName
                        onTextEdited: vm.editableLocationName = text
                        onAccepted: vm.saveChanges()
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spaceM
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Caption { text: "Breitengrad (Lat):"; font.pixelSize: Theme.captionSize }
                        SmallField {
                            objectName: "latitudeField"
                            placeholderText: "Latitude"
                            font.pixelSize: Theme.captionSize
                            text: vm.editableLatitude
                            onTextEdited: vm.editableLatitude = text
                        }
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 1
                        Caption { text: "Längengrad (Lon):"; font.pixelSize: Theme.captionSize }
                        SmallField {
                            objectName: "longitudeField"
                            placeholderText: "Longitude"
                            font.pixelSize: Theme.captionSize
                            text: vm.editableLongitude
                            onTextEdited: vm.editableLongitude = text
                        }
                    }
                }
            }

            // B. The coordinate editor.
            Rectangle {
                objectName: "gpsEditor"
                Layout.fillWidth: true
                visible: !vm.hasValidLocation && vm.isEditingGPS
                implicitHeight: editor.implicitHeight + 16
                radius: 8
                color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.08)
                ColumnLayout {
                    id: editor
                    anchors.fill: parent
                    anchors.margins: Theme.spaceM
                    spacing: Theme.spaceS
                    Caption { text: "Koordinaten eingeben:" }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spaceM
                        SmallField {
                            objectName: "editorLatitudeField"
                            placeholderText: "Breitengrad z.B. 52.5200"
                            text: vm.editableLatitude
                            onTextEdited: vm.editableLatitude = text
                        }
                        SmallField {
                            objectName: "editorLongitudeField"
                            placeholderText: "Längengrad z.B. 13.4050"
                            text: vm.editableLongitude
                            onTextEdited: vm.editableLongitude = text
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        SmallField {
                            objectName: "editorPlaceNameField"
                            placeholderText: "Ortsname (z.B. Berlin, Liège)"
                            text: vm.editableLocationName
                            onTextEdited: vm.editableLocationName = text
                        }
                        Button {
                            objectName: "searchPlaceButton"
                            text: "GPS suchen"
                            font.pixelSize: Theme.smallSize
                            icon.source: Symbols.urlOf("magnifyingglass")
                            icon.width: 12
                            icon.height: 12
                            enabled: vm.canSearchPlace
                            onClicked: vm.searchPlace()
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Button {
                            objectName: "cancelGPSButton"
                            text: "Abbrechen"
                            font.pixelSize: Theme.smallSize
                            onClicked: vm.isEditingGPS = false
                        }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "saveGPSButton"
                            text: "Koordinaten speichern"
                            font.pixelSize: Theme.smallSize
                            highlighted: true
                            onClicked: vm.saveGPS()
                        }
                    }
                }
            }

            // C. The assign button.
            Button {
                objectName: "assignGPSButton"
                Layout.fillWidth: true
                visible: !vm.hasValidLocation && !vm.isEditingGPS
                text: "GPS-Koordinaten zuweisen"
                font.pixelSize: Theme.smallSize
                icon.source: Symbols.urlOf("mappin.and.ellipse")
                icon.width: 14
                icon.height: 14
                onClicked: vm.isEditingGPS = true
            }
        }
        Divider {}

        // 6. Actions
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
            Layout.bottomMargin: Theme.spaceXL
            spacing: Theme.spaceM

            Button {
                objectName: "saveChangesButton"
                Layout.fillWidth: true
                text: "Änderungen speichern"
                highlighted: true
                icon.source: Symbols.urlOf("checkmark.circle")
                onClicked: vm.saveChanges()
            }
            Button {
                objectName: "openViewerButton"
                Layout.fillWidth: true
                text: "Vollbild-Viewer öffnen"
                icon.source: Symbols.urlOf("arrow.up.left.and.arrow.down.right")
                onClicked: vm.openViewer()
            }
            Button {
                objectName: "findSimilarButton"
                Layout.fillWidth: true
                text: "Ähnliche Bilder finden"
                icon.source: Symbols.urlOf("sparkles")
                onClicked: vm.findSimilarImages()
            }
        }
    }
}
