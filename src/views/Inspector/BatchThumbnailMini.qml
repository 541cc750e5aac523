import QtQuick
import Orvalis

// One selected record in the batch editor's strip: its thumbnail, loaded asynchronously by id at
// most 120 pixels, cropped to fill 44 × 44 with rounded corners; a placeholder until it loads.
Item {
    id: tile

    // "image://thumbnail/<id>/<updatedAt>" of the record.
    property string thumbnailSource
    readonly property bool thumbnailShown: thumbnail.status === Image.Ready
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    implicitWidth: 44
    implicitHeight: 44

    SystemPalette { id: pal }

    Rectangle {
        id: clip
        anchors.fill: parent
        radius: 6
        clip: true
        color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)

        SymbolIcon {
            anchors.centerIn: parent
            visible: !tile.thumbnailShown
            name: "photo"
            size: 14
            opacity: 0.6
        }
        Image {
            id: thumbnail
            objectName: "batchThumbnail"
            anchors.fill: parent
            source: tile.thumbnailSource
            sourceSize: Qt.size(120, 120)
            asynchronous: true
            fillMode: Image.PreserveAspectCrop
            visible: tile.thumbnailShown
        }
    }
    // Rounds the thumbnail's corners into the pane's colour.
    RoundedCornerMask {
        anchors.fill: parent
        visible: tile.thumbnailShown
        radius: 6
        color: pal.window
    }
    Rectangle {
        anchors.fill: parent
        radius: 6
        color: "transparent"
        border.width: 1
        border.color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.2)
    }
}
