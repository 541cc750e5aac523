import QtQuick
import Orvalis

// One row of an adaptive grid of cards: the columns as wide as the room allows between the
// smallest and the largest width, the grid centred; the row's cells in its first columns.
Item {
    id: row

    required property int topGap
    required property var cells
    property int columns: 1
    property real minimumCell: 100
    property real maximumCell: 200
    property real spacing: Theme.spaceM
    property Component cell

    readonly property real cellWidth: Math.max(minimumCell > width ? width : minimumCell,
                                               Math.min(maximumCell, (width - (columns - 1) * spacing) / columns))
    readonly property real gridWidth: columns * cellWidth + (columns - 1) * spacing

    x: 16
    width: ListView.view ? ListView.view.width - 32 : 0
    height: topGap + cellsRow.implicitHeight

    Row {
        id: cellsRow
        x: Math.max(0, (row.width - row.gridWidth) / 2)
        y: row.topGap
        spacing: row.spacing
        Repeater {
            model: row.cells
            delegate: row.cell
            onItemAdded: (index, item) => item.width = Qt.binding(() => row.cellWidth)
        }
    }
}
