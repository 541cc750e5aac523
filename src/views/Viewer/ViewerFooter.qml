import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The viewer's footer: previous and next around the item's stored file name.
ToolBar {
    id: footer
    objectName: "viewerFooter"

    property DetailViewerSheet sheet: null
    readonly property bool ready: sheet !== null

    leftPadding: Theme.spaceXL
    rightPadding: Theme.spaceXL
    topPadding: Theme.spaceM
    bottomPadding: Theme.spaceM

    RowLayout {
        anchors.fill: parent

        Button {
            objectName: "previousButton"
            text: "Vorheriges"
            icon.source: "qrc:/Orvalis/icons/chevron-left.svg"
            enabled: footer.ready && footer.sheet.canNavigatePrevious
            onClicked: footer.sheet.navigateToPrevious()
        }
        Label {
            objectName: "viewerFilename"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: footer.ready ? footer.sheet.filename : ""
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.pointSize: Qt.application.font.pointSize - 2
            opacity: 0.65
        }
        Button {
            objectName: "nextButton"
            text: "Nächstes"
            icon.source: "qrc:/Orvalis/icons/chevron-right.svg"
            LayoutMirroring.enabled: true
            enabled: footer.ready && footer.sheet.canNavigateNext
            onClicked: footer.sheet.navigateToNext()
        }
    }
}
