import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The viewer's header: title block, the rotation, zoom and Live Text groups and the close button.
ToolBar {
    id: header
    objectName: "viewerHeader"

    property DetailViewerSheet sheet: null
    readonly property bool ready: sheet !== null
    readonly property bool isVideo: ready && sheet.isVideo

    signal closeRequested()

    leftPadding: Theme.spaceXL
    rightPadding: Theme.spaceXL
    topPadding: Theme.spaceM
    bottomPadding: Theme.spaceM

    component GroupBox: Rectangle {
        default property alias content: row.data
        implicitWidth: row.implicitWidth + 16
        implicitHeight: row.implicitHeight + 8
        radius: 6
        color: palette.base
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: Theme.spaceS
        }
    }

    component IconButton: ToolButton {
        property string symbol
        property string tip
        flat: true
        implicitWidth: 26
        implicitHeight: 24
        padding: Theme.spaceXXS
        contentItem: Item {
            SymbolIcon {
                anchors.centerIn: parent
                name: parent.parent.symbol
                size: 16
                opacity: parent.parent.enabled ? 1 : 0.35
            }
        }
        ToolTip.visible: hovered && tip !== ""
        ToolTip.delay: 600
        ToolTip.text: tip
    }

    RowLayout {
        anchors.fill: parent
        spacing: Theme.spaceL

        ColumnLayout {
            Layout.fillWidth: true
            Layout.minimumWidth: 40
            spacing: Theme.spaceXXS

            Label {
                objectName: "viewerTitle"
                Layout.fillWidth: true
                text: header.ready ? header.sheet.title : ""
                textFormat: Text.PlainText
                font.bold: true
                elide: Text.ElideRight
            }
            RowLayout {
                spacing: Theme.spaceM
                Layout.fillWidth: true
                Label {
                    objectName: "viewerDate"
                    visible: text !== ""
                    text: header.ready ? header.sheet.dateText : ""
                    textFormat: Text.PlainText
                    font.pointSize: Qt.application.font.pointSize - 1
                    opacity: 0.65
                    elide: Text.ElideRight
                    Layout.minimumWidth: 0
                    Layout.maximumWidth: implicitWidth
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "viewerSize"
                    visible: text !== ""
                    text: header.ready ? header.sheet.sizeText : ""
                    textFormat: Text.PlainText
                    font.pointSize: Qt.application.font.pointSize - 1
                    opacity: 0.65
                    elide: Text.ElideRight
                    Layout.minimumWidth: 0
                    Layout.maximumWidth: implicitWidth
                    Layout.fillWidth: true
                }
            }
        }

        GroupBox {
            IconButton {
                objectName: "rotateLeftButton"
                symbol: "rotate.left"
                tip: "90° nach links drehen (⇧Strg+L)"
                enabled: header.ready && !header.isVideo
                onClicked: header.sheet.rotate(-1)
            }
            IconButton {
                objectName: "rotateRightButton"
                symbol: "rotate.right"
                tip: "90° nach rechts drehen (⇧Strg+R)"
                enabled: header.ready && !header.isVideo
                onClicked: header.sheet.rotate(1)
            }
            BusyIndicator {
                objectName: "rotationSavingIndicator"
                visible: header.ready && header.sheet.isSavingRotation
                running: visible
                implicitWidth: 18
                implicitHeight: 18
                padding: 0
                ToolTip.visible: visible && savingHover.hovered
                ToolTip.text: "Drehung wird gespeichert"
                HoverHandler { id: savingHover }
            }
        }

        GroupBox {
            IconButton {
                objectName: "zoomOutButton"
                symbol: "minus.magnifyingglass"
                tip: "Verkleinern (Strg+-)"
                enabled: header.ready && !header.isVideo && header.sheet.zoomScale > 1
                onClicked: header.sheet.zoomOut()
            }
            Label {
                objectName: "zoomText"
                Layout.preferredWidth: 42
                horizontalAlignment: Text.AlignHCenter
                text: header.ready ? header.sheet.zoomText : ""
                font.family: "DejaVu Sans Mono"
                font.pixelSize: Theme.smallSize
                font.weight: Font.Medium
            }
            IconButton {
                objectName: "zoomInButton"
                symbol: "plus.magnifyingglass"
                tip: "Vergrößern (Strg++)"
                enabled: header.ready && !header.isVideo && header.sheet.zoomScale < 8
                onClicked: header.sheet.zoomIn()
            }
            IconButton {
                objectName: "fitButton"
                symbol: "arrow.down.right.and.arrow.up.left"
                tip: "Ganzes Bild einpassen (Alt+Strg+0)"
                enabled: header.ready && header.sheet.zoomScale > 1
                onClicked: header.sheet.fit()
            }
        }

        GroupBox {
            IconButton {
                objectName: "liveTextToggle"
                symbol: "text.viewfinder"
                tip: "Live Text (OCR) / Interaktive Texterkennung umschalten"
                checkable: true
                checked: header.ready && header.sheet.isLiveTextEnabled
                enabled: header.ready && !header.isVideo
                onToggled: header.sheet.isLiveTextEnabled = checked
            }
            IconButton {
                objectName: "highlightTextToggle"
                symbol: "highlighter"
                tip: "Alle erkannten Texte im Bild hervorheben"
                visible: header.ready && header.sheet.isLiveTextEnabled && header.sheet.hasLiveText
                checkable: true
                checked: header.ready && header.sheet.highlightAllText
                onToggled: header.sheet.highlightAllText = checked
            }
            IconButton {
                objectName: "copyTextButton"
                symbol: "doc.on.doc"
                tip: "Gesamten erkannten Text in die Zwischenablage kopieren"
                visible: header.ready && header.sheet.isLiveTextEnabled && header.sheet.hasLiveText
                         && header.sheet.liveTextExtracted !== ""
                onClicked: header.sheet.copyLiveText()
            }
        }

        ToolSeparator {
            Layout.preferredHeight: 18
        }

        IconButton {
            objectName: "viewerCloseButton"
            symbol: "xmark.circle.fill"
            implicitWidth: 30
            implicitHeight: 28
            onClicked: header.closeRequested()
        }
    }
}
