import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The hits of a search panel as scored library tiles, best first, in adaptive columns (each
// 180 to 260 wide, 14 apart, centred, 16 around); above them the last failed action, and the
// tagging dialog over the panel. Both search panels show their hits with it.
Item {
    id: area
    objectName: "searchResultGrid"

    required property SearchResults results
    property bool showsScores: true
    property real rowSpacing: 14
    // The tagging dialog's ready tags: one suggested tag, or a list that takes its place.
    property string suggestedTag: ""
    property var suggestedTags: []
    property string suggestionsLabel: "Suchbegriff als Tag übernehmen:"
    property int dialogWidth: 440
    readonly property int count: grid.count

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            objectName: "resultActionError"
            visible: area.results.actionError !== ""
            Layout.fillWidth: true
            Layout.leftMargin: Theme.spaceXL
            Layout.rightMargin: Theme.spaceXL
            Layout.topMargin: Theme.spaceM
            spacing: Theme.spaceS
            SymbolIcon { name: "exclamationmark.triangle"; size: 14; Layout.alignment: Qt.AlignTop }
            Label {
                objectName: "resultActionErrorText"
                Layout.fillWidth: true
                text: area.results.actionError
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.pixelSize: Theme.smallSize
                color: "#dc2626"
            }
        }

        GridView {
            id: grid
            objectName: "resultGrid"
            Layout.fillWidth: true
            Layout.fillHeight: true
            visible: count > 0
            clip: true
            model: area.results.displayed
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn; visible: grid.contentHeight > grid.height }

            readonly property real spacingX: 14
            readonly property real inner: Math.max(1, width - 32)
            readonly property int columns: Math.max(1, Math.floor((inner + spacingX) / (180 + spacingX)))
            readonly property real tileWidth: Math.min(260, (inner - (columns - 1) * spacingX) / columns)
            readonly property real tileHeight: tileWidth + 52
            readonly property real rowWidth: columns * tileWidth + (columns - 1) * spacingX
            // The grid places a column per whole cell (gap included) that fits between the
            // margins, so the right margin leaves room for exactly `columns` cells.
            leftMargin: (width - rowWidth) / 2
            rightMargin: (width - rowWidth) / 2 - spacingX - 0.5
            topMargin: Theme.spaceXL
            bottomMargin: Theme.spaceXL
            cellWidth: tileWidth + spacingX
            cellHeight: tileHeight + area.rowSpacing

            delegate: Item {
                id: tile
                required property int index
                required property var image
                required property double score
                width: grid.cellWidth
                height: grid.cellHeight
                ImageThumbnailCell {
                    objectName: "resultTile_" + tile.index
                    width: grid.tileWidth
                    height: grid.tileHeight
                    commands: area.results.commands
                    image: tile.image
                    score: area.showsScores ? tile.score : null
                    isSelected: area.results.focusedId === tile.image.id
                    isMultiSelected: area.results.multiSelection && area.results.appState !== null
                                     && area.results.selectedCount >= 0
                                     && area.results.appState.isSelected(tile.image.id)
                    albums: area.results.albums
                }
            }
        }
    }

    BatchTagDialog {
        id: tagDialog
        width: area.dialogWidth
        targetCount: area.results.tagDialogTargetCount
        tagInput: area.results.tagInput
        suggestedTag: area.suggestedTag
        suggestedTags: area.suggestedTags
        suggestionsLabel: area.suggestionsLabel
        onTagInputEdited: text => area.results.tagInput = text
        onSuggestionChosen: tag => area.results.addTagToInput(tag)
        onSaveRequested: {
            area.results.performBatchTagging()
            area.results.showTagDialog = false
        }
        onCancelRequested: area.results.showTagDialog = false
    }

    Connections {
        target: area.results
        function onShowTagDialogChanged() {
            if (area.results.showTagDialog && !tagDialog.opened)
                tagDialog.open()
            else if (!area.results.showTagDialog && tagDialog.opened)
                tagDialog.close()
        }
    }
}
