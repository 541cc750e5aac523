import QtQuick
import Orvalis

// A symbol by its name, drawn from the SVG icons shipped with the program.
Image {
    id: icon

    property string name
    property int size: 16

    source: Symbols.urlOf(name)
    width: size
    height: size
    sourceSize.width: size
    sourceSize.height: size
    fillMode: Image.PreserveAspectFit
}
