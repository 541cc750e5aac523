import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// Stands in the main area while the library cannot be used: why, which folder, and what the
// user can do about it.
Item {
    id: notice
    objectName: "libraryNotice"

    required property MainWindowModel windowModel
    signal settingsRequested()

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(notice.width - 2 * Theme.spaceXXL, 560)
        spacing: Theme.spaceL

        SymbolIcon {
            name: notice.windowModel.libraryNoticeSymbol
            size: 48
            opacity: 0.5
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "libraryNoticeTitle"
            text: notice.windowModel.libraryNoticeTitle
            textFormat: Text.PlainText
            font.pointSize: Qt.application.font.pointSize + 4
            font.bold: true
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Label {
            objectName: "libraryNoticePath"
            text: notice.windowModel.libraryNoticePath
            textFormat: Text.PlainText
            font.pixelSize: Theme.bodySize
            opacity: 0.6
            elide: Text.ElideMiddle
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        Label {
            objectName: "libraryNoticeAdvice"
            text: notice.windowModel.libraryNoticeAdvice
            textFormat: Text.PlainText
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            opacity: 0.7
            Layout.fillWidth: true
        }
        RowLayout {
            spacing: Theme.spaceM
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: Theme.spaceM

            Button {
                objectName: "libraryNoticeSettings"
                visible: notice.windowModel.libraryNoticeOffersSettings
                text: "Einstellungen…"
                onClicked: notice.settingsRequested()
            }
            Button {
                objectName: "libraryNoticeQuit"
                text: "Beenden"
                highlighted: true
                onClicked: ApplicationDelegate.requestQuit()
            }
        }
    }
}
