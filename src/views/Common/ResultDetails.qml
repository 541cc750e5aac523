import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The details under a result: which files and why, behind a button that opens and closes them,
// in a box that scrolls when they are long. Hidden while there are none.
ColumnLayout {
    id: details

    // One file per line; "" shows nothing.
    property string text: ""
    property bool expanded: false
    // The box's height limit, less on short screens.
    property real maximumTextHeight: 200
    property color accentColor: systemPalette.highlight
    property color secondaryColor: Qt.rgba(systemPalette.windowText.r, systemPalette.windowText.g,
                                           systemPalette.windowText.b, 0.6)

    // The button asks for the other state.
    signal toggleRequested()

    visible: text !== ""
    spacing: Theme.spaceS

    SystemPalette { id: systemPalette }

    Button {
        objectName: "resultDetailsButton"
        text: details.expanded ? "Details ausblenden" : "Details anzeigen"
        flat: true
        palette.buttonText: details.accentColor
        Layout.alignment: Qt.AlignHCenter
        onClicked: details.toggleRequested()
    }
    Rectangle {
        visible: details.expanded
        Layout.fillWidth: true
        implicitHeight: Math.min(detailsText.implicitHeight, details.maximumTextHeight) + 2 * Theme.spaceM
        radius: 8
        color: Qt.rgba(details.secondaryColor.r, details.secondaryColor.g, details.secondaryColor.b, 0.08)
        Flickable {
            id: detailsArea
            anchors.fill: parent
            anchors.margins: Theme.spaceM
            clip: true
            contentWidth: width
            contentHeight: detailsText.implicitHeight
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            ScrollBar.vertical: ScrollBar {
                policy: detailsArea.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }
            Label {
                id: detailsText
                objectName: "resultDetails"
                // Room for the scroll bar always: a width that followed it would change the
                // wrapping that decides whether it shows.
                width: detailsArea.width
                rightPadding: Theme.spaceL
                text: details.text
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.pixelSize: Theme.smallSize
                color: details.secondaryColor
            }
        }
    }
}
