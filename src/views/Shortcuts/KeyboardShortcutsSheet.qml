import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The searchable reference card of the keyboard shortcuts. It only calls `dismiss`; the
// presenter clears its flag.
Pane {
    id: sheet
    objectName: "keyboardShortcutsContent"

    signal dismiss()
    property alias searchText: searchField.text

    implicitWidth: 620
    implicitHeight: 560
    padding: 0

    KeyboardShortcutsModel {
        id: shortcuts
        objectName: "shortcutsModel"
        searchText: searchField.text
    }

    // Return closes the sheet like its default button.
    Shortcut {
        sequences: ["Return", "Enter"]
        onActivated: sheet.dismiss()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.leftMargin: Theme.spaceXXL
            Layout.rightMargin: Theme.spaceXXL
            Layout.topMargin: Theme.spaceXL
            Layout.bottomMargin: Theme.spaceL
            spacing: Theme.spaceM

            SymbolIcon { name: "keyboard"; size: 22 }
            Label {
                text: "Tastaturkurzbefehle & Shortcuts"
                font.pointSize: Qt.application.font.pointSize + 6
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            ToolButton {
                objectName: "closeButton"
                flat: true
                onClicked: sheet.dismiss()
                contentItem: SymbolIcon { name: "xmark.circle.fill"; size: 22 }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXXL
            Layout.rightMargin: Theme.spaceXXL
            Layout.bottomMargin: Theme.spaceXL
            implicitHeight: searchRow.implicitHeight + 16
            radius: 8
            color: palette.base
            border.width: 1
            border.color: Qt.rgba(0.5, 0.5, 0.5, 0.2)

            RowLayout {
                id: searchRow
                anchors.fill: parent
                anchors.margins: Theme.spaceM
                spacing: Theme.spaceS

                SymbolIcon { name: "magnifyingglass"; opacity: 0.7 }
                TextField {
                    id: searchField
                    objectName: "shortcutSearchField"
                    placeholderText: "Shortcuts durchsuchen (z. B. Sterne, Drehen, Export)..."
                    background: null
                    focus: true
                    Layout.fillWidth: true
                }
                ToolButton {
                    objectName: "clearButton"
                    visible: searchField.text.length > 0
                    flat: true
                    onClicked: searchField.text = ""
                    contentItem: SymbolIcon { name: "xmark.circle.fill" }
                }
            }
        }

        Rectangle { color: palette.mid; implicitHeight: 1; Layout.fillWidth: true }

        ListView {
            id: rows
            objectName: "shortcutRows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: shortcuts
            spacing: Theme.spaceXS
            topMargin: Theme.spaceXXL
            bottomMargin: Theme.spaceXXL
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

            delegate: Item {
                id: entry
                required property bool isHeading
                required property string categoryTitle
                required property string categoryIcon
                required property string title
                required property string description
                required property var keys
                required property int index

                width: ListView.view.width
                implicitHeight: isHeading ? heading.implicitHeight + (index > 0 ? 20 : 0) + 6
                                          : card.implicitHeight

                RowLayout {
                    id: heading
                    visible: entry.isHeading
                    anchors.left: parent.left
                    anchors.leftMargin: Theme.spaceXXL
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: Theme.spaceS
                    spacing: Theme.spaceM
                    SymbolIcon { name: entry.categoryIcon }
                    Label {
                        text: entry.categoryTitle
                        textFormat: Text.PlainText
                        font.bold: true
                    }
                }

                Rectangle {
                    id: card
                    visible: !entry.isHeading
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: Theme.spaceXXL
                    anchors.rightMargin: Theme.spaceXXL
                    implicitHeight: cardRow.implicitHeight + 16
                    radius: 8
                    color: Qt.rgba(palette.base.r, palette.base.g, palette.base.b, 0.5)

                    RowLayout {
                        id: cardRow
                        anchors.fill: parent
                        anchors.leftMargin: Theme.spaceL
                        anchors.rightMargin: Theme.spaceL
                        anchors.topMargin: Theme.spaceM
                        anchors.bottomMargin: Theme.spaceM

                        ColumnLayout {
                            spacing: Theme.spaceXXS
                            Layout.fillWidth: true
                            Label {
                                text: entry.title
                                textFormat: Text.PlainText
                                font.weight: Font.Medium
                            }
                            Label {
                                text: entry.description
                                textFormat: Text.PlainText
                                font.pointSize: Qt.application.font.pointSize - 1
                                opacity: 0.7
                                wrapMode: Text.WordWrap
                                Layout.fillWidth: true
                            }
                        }
                        Row {
                            spacing: Theme.spaceXS
                            Repeater {
                                model: entry.keys
                                delegate: Label {
                                    required property string modelData
                                    text: modelData
                                    textFormat: Text.PlainText
                                    font.family: "monospace"
                                    font.weight: Font.DemiBold
                                    font.pointSize: Qt.application.font.pointSize - 1
                                    leftPadding: 7
                                    rightPadding: 7
                                    topPadding: Theme.spaceXS
                                    bottomPadding: Theme.spaceXS
                                    background: Rectangle {
                                        radius: 5
                                        color: palette.window
                                        border.width: 1
                                        border.color: Qt.rgba(0.5, 0.5, 0.5, 0.3)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }

        Rectangle { color: palette.mid; implicitHeight: 1; Layout.fillWidth: true }

        Pane {
            Layout.fillWidth: true
            leftPadding: Theme.spaceXXL
            rightPadding: Theme.spaceXXL
            topPadding: Theme.spaceL
            bottomPadding: Theme.spaceL

            RowLayout {
                anchors.fill: parent
                Label {
                    text: "Tipp: Die Tasten 1–5 und Farbtasten funktionieren sowohl im Hauptfenster als auch im Vollbild."
                    font.pointSize: Qt.application.font.pointSize - 1
                    opacity: 0.7
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                Button {
                    objectName: "doneButton"
                    text: "Schließen"
                    highlighted: true
                    onClicked: sheet.dismiss()
                }
            }
        }
    }
}
