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

    // The text wraps; where it would become too narrow beside the button, the button goes
    // under it.
    Rectangle {
        id: banner
        objectName: "trashBanner"
        Layout.fillWidth: true
        visible: banners.viewModel.isTrashView
        implicitHeight: visible ? trashGrid.implicitHeight + 16 : 0
        color: Qt.rgba(1, 0, 0, 0.08)

        readonly property real minimumTextWidth: 240
        readonly property bool buttonBeside: !emptyTrashButton.visible
            || width - 2 * Theme.spaceXL >= trashIcon.implicitWidth + minimumTextWidth + emptyTrashButton.implicitWidth
                                            + 2 * trashGrid.columnSpacing

        FontMetrics {
            id: trashLine
            font: trashText.font
        }
        GridLayout {
            id: trashGrid
            anchors.fill: parent
            anchors.leftMargin: Theme.spaceXL
            anchors.rightMargin: Theme.spaceXL
            anchors.topMargin: Theme.spaceM
            anchors.bottomMargin: Theme.spaceM
            columns: 3
            columnSpacing: Theme.spaceL
            rowSpacing: Theme.spaceS

            SymbolIcon {
                id: trashIcon
                Layout.row: 0
                Layout.column: 0
                // Beside the text, or beside its first line above the button.
                Layout.alignment: banner.buttonBeside ? Qt.AlignVCenter : Qt.AlignTop
                Layout.topMargin: banner.buttonBeside ? 0 : Math.max(0, (trashLine.height - height) / 2)
                name: "trash.fill"
                size: 14
            }
            Label {
                id: trashText
                objectName: "trashBannerText"
                Layout.row: 0
                Layout.column: 1
                Layout.alignment: banner.buttonBeside ? Qt.AlignVCenter : Qt.AlignTop
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: banners.viewModel.trashBannerText
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySize
                color: banner.palette.placeholderText
            }
            Button {
                id: emptyTrashButton
                focusPolicy: Qt.NoFocus
                objectName: "emptyTrashButton"
                Layout.row: banner.buttonBeside ? 0 : 1
                Layout.column: banner.buttonBeside ? 2 : 1
                Layout.alignment: banner.buttonBeside ? Qt.AlignRight | Qt.AlignVCenter : Qt.AlignLeft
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
