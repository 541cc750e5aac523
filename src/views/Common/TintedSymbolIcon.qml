import QtQuick
import QtQuick.Controls.impl
import Orvalis

// A symbol drawn in one colour of the caller's choice (white on a badge, the accent colour).
IconImage {
    property string symbol
    property int size: 16

    source: Symbols.urlOf(symbol)
    width: size
    height: size
    sourceSize.width: size
    sourceSize.height: size
    fillMode: Image.PreserveAspectFit
}
