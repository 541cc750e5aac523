import QtQuick

// Paints the corners outside a rounded rectangle of the given radius in a solid colour, so that
// what lies below looks rounded on a background of that colour.
Canvas {
    id: mask

    property real radius: 6
    property color color: "white"

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onColorChanged: requestPaint()
    onRadiusChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        const r = mask.radius
        ctx.reset()
        ctx.fillStyle = mask.color
        ctx.fillRule = Qt.OddEvenFill
        ctx.beginPath()
        ctx.rect(0, 0, width, height)
        ctx.moveTo(r, 0)
        ctx.arcTo(0, 0, 0, r, r)
        ctx.lineTo(0, height - r)
        ctx.arcTo(0, height, r, height, r)
        ctx.lineTo(width - r, height)
        ctx.arcTo(width, height, width, height - r, r)
        ctx.lineTo(width, r)
        ctx.arcTo(width, 0, width - r, 0, r)
        ctx.closePath()
        ctx.fill()
    }
}
