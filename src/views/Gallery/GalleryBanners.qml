import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// The banners below the toolbar: the trash banner while the gallery shows the trash, and the
// notice over a smart album whose stored filter cannot be read.
ColumnLayout {
    id: banners

    required property GalleryViewModel viewModel

    // Hidden as a whole when no banner shows: a layout whose items all hide keeps its last height.
    visible: viewModel.isTrashView || viewModel.damagedAlbumText.length > 0
    spacing: 0

    Rectangle {
        id: banner
        objectName: "trashBanner"
        Layout.fillWidth: true
        visible: banners.viewModel.isTrashView
        implicitHeight: visible ? row.implicitHeight + 16 : 0
        color: Qt.rgba(1, 0, 0, 0.08)

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: Theme.spaceXL
            anchors.rightMargin: Theme.spaceXL
            anchors.topMargin: Theme.spaceM
            anchors.bottomMargin: Theme.spaceM
            spacing: Theme.spaceL

            SymbolIcon {
                name: "trash.fill"
                size: 14
            }
            Label {
                objectName: "trashBannerText"
                text: banners.viewModel.trashBannerText
                textFormat: Text.PlainText
                font.pixelSize: Theme.bodySize
                color: banner.palette.placeholderText
            }
            Item { Layout.fillWidth: true }
            Button {
                focusPolicy: Qt.NoFocus
                objectName: "emptyTrashButton"
                visible: banners.viewModel.hasTrashedImages
                text: "Papierkorb jetzt leeren"
                highlighted: true
                palette.button: "red"
                palette.buttonText: "white"
                onClicked: banners.viewModel.showEmptyTrashConfirm = true
            }
        }
    }

    Rectangle {
        objectName: "damagedAlbumBanner"
        Layout.fillWidth: true
        visible: banners.viewModel.damagedAlbumText.length > 0
        implicitHeight: visible ? damagedRow.implicitHeight + 16 : 0
        color: Qt.rgba(1, 0.58, 0, 0.12)

        RowLayout {
            id: damagedRow
            anchors.fill: parent
            anchors.leftMargin: Theme.spaceXL
            anchors.rightMargin: Theme.spaceXL
            anchors.topMargin: Theme.spaceM
            anchors.bottomMargin: Theme.spaceM
            spacing: Theme.spaceL

            SymbolIcon {
                Layout.alignment: Qt.AlignTop
                name: "exclamationmark.triangle.fill"
                size: 14
            }
            Label {
                objectName: "damagedAlbumText"
                Layout.fillWidth: true
                text: banners.viewModel.damagedAlbumText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySize
            }
        }
    }
}
