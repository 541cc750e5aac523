import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The section list in its three groups, bound to the current section, with the trash badge and
// the status footer.
Pane {
    id: sidebar
    objectName: "sidebar"
    padding: 0

    SidebarModel {
        id: sidebarModel
        appState: AppState
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Label {
            text: "Orvalis AI"
            font.bold: true
            font.pointSize: Qt.application.font.pointSize + 2
            Layout.margins: Theme.spaceL
        }

        ListView {
            id: list
            objectName: "sectionList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            focus: true
            model: sidebarModel.rows
            currentIndex: sidebarModel.rowOf(AppState.currentSection)
            keyNavigationEnabled: false
            highlightMoveDuration: 0
            boundsBehavior: Flickable.StopAtBounds
            // Where the window is too low for every entry, the list scrolls and says so.
            ScrollBar.vertical: ScrollBar {
                objectName: "sectionScrollBar"
                policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
            }

            Keys.onUpPressed: sidebarModel.select(currentIndex - 1)
            Keys.onDownPressed: sidebarModel.select(currentIndex + 1)

            section.property: "group"
            section.delegate: Label {
                required property string section
                text: section
                font.bold: true
                font.pointSize: Qt.application.font.pointSize - 1
                opacity: 0.6
                topPadding: Theme.spaceM
                bottomPadding: Theme.spaceXS
                leftPadding: Theme.spaceL
            }

            delegate: ItemDelegate {
                id: row
                required property int index
                required property int section
                required property string title
                required property string symbol

                objectName: "sectionRow:" + title
                width: ListView.view.width
                highlighted: ListView.isCurrentItem
                onClicked: sidebarModel.select(index)
                // A soft tint behind the current row keeps its text and symbol in their own colours.
                background: Rectangle {
                    x: 6
                    width: row.width - 12
                    height: row.height
                    radius: 6
                    color: row.highlighted ? Qt.rgba(row.palette.highlight.r, row.palette.highlight.g, row.palette.highlight.b, 0.22)
                         : row.hovered ? Qt.rgba(row.palette.highlight.r, row.palette.highlight.g, row.palette.highlight.b, 0.08) : "transparent"
                }

                contentItem: RowLayout {
                    spacing: Theme.spaceM
                    SymbolIcon { name: row.symbol }
                    Label {
                        text: row.title
                        textFormat: Text.PlainText
                        color: row.section === AppSection.favorites ? "#e6508c" : palette.text
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Label {
                        objectName: row.section === AppSection.trash ? "trashBadge" : ""
                        visible: row.section === AppSection.trash && AppState.trashedCount >= 1
                        text: AppState.trashedCount
                        font.pixelSize: Theme.captionSize
                        font.bold: true
                        opacity: 0.7
                        leftPadding: Theme.spaceS
                        rightPadding: Theme.spaceS
                        topPadding: Theme.spaceXXS
                        bottomPadding: Theme.spaceXXS
                        background: Rectangle {
                            radius: height / 2
                            color: Qt.rgba(0.5, 0.5, 0.5, 0.18)
                        }
                    }
                }
            }
        }

        ColumnLayout {
            objectName: "statusFooter"
            spacing: Theme.spaceXS
            Layout.fillWidth: true

            Rectangle {
                color: palette.mid
                implicitHeight: 1
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: Theme.spaceM
                Layout.leftMargin: Theme.spaceL
                Layout.rightMargin: Theme.spaceL
                Layout.topMargin: Theme.spaceM
                Layout.bottomMargin: Theme.spaceM

                Rectangle {
                    objectName: "statusDot"
                    width: 8
                    height: 8
                    radius: 4
                    color: sidebarModel.statusColor
                    Layout.alignment: Qt.AlignTop
                    Layout.topMargin: (statusLabel.font.pixelSize * 1.3 - height) / 2
                }
                // Up to two lines; a longer text is cut, and a click on it or on the button at its
                // end shows it whole. The button lies inside the line, in room the text leaves it:
                // a row would not place a child that its own pass makes visible.
                Label {
                    id: statusLabel
                    objectName: "statusMessage"
                    text: AppState.statusMessage
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.smallSize
                    opacity: 0.7
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    rightPadding: truncated ? moreButton.width + Theme.spaceXS : 0
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1

                    HoverHandler {
                        enabled: statusLabel.truncated
                        cursorShape: Qt.PointingHandCursor
                    }
                    TapHandler {
                        enabled: statusLabel.truncated
                        onTapped: statusPopup.open()
                    }
                    ToolButton {
                        id: moreButton
                        objectName: "statusMoreButton"
                        visible: statusLabel.truncated
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        focusPolicy: Qt.NoFocus
                        flat: true
                        padding: 0
                        implicitWidth: 18
                        implicitHeight: 18
                        icon.source: Symbols.urlOf("ellipsis.circle")
                        icon.width: 14
                        icon.height: 14
                        ToolTip.visible: hovered
                        ToolTip.delay: 600
                        ToolTip.text: "Ganze Meldung anzeigen"
                        onClicked: statusPopup.open()
                    }
                }
            }

            // The whole status text above the footer, to read, scroll and select.
            Popup {
                id: statusPopup
                objectName: "statusPopup"
                x: Theme.spaceS
                y: -height - Theme.spaceXS
                width: Math.min(440, sidebar.Window.width - 2 * margins)
                height: Math.min(implicitHeight, sidebar.Window.height * 0.6)
                margins: Theme.spaceM
                padding: Theme.spaceM
                focus: true

                ScrollView {
                    anchors.fill: parent
                    clip: true
                    TextArea {
                        objectName: "statusFullText"
                        text: AppState.statusMessage
                        textFormat: TextEdit.PlainText
                        wrapMode: TextEdit.Wrap
                        readOnly: true
                        selectByMouse: true
                        font.pixelSize: Theme.bodySize
                        background: null
                        padding: 0
                    }
                }
            }
        }
    }
}
