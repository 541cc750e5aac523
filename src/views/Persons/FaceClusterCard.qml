import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// One suggested group: its faces (the first 12, or all), each a click away from being excluded,
// the name suggestion, and a name field with the known persons' names to name the faces that
// remain. The typed name, the expanded strip and the exclusions are kept by the screen.
Item {
    id: card

    property PersonsViewModel viewModel
    property string clusterId
    property int faceCount: 0
    property int excludedCount: 0
    property int includedCount: 0
    property int cohesionPercent: 0
    property bool hasSuggestion: false
    property string suggestedName
    property int suggestionPercent: -1
    property var faces: []
    property bool expandable: false
    property bool expanded: false
    property string nameInput
    property var knownNames: []

    readonly property int thumbSize: 64
    // Lines of an open strip shown before it scrolls.
    readonly property int maxExpandedLines: 5
    readonly property bool canAssignTyped: nameInput.trim().length > 0 && includedCount > 0

    implicitHeight: column.implicitHeight + 24

    SystemPalette { id: pal }
    readonly property color accent: pal.highlight
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    function count(n) { return viewModel ? viewModel.formatCount(n) : String(n) }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: pal.base
        border.width: 1
        border.color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)
    }

    ColumnLayout {
        id: column
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: Theme.spaceL }
        spacing: Theme.spaceM

        // Header
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spaceM
            SymbolIcon { name: "person.crop.rectangle.stack"; size: 16 }
            Label {
                objectName: "clusterFaceCount"
                text: card.count(card.faceCount) + " Gesichter"
                font.pixelSize: Theme.emphasisSize
                font.bold: true
            }
            Label {
                objectName: "clusterExcludedCount"
                visible: card.excludedCount > 0
                text: "(" + card.count(card.excludedCount) + " ausgeschlossen)"
                font.pixelSize: Theme.smallSize
                color: card.secondary
            }
            Label {
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideLeft
                text: "Übereinstimmung " + card.count(card.cohesionPercent) + " %"
                font.pixelSize: Theme.captionSize
                color: card.secondary
                ToolTip.visible: cohesionHover.hovered
                ToolTip.text: "Wie ähnlich sich die Gesichter dieser Gruppe im Mittel sind"
                HoverHandler { id: cohesionHover }
            }
            ToolButton {
                objectName: "dismissCluster"
                flat: true
                implicitWidth: 24
                implicitHeight: 24
                contentItem: SymbolIcon { name: "xmark"; size: 10 }
                ToolTip.visible: hovered
                ToolTip.text: "Gruppe ausblenden – die Gesichter bleiben unter „Weitere unbenannte Gesichter“"
                onClicked: card.viewModel.dismissCluster(card.clusterId)
            }
        }

        // Face strip: a grid that builds only the tiles in sight; an open strip of many faces
        // scrolls inside the card beyond a few lines.
        GridView {
            id: strip
            objectName: "clusterFaces"
            Layout.fillWidth: true
            readonly property int cell: card.thumbSize + Theme.spaceS
            readonly property int perLine: Math.max(1, Math.floor((width + Theme.spaceS) / cell))
            readonly property int lines: Math.ceil(count / perLine)
            readonly property int shownLines: card.expanded ? Math.min(lines, card.maxExpandedLines) : lines
            Layout.preferredHeight: Math.max(0, shownLines * cell - Theme.spaceS)
            cellWidth: cell
            cellHeight: cell
            clip: true
            interactive: lines > shownLines
            boundsBehavior: Flickable.StopAtBounds
            // The scroll bar is made once the strip scrolls.
            function makeScrollBar() {
                if (interactive && !ScrollBar.vertical)
                    ScrollBar.vertical = scrollBar.createObject(strip)
            }
            onInteractiveChanged: makeScrollBar()
            Component.onCompleted: makeScrollBar()
            Component {
                id: scrollBar
                ScrollBar { policy: strip.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }
            }
            model: card.faces
            delegate: Item {
                id: tile
                required property var modelData
                objectName: "clusterFace"
                width: card.thumbSize
                height: card.thumbSize
                opacity: modelData.excluded ? 0.35 : 1.0
                FaceThumbnailView {
                    visible: tile.modelData.hasImage
                    faceId: tile.modelData.faceId
                    size: card.thumbSize
                    radius: 8
                }
                Rectangle {
                    visible: !tile.modelData.hasImage
                    anchors.fill: parent
                    radius: 8
                    color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)
                }
                Loader {
                    active: tile.modelData.excluded
                    anchors { top: parent.top; right: parent.right; margins: Theme.spaceXXS }
                    sourceComponent: Rectangle {
                        objectName: "excludedMark"
                        width: 16
                        height: 16
                        radius: 8
                        color: "red"
                        TintedSymbolIcon {
                            anchors.centerIn: parent
                            symbol: "xmark"
                            color: "white"
                            size: 10
                        }
                    }
                }
                HoverHandler { id: tileHover }
                ToolTip.visible: tileHover.hovered
                ToolTip.delay: 500
                ToolTip.text: tile.modelData.excluded ? "Wieder in die Gruppe aufnehmen"
                                                      : "Gehört nicht dazu – ausschließen"
                TapHandler {
                    onTapped: card.viewModel.toggleClusterFaceExclusion(card.clusterId, tile.modelData.faceId)
                }
            }
        }

        // Show-all toggle
        Label {
            objectName: "showAllToggle"
            visible: card.expandable
            text: card.expanded ? "Weniger anzeigen" : "Alle " + card.count(card.faceCount) + " anzeigen"
            font.pixelSize: Theme.smallSize
            color: card.accent
            TapHandler { onTapped: card.viewModel.toggleClusterExpanded(card.clusterId) }
            HoverHandler { cursorShape: Qt.PointingHandCursor }
        }

        // Suggestion, built only for a group that has one.
        Loader {
            Layout.fillWidth: true
            active: card.hasSuggestion
            visible: active
            sourceComponent: Rectangle {
                objectName: "suggestionBox"
                implicitHeight: suggestionRow.implicitHeight + 16
                radius: 8
                color: Qt.rgba(card.accent.r, card.accent.g, card.accent.b, 0.1)
                RowLayout {
                    id: suggestionRow
                    anchors { fill: parent; margins: Theme.spaceM }
                    spacing: Theme.spaceM
                    SymbolIcon { name: "sparkles"; size: 14 }
                    Label {
                        text: "Ist das <b>" + card.suggestedName.replace(/&/g, "&amp;").replace(/</g, "&lt;")
                              .replace(/>/g, "&gt;") + "</b>?"
                        textFormat: Text.StyledText
                    }
                    Label {
                        visible: card.suggestionPercent >= 0
                        text: card.count(card.suggestionPercent) + " %"
                        font.pixelSize: Theme.smallSize
                        color: card.secondary
                    }
                    Item { Layout.fillWidth: true }
                    Button {
                        objectName: "acceptSuggestion"
                        highlighted: true
                        font.pixelSize: Theme.smallSize
                        text: "Ja, zuweisen"
                        // In the style's colour of the label: the style draws a highlighted
                        // button light, so the highlight's text colour would leave it faint.
                        icon.source: Symbols.urlOf("checkmark")
                        enabled: card.includedCount > 0
                        onClicked: card.viewModel.assignClusterSuggestion(card.clusterId)
                    }
                }
            }
        }

        // Name row
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spaceM
            TextField {
                id: nameField
                objectName: "clusterNameField"
                Layout.fillWidth: true
                placeholderText: card.hasSuggestion ? "Anderer Name…" : "Wer ist das?"
                text: card.nameInput
                onTextEdited: card.viewModel.setClusterNameInput(card.clusterId, text)
                onAccepted: card.viewModel.assignClusterTypedName(card.clusterId)
            }
            // The known persons' button while there are any; its menu is made when it opens.
            Loader {
                active: card.knownNames.length > 0
                visible: active
                sourceComponent: ToolButton {
                    id: namesButton
                    objectName: "knownNamesButton"
                    flat: true
                    contentItem: SymbolIcon { name: "person.crop.circle"; size: 16 }
                    ToolTip.visible: hovered
                    ToolTip.text: "Bekannte Person auswählen"
                    onClicked: {
                        const menu = namesMenu.createObject(namesButton)
                        // Destroyed after the close: a menu closed while the window goes
                        // away is destroyed with it.
                        menu.closed.connect(() => Qt.callLater(() => { if (menu) menu.destroy() }))
                        menu.open()
                    }
                    Component {
                        id: namesMenu
                        // Below the button, its right edge on the button's: it opens towards
                        // the card, not over the panel beside the screen, and stays in the window.
                        FittingMenu {
                            x: namesButton.width - width
                            y: namesButton.height
                            Repeater {
                                model: card.knownNames
                                MenuItem {
                                    required property string modelData
                                    objectName: "knownName"
                                    text: modelData.replace(/&/g, "&&")
                                    onTriggered: card.viewModel.setClusterNameInput(card.clusterId, modelData)
                                }
                            }
                        }
                    }
                }
            }
            Button {
                objectName: "assignTypedName"
                text: "Zuweisen (" + card.count(card.includedCount) + ")"
                enabled: card.canAssignTyped
                onClicked: card.viewModel.assignClusterTypedName(card.clusterId)
            }
        }
    }
}
