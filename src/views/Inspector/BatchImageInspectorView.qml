import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The batch editor for two or more selected items: header with count, thumbnail strip and
// feedback line; rating and favourites; tags with the overview of the selection's tags; the
// description; the album (only with manual albums); deletion behind a confirmation.
ScrollView {
    id: view
    objectName: "batchInspector"

    property var appState: AppState
    readonly property BatchEditorController controller: vm
    readonly property color secondaryColor: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)
    readonly property color accent: pal.highlight

    implicitWidth: 320
    contentWidth: availableWidth
    clip: true
    ScrollBar.vertical.policy: ScrollBar.AsNeeded
    background: Rectangle { color: pal.window }

    SystemPalette { id: pal }

    BatchEditorController {
        id: vm
        appState: view.appState
    }

    component SectionHeading: RowLayout {
        property alias text: headingLabel.text
        property alias symbol: headingIcon.name
        spacing: Theme.spaceXS
        SymbolIcon { id: headingIcon; size: 12; opacity: 0.7 }
        Label {
            id: headingLabel
            textFormat: Text.PlainText
            font.pixelSize: Theme.smallSize
            font.weight: Font.DemiBold
            color: view.secondaryColor
        }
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
    component Section: ColumnLayout {
        Layout.fillWidth: true
        Layout.leftMargin: Theme.spaceXL
        Layout.rightMargin: Theme.spaceXL
    }

    ColumnLayout {
        width: view.availableWidth
        spacing: Theme.spaceXL

        // 1. Header
        Section {
            Layout.topMargin: Theme.spaceXL
            spacing: Theme.spaceS

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceM
                SymbolIcon { name: "photo.stack.fill"; size: 22 }
                ColumnLayout {
                    spacing: Theme.spaceXXS
                    Label {
                        text: "Stapelbearbeitung"
                        font.pixelSize: Theme.emphasisSize
                        font.bold: true
                    }
                    Caption {
                        objectName: "batchCountLine"
                        text: vm.countText
                        font.pixelSize: Theme.smallSize
                    }
                }
                Item { Layout.fillWidth: true }
                AbstractButton {
                    objectName: "batchClearSelectionButton"
                    implicitWidth: clearLabel.implicitWidth
                    implicitHeight: clearLabel.implicitHeight
                    contentItem: Caption {
                        id: clearLabel
                        text: "Aufheben"
                        font.pixelSize: Theme.smallSize
                    }
                    onClicked: vm.clearSelection()
                }
            }

            Flickable {
                objectName: "batchThumbnailStrip"
                Layout.fillWidth: true
                visible: strip.count > 0
                implicitHeight: stripRow.implicitHeight + 8
                contentWidth: stripRow.implicitWidth
                contentHeight: implicitHeight
                flickableDirection: Flickable.HorizontalFlick
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Row {
                    id: stripRow
                    y: 4
                    spacing: Theme.spaceS
                    Repeater {
                        id: strip
                        model: vm.stripTiles
                        BatchThumbnailMini {
                            required property var modelData
                            objectName: "batchStripTile_" + modelData.id
                            thumbnailSource: modelData.thumbnailSource
                        }
                    }
                    Rectangle {
                        objectName: "batchExtraTile"
                        visible: vm.extraTileCount > 0
                        width: 44
                        height: 44
                        radius: 6
                        color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.12)
                        Label {
                            objectName: "batchExtraTileText"
                            anchors.centerIn: parent
                            text: "+" + vm.extraTileCount
                            font.pixelSize: Theme.captionSize
                            font.bold: true
                            color: view.secondaryColor
                        }
                    }
                }
            }

            RowLayout {
                objectName: "batchFeedbackLine"
                Layout.fillWidth: true
                spacing: Theme.spaceXS
                // Keeps its room while hidden, so the fields below stay where they were clicked.
                opacity: vm.feedbackMessage.length > 0 ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 200 } }
                // Keeps the last text while fading out.
                property string shownText
                property bool shownError
                Connections {
                    target: vm
                    function onFeedbackChanged() {
                        if (vm.feedbackMessage.length > 0) {
                            feedback.shownText = vm.feedbackMessage
                            feedback.shownError = vm.feedbackIsError
                        }
                    }
                }
                id: feedback
                SymbolIcon {
                    objectName: "batchFeedbackIcon"
                    name: feedback.shownError ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
                    size: 12
                }
                Label {
                    objectName: "batchFeedbackText"
                    Layout.fillWidth: true
                    text: feedback.shownText
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.smallSize
                    color: feedback.shownError ? "#FF3B30" : "#22A04B"
                }
            }
        }
        Divider {}

        // 2. Rating and favourites
        Section {
            spacing: Theme.spaceM
            SectionHeading { text: "Bewertung & Favoriten"; symbol: "star.fill" }
            // The stars go below the favourite buttons when the column is too narrow for both.
            GridLayout {
                id: ratingRow
                objectName: "batchRatingRow"
                Layout.fillWidth: true
                columnSpacing: Theme.spaceM
                rowSpacing: Theme.spaceS
                columns: width >= favoriteButtons.implicitWidth + columnSpacing + ratingButtons.implicitWidth ? 2 : 1
                RowLayout {
                    id: favoriteButtons
                    Layout.fillWidth: true
                    spacing: Theme.spaceM
                    Button {
                        objectName: "batchFavoriteButton"
                        text: "Favoriten"
                        font.pixelSize: Theme.smallSize
                        leftPadding: Theme.spaceS
                        rightPadding: Theme.spaceS
                        icon.source: Symbols.urlOf("heart.fill")
                        icon.color: "transparent"
                        icon.width: 12
                        icon.height: 12
                        onClicked: vm.setFavorite(true)
                    }
                    Button {
                        objectName: "batchUnfavoriteButton"
                        implicitWidth: 26
                        padding: 0
                        icon.source: Symbols.urlOf("heart.slash")
                        icon.color: "transparent"
                        icon.width: 12
                        icon.height: 12
                        onClicked: vm.setFavorite(false)
                    }
                    Item { Layout.fillWidth: true }
                }
                Row {
                    id: ratingButtons
                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                    spacing: Theme.spaceXXS
                    Repeater {
                        model: 5
                        Button {
                            required property int index
                            objectName: "batchRateButton" + (index + 1)
                            text: (index + 1) + "★"
                            font.pixelSize: Theme.captionSize
                            implicitWidth: 28
                            implicitHeight: 22
                            padding: 0
                            onClicked: vm.setRating(index + 1)
                        }
                    }
                }
            }
        }
        Divider {}

        // 3. Tags
        Section {
            spacing: Theme.spaceM
            SectionHeading { text: "Schlagwörter"; symbol: "tag" }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceS
                TextField {
                    objectName: "batchTagInput"
                    Layout.fillWidth: true
                    placeholderText: "Schlagwörter (mit Komma trennen)..."
                    font.pixelSize: Theme.smallSize
                    selectByMouse: true
                    text: vm.newTagInput
                    onTextEdited: vm.newTagInput = text
                    onAccepted: vm.addTags()
                }
                Button {
                    objectName: "batchAddTagsButton"
                    implicitWidth: 32
                    highlighted: true
                    enabled: vm.canAddTags
                    icon.source: Symbols.urlOf("plus")
                    icon.width: 12
                    icon.height: 12
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: vm.addTagsToolTip
                    onClicked: vm.addTags()
                }
            }
            Caption {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: "Tipp: Mehrere Schlagwörter durch Komma trennen."
            }
            ColumnLayout {
                objectName: "batchExistingTags"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spaceXS
                spacing: Theme.spaceS
                visible: vm.tagCounts.count > 0
                Caption {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: "Vorhandene Tags der Auswahl:"
                    font.pixelSize: Theme.smallSize
                }
                FlowLayout {
                    objectName: "batchTagChips"
                    Layout.fillWidth: true
                    Layout.preferredHeight: implicitHeight
                    spacing: Theme.spaceS
                    Repeater {
                        model: vm.tagCounts
                        Rectangle {
                            id: chip
                            required property string tag
                            required property int count
                            required property bool emphasized
                            objectName: "batchTagChip_" + tag
                            implicitWidth: chipRow.implicitWidth + 16
                            implicitHeight: chipRow.implicitHeight + 8
                            radius: height / 2
                            color: emphasized ? Qt.rgba(view.accent.r, view.accent.g, view.accent.b, 0.18)
                                              : Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.12)
                            RowLayout {
                                id: chipRow
                                anchors.centerIn: parent
                                spacing: Theme.spaceXS
                                Label {
                                    text: chip.tag
                                    textFormat: Text.PlainText
                                    font.pixelSize: Theme.smallSize
                                    font.weight: chip.emphasized ? Font.DemiBold : Font.Normal
                                }
                                Label {
                                    objectName: "batchTagCount_" + chip.tag
                                    text: "(" + chip.count + ")"
                                    font.pixelSize: Theme.captionSize
                                    color: chip.emphasized ? view.accent : view.secondaryColor
                                }
                                AbstractButton {
                                    objectName: "batchRemoveTag_" + chip.tag
                                    implicitWidth: 11
                                    implicitHeight: 11
                                    contentItem: SymbolIcon { name: "xmark"; size: 9 }
                                    ToolTip.visible: hovered
                                    ToolTip.delay: 600
                                    ToolTip.text: "Schlagwort '" + chip.tag + "' von den ausgewählten Bildern entfernen"
                                    onClicked: vm.removeTag(chip.tag)
                                }
                            }
                        }
                    }
                }
            }
        }
        Divider {}

        // 4. Description
        Section {
            spacing: Theme.spaceM
            SectionHeading { text: "Beschreibung"; symbol: "text.alignleft" }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceXS
                ScrollView {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(120, Math.max(70, descriptionEditor.implicitHeight))
                    background: Rectangle {
                        color: pal.base
                        radius: 6
                        border.width: 1
                        border.color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.2)
                    }
                    TextArea {
                        id: descriptionEditor
                        objectName: "batchDescriptionEditor"
                        font.pixelSize: Theme.bodySize
                        padding: Theme.spaceS
                        wrapMode: TextEdit.Wrap
                        selectByMouse: true
                        background: null
                        text: vm.batchDescription
                        onTextChanged: if (text !== vm.batchDescription) vm.batchDescription = text
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spaceM
                    Caption {
                        Layout.alignment: Qt.AlignTop
                        Layout.topMargin: Theme.spaceS
                        text: "Modus:"
                        font.pixelSize: Theme.smallSize
                    }
                    ColumnLayout {
                        spacing: 0
                        RadioButton {
                            objectName: "batchAppendMode"
                            text: "Anhängen (neue Zeile)"
                            font.pixelSize: Theme.smallSize
                            checked: vm.appendDescription
                            onToggled: vm.appendDescription = true
                        }
                        RadioButton {
                            objectName: "batchReplaceMode"
                            text: "Bestehende ersetzen"
                            font.pixelSize: Theme.smallSize
                            checked: !vm.appendDescription
                            onToggled: vm.appendDescription = false
                        }
                    }
                }
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceM
                Button {
                    objectName: "batchApplyDescriptionButton"
                    text: "Auf alle anwenden"
                    font.pixelSize: Theme.smallSize
                    highlighted: true
                    enabled: vm.canApplyDescription
                    icon.source: Symbols.urlOf("checkmark")
                    icon.width: 12
                    icon.height: 12
                    onClicked: vm.applyDescription()
                }
                Button {
                    objectName: "batchClearDescriptionButton"
                    visible: !vm.appendDescription
                    text: "Leeren"
                    font.pixelSize: Theme.smallSize
                    ToolTip.visible: hovered
                    ToolTip.delay: 600
                    ToolTip.text: "Löscht die Beschreibung aller markierten Bilder"
                    onClicked: vm.clearDescription()
                }
            }
        }
        Divider {}

        // 5. Album, only with manual albums
        Section {
            objectName: "batchAlbumSection"
            visible: vm.albumNames.length > 0
            spacing: Theme.spaceM
            SectionHeading { text: "Zu Album hinzufügen"; symbol: "rectangle.stack.badge.plus" }
            RowLayout {
                Layout.fillWidth: true
                ComboBox {
                    objectName: "batchAlbumPicker"
                    Layout.fillWidth: true
                    font.pixelSize: Theme.smallSize
                    model: vm.albumNames
                    currentIndex: vm.albumIndex
                    onActivated: (index) => vm.albumIndex = index
                    Accessible.name: "Album:"
                }
                Button {
                    objectName: "batchAddToAlbumButton"
                    text: "Hinzufügen"
                    font.pixelSize: Theme.smallSize
                    onClicked: vm.addToAlbum()
                }
            }
        }
        Divider { visible: vm.albumNames.length > 0 }

        // 6. Delete
        Section {
            Layout.bottomMargin: Theme.spaceXL
            spacing: Theme.spaceM
            Button {
                objectName: "batchDeleteButton"
                Layout.fillWidth: true
                font.pixelSize: Theme.smallSize
                palette.buttonText: "#FF3B30"
                contentItem: RowLayout {
                    spacing: Theme.spaceS
                    SymbolIcon { name: "trash"; size: 12 }
                    Label {
                        Layout.fillWidth: true
                        text: vm.deleteButtonText
                        font.pixelSize: Theme.smallSize
                        color: "#FF3B30"
                    }
                }
                onClicked: deleteConfirm.open()
            }
        }
    }

    GalleryAlert {
        id: deleteConfirm
        objectName: "batchEditorDeleteConfirm"
        title: vm.deleteDialogTitle
        message: vm.deleteDialogMessage
        buttons: [
            { text: vm.deleteConfirmText, destructive: true, name: "batchEditorDeleteConfirmButton",
              run: () => vm.deleteSelection() },
            { text: "Abbrechen", name: "batchEditorDeleteCancel" }
        ]
    }
}
