import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The sheet "Objekt auswählen": the whole query picture, fitted and centred; a rectangle dragged
// over it chooses the object, and "Nach diesem Objekt suchen" searches for that cut-out. Each
// opening starts without a selection.
Popup {
    id: sheet
    objectName: "objectSelectionSheet"

    required property ImageSearchController controller
    // Normalised to the displayed picture; none while width is 0.
    property rect selection: Qt.rect(0, 0, 0, 0)
    readonly property bool hasSelection: selection.width > 0 && selection.height > 0
    readonly property bool canRead: controller.hasQuery
    readonly property color accent: pal.highlight

    modal: true

    Overlay.modal: SheetDim {}
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(720, parent ? parent.width - 20 : 720)
    height: Math.min(implicitHeight, parent ? parent.height - 20 : implicitHeight)
    padding: Theme.spaceXXL
    closePolicy: Popup.CloseOnEscape
    // The sheet takes the keys, so that Escape closes it.
    focus: true
    onOpened: {
        selection = Qt.rect(0, 0, 0, 0);
        contentItem.forceActiveFocus();
    }
    onClosed: controller.showObjectSelection = false

    SystemPalette { id: pal }

    contentItem: ColumnLayout {
        spacing: Theme.spaceXL

        Label {
            text: "Objekt auswählen"
            font.pointSize: Qt.application.font.pointSize + 5
            font.bold: true
        }
        Label {
            Layout.fillWidth: true
            text: "Ziehe einen Rahmen um das gewünschte Objekt. Der Ausschnitt wird mit den Bildern deiner Mediathek verglichen."
            wrapMode: Text.WordWrap
            opacity: 0.6
        }

        Item {
            id: area
            objectName: "pictureArea"
            visible: sheet.canRead
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: 420
            Layout.minimumHeight: 120

            readonly property rect shown: sheet.controller.displayedPictureRect(Qt.size(width, height))

            Item {
                id: picture
                objectName: "displayedPicture"
                x: area.shown.x
                y: area.shown.y
                width: area.shown.width
                height: area.shown.height

                ComparisonImageItem {
                    anchors.fill: parent
                    image: sheet.controller.originalImage
                }

                Rectangle {
                    objectName: "selectionRect"
                    visible: sheet.hasSelection
                    x: sheet.selection.x * picture.width
                    y: sheet.selection.y * picture.height
                    width: sheet.selection.width * picture.width
                    height: sheet.selection.height * picture.height
                    color: Qt.rgba(sheet.accent.r, sheet.accent.g, sheet.accent.b, 0.15)
                    border.color: "white"
                    border.width: 2
                }

                MouseArea {
                    objectName: "selectionDrag"
                    anchors.fill: parent
                    property point start
                    function update(mouse) {
                        sheet.selection = sheet.controller.selectionForDrag(start, Qt.point(mouse.x, mouse.y),
                                                                            Qt.size(picture.width, picture.height));
                    }
                    onPressed: mouse => { start = Qt.point(mouse.x, mouse.y); update(mouse); }
                    onPositionChanged: mouse => update(mouse)
                }
            }
        }

        RowLayout {
            visible: sheet.canRead
            Layout.fillWidth: true
            Button {
                objectName: "objectCancelButton"
                text: "Abbrechen"
                onClicked: sheet.close()
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "objectSearchButton"
                text: "Nach diesem Objekt suchen"
                highlighted: true
                enabled: sheet.hasSelection
                onClicked: sheet.controller.searchSelection(sheet.selection)
            }
        }

        Label {
            visible: !sheet.canRead
            text: "Das Bild konnte nicht gelesen werden."
        }
        Button {
            visible: !sheet.canRead
            text: "Schließen"
            onClicked: sheet.close()
        }
    }
}
