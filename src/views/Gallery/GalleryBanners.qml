import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// The trash banner below the toolbar while the gallery shows the trash.
Rectangle {
    id: banner
    objectName: "trashBanner"

    required property GalleryViewModel viewModel

    visible: banner.viewModel.isTrashView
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
            text: banner.viewModel.trashBannerText
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySize
            color: banner.palette.placeholderText
        }
        Item { Layout.fillWidth: true }
        Button {
            focusPolicy: Qt.NoFocus
            objectName: "emptyTrashButton"
            visible: banner.viewModel.hasTrashedImages
            text: "Papierkorb jetzt leeren"
            highlighted: true
            palette.button: "red"
            palette.buttonText: "white"
            onClicked: banner.viewModel.showEmptyTrashConfirm = true
        }
    }
}
