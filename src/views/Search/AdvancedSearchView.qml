import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The screen of "Erweiterte Suche": five sections of criteria, then reset, save as smart album
// and apply.
Item {
    id: screen
    objectName: "advancedSearchScreen"

    property var appState: AppState
    readonly property AdvancedSearchViewModel viewModel: vm

    AdvancedSearchViewModel {
        id: vm
        appState: screen.appState
    }
    Component.onCompleted: vm.load()

    component SectionBox: GroupBox {
        Layout.fillWidth: true
        default property alias rows: grid.data
        GridLayout {
            id: grid
            anchors.fill: parent
            columns: 2
            columnSpacing: Theme.spaceL
            rowSpacing: Theme.spaceM
        }
    }
    component RowLabel: Label {
        Layout.alignment: Qt.AlignVCenter
        Layout.minimumWidth: 150
    }

    ScrollView {
        id: scroller
        anchors.fill: parent
        contentWidth: availableWidth

        ColumnLayout {
            width: scroller.availableWidth - 32
            x: 16
            spacing: Theme.spaceL

            Item { implicitHeight: 4 }

            SectionBox {
                title: "Text & Attribute"
                TextField {
                    objectName: "queryField"
                    Layout.columnSpan: 2
                    Layout.fillWidth: true
                    placeholderText: "Volltextsuche (Titel, Dateiname, OCR, Beschreibung)..."
                    text: vm.query
                    onTextEdited: vm.query = text
                }
                RowLabel { text: "Schlagwort:" }
                ComboBox {
                    objectName: "tagPicker"
                    Layout.fillWidth: true
                    model: screen.viewModel.tagLabels
                    currentIndex: screen.viewModel.tagIndex
                    onActivated: index => screen.viewModel.tagIndex = index
                }
                RowLabel { text: "Fotograf / Urheber:"; visible: photographerPicker.visible }
                ComboBox {
                    id: photographerPicker
                    objectName: "photographerPicker"
                    visible: screen.viewModel.photographerLabels.length > 1
                    Layout.fillWidth: true
                    model: screen.viewModel.photographerLabels
                    currentIndex: screen.viewModel.photographerIndex
                    onActivated: index => screen.viewModel.photographerIndex = index
                }
                RowLabel { text: "Ort / Region:"; visible: locationPicker.visible }
                ComboBox {
                    id: locationPicker
                    objectName: "locationPicker"
                    visible: screen.viewModel.locationLabels.length > 1
                    Layout.fillWidth: true
                    model: screen.viewModel.locationLabels
                    currentIndex: screen.viewModel.locationIndex
                    onActivated: index => screen.viewModel.locationIndex = index
                }
            }

            SectionBox {
                title: "Qualität & Bewertung"
                CheckBox {
                    objectName: "favoritesToggle"
                    Layout.columnSpan: 2
                    text: "Nur Favoriten (❤️)"
                    checked: vm.onlyFavorites
                    onToggled: vm.onlyFavorites = checked
                }
                RowLabel { text: "Mindestbewertung:" }
                ComboBox {
                    objectName: "ratingPicker"
                    Layout.fillWidth: true
                    model: screen.viewModel.ratingLabels
                    currentIndex: screen.viewModel.ratingIndex
                    onActivated: index => screen.viewModel.ratingIndex = index
                }
            }

            SectionBox {
                title: "Aufnahmedatum"
                CheckBox {
                    objectName: "dateToggle"
                    Layout.columnSpan: 2
                    text: "Nach Aufnahmedatum filtern"
                    checked: vm.enableDateFilter
                    onToggled: vm.enableDateFilter = checked
                }
                RowLabel { text: "Von:"; visible: vm.enableDateFilter }
                DateField {
                    objectName: "startDateField"
                    visible: vm.enableDateFilter
                    Layout.alignment: Qt.AlignLeft
                    dateText: vm.startDateText
                    onPicked: text => vm.startDateText = text
                }
                RowLabel { text: "Bis:"; visible: vm.enableDateFilter }
                DateField {
                    objectName: "endDateField"
                    visible: vm.enableDateFilter
                    Layout.alignment: Qt.AlignLeft
                    dateText: vm.endDateText
                    onPicked: text => vm.endDateText = text
                }
            }

            SectionBox {
                title: "Format, Farbe & Auflösung"
                RowLabel { text: "Bildformat:" }
                ComboBox {
                    objectName: "orientationPicker"
                    Layout.fillWidth: true
                    model: screen.viewModel.orientationLabels
                    currentIndex: screen.viewModel.orientationIndex
                    onActivated: index => screen.viewModel.orientationIndex = index
                }
                RowLabel { text: "Farbe / Schwarz-Weiß:" }
                ComboBox {
                    objectName: "colorPicker"
                    Layout.fillWidth: true
                    model: screen.viewModel.colorLabels
                    currentIndex: screen.viewModel.colorIndex
                    onActivated: index => screen.viewModel.colorIndex = index
                }
                RowLabel { text: "Mindestauflösung:" }
                ComboBox {
                    objectName: "megapixelPicker"
                    Layout.fillWidth: true
                    model: screen.viewModel.megapixelLabels
                    currentIndex: screen.viewModel.megapixelIndex
                    onActivated: index => screen.viewModel.megapixelIndex = index
                }
            }

            SectionBox {
                title: "Kriterien"
                CheckBox {
                    objectName: "geolocatedToggle"
                    Layout.columnSpan: 2
                    text: "Nur Bilder mit Geodaten / Koordinaten (GPS)"
                    checked: vm.onlyGeolocated
                    onToggled: vm.onlyGeolocated = checked
                }
                CheckBox {
                    objectName: "untaggedToggle"
                    Layout.columnSpan: 2
                    text: "Nur Bilder ohne Schlagwörter (ungetagged)"
                    checked: vm.onlyUntagged
                    onToggled: vm.onlyUntagged = checked
                }
            }

            // One row when the three buttons fit, else stacked at full width.
            GridLayout {
                id: actions
                readonly property bool inOneRow: parent.width >= resetButton.implicitWidth
                    + saveButton.implicitWidth + applyButton.implicitWidth + 3 * columnSpacing
                Layout.fillWidth: true
                Layout.topMargin: Theme.spaceM
                columns: inOneRow ? 4 : 1
                columnSpacing: Theme.spaceL
                rowSpacing: Theme.spaceM
                Button {
                    id: resetButton
                    objectName: "resetButton"
                    Layout.fillWidth: !actions.inOneRow
                    text: "Filter zurücksetzen"
                    flat: true
                    onClicked: vm.resetFilter()
                }
                Item { Layout.fillWidth: true; visible: actions.inOneRow }
                Button {
                    id: saveButton
                    objectName: "saveSmartAlbumButton"
                    Layout.fillWidth: !actions.inOneRow
                    text: "Als Smart Album sichern..."
                    icon.source: "qrc:/Orvalis/icons/sparkles-rectangle-stack.svg"
                    ToolTip.visible: hovered
                    ToolTip.text: "Speichert diesen Suchfilter als dynamisches Intelligentes Album in deinen Sammlungen"
                    onClicked: vm.startSaveSmartAlbum()
                }
                Button {
                    id: applyButton
                    objectName: "applyButton"
                    Layout.fillWidth: !actions.inOneRow
                    text: "Filter anwenden"
                    icon.source: "qrc:/Orvalis/icons/magnifyingglass.svg"
                    highlighted: true
                    onClicked: vm.applyFilter()
                }
            }
            Item { implicitHeight: 8 }
        }
    }

    FlagSheet {
        objectName: "saveSmartAlbumSheet"
        shown: vm.showSaveSmartAlbumSheet
        onDismissed: vm.cancelSaveSmartAlbum()
        content: Component {
            Pane {
                objectName: "saveSmartAlbumForm"
                padding: Theme.spaceXL
                implicitWidth: 400
                ColumnLayout {
                    anchors.fill: parent
                    spacing: Theme.spaceXL
                    RowLayout {
                        spacing: Theme.spaceM
                        SymbolIcon { name: "sparkles.rectangle.stack"; size: 20 }
                        Label {
                            text: "Als Intelligentes Album sichern"
                            font.bold: true
                            font.pointSize: Qt.application.font.pointSize + 2
                        }
                    }
                    RowLayout {
                        visible: vm.collectionNames.length > 0
                        Layout.fillWidth: true
                        Label { text: "In Sammlung:" }
                        ComboBox {
                            objectName: "saveCollectionPicker"
                            Layout.fillWidth: true
                            model: screen.viewModel.collectionNames
                            currentIndex: screen.viewModel.smartAlbumCollectionIndex
                            onActivated: index => screen.viewModel.smartAlbumCollectionIndex = index
                        }
                    }
                    TextField {
                        objectName: "smartAlbumNameField"
                        Layout.fillWidth: true
                        placeholderText: "Name des intelligenten Albums"
                        text: vm.smartAlbumName
                        onTextEdited: vm.smartAlbumName = text
                        onAccepted: vm.saveAsSmartAlbum()
                        Component.onCompleted: forceActiveFocus()
                    }
                    Label {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        text: "Dieses Album aktualisiert sich automatisch basierend auf den aktuell definierten Such- und Filterkriterien."
                        font.pointSize: Qt.application.font.pointSize - 1
                        opacity: 0.6
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "saveSmartAlbumCancel"
                            text: "Abbrechen"
                            onClicked: vm.cancelSaveSmartAlbum()
                        }
                        Button {
                            objectName: "saveSmartAlbumConfirm"
                            text: "Speichern"
                            highlighted: true
                            enabled: vm.canSaveSmartAlbum
                            onClicked: vm.saveAsSmartAlbum()
                        }
                    }
                }
            }
        }
    }
}
