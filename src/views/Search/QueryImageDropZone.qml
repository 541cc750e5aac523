import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The drop zone of "Suche nach Bild": a dashed area that takes a dragged file or picture, with
// the buttons to open a file and to paste. Highlighted while a drag hovers over it.
Item {
    id: zone
    objectName: "dropZone"

    required property ImageSearchController controller
    readonly property bool targeted: controller.isDropTargeted
    readonly property color accent: pal.highlight
    readonly property color secondaryColor: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    implicitHeight: 170

    SystemPalette { id: pal }

    QueryImageDropArea {
        objectName: "dropArea"
        anchors.fill: parent
        controller: zone.controller
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: zone.targeted ? Qt.rgba(zone.accent.r, zone.accent.g, zone.accent.b, 0.08) : "transparent"
    }

    // Drawn as a texture, so that the dashes show in every renderer.
    Canvas {
        id: border
        anchors.fill: parent
        property bool targeted: zone.targeted
        onTargetedChanged: requestPaint()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            const w = zone.targeted ? 2.5 : 1.5;
            const c = zone.targeted ? zone.accent : Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.3);
            ctx.lineWidth = w;
            ctx.strokeStyle = c;
            ctx.setLineDash([8 / w, 5 / w]);
            const inset = w / 2;
            ctx.beginPath();
            ctx.roundedRect(inset, inset, width - w, height - w, 12, 12);
            ctx.stroke();
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 48
        spacing: Theme.spaceM

        SymbolIcon {
            Layout.alignment: Qt.AlignHCenter
            name: "photo.badge.plus"
            size: 38
            opacity: zone.targeted ? 1 : 0.6
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Bild hierher ziehen, einfügen (Strg+V) oder hochladen"
            font.bold: true
            color: zone.targeted ? zone.accent : pal.windowText
        }
        Label {
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: 460
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: "Orvalis analysiert die Bildinhalte mit SigLIP2 und findet ähnliche Fotos in deiner Mediathek."
            font.pixelSize: Theme.smallSize
            color: zone.secondaryColor
        }
        RowLayout {
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.spaceXS
            spacing: Theme.spaceL
            Button {
                objectName: "openImageButton"
                highlighted: true
                icon.source: "qrc:/Orvalis/icons/folder.svg"
                icon.color: "transparent"
                text: "Bild auswählen..."
                onClicked: zone.controller.openImagePicker()
            }
            Button {
                objectName: "pasteButton"
                icon.source: "qrc:/Orvalis/icons/doc-on-clipboard.svg"
                icon.color: "transparent"
                text: "Einfügen (Strg+V)"
                onClicked: zone.controller.pasteFromClipboard()
            }
        }
    }
}
