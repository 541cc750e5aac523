import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import QtQuick.Controls.Fusion
import QtQuick.Controls.Fusion.impl

// Fusion's text field, whose placeholder is never cut: a little too long for the field, it is set
// a little smaller on its one line; much too long, it wraps onto further lines at its own size,
// and the field is as high as those lines, also while it holds text.
T.TextField {
    id: control

    implicitWidth: implicitBackgroundWidth + leftInset + rightInset
                   || Math.max(contentWidth, placeholder.implicitWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding,
                             placeholder.implicitHeight + topPadding + bottomPadding)

    padding: 4

    color: control.palette.text
    selectionColor: control.palette.highlight
    selectedTextColor: control.palette.highlightedText
    placeholderTextColor: control.palette.placeholderText
    verticalAlignment: TextInput.AlignVCenter

    // The least share of its size the placeholder is set at on one line.
    readonly property real placeholderLeastScale: 0.8
    TextMetrics {
        id: placeholderLine
        font: control.font
        text: control.placeholderText
    }
    readonly property bool placeholderShrinks: placeholder.width < placeholderLine.advanceWidth
                                               && placeholder.width >= placeholderLine.advanceWidth * placeholderLeastScale

    PlaceholderText {
        id: placeholder
        objectName: "placeholder"
        x: control.leftPadding
        y: control.topPadding
        width: control.width - (control.leftPadding + control.rightPadding)
        height: control.height - (control.topPadding + control.bottomPadding)

        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        visible: !control.length && !control.preeditText && (!control.activeFocus || control.horizontalAlignment !== Qt.AlignHCenter)
        // A size that changes with the width keeps the field's height, which a layout inside
        // another one would not follow while it places the field.
        fontSizeMode: control.placeholderShrinks ? Text.HorizontalFit : Text.FixedSize
        minimumPixelSize: Math.max(1, Math.floor(control.font.pixelSize * control.placeholderLeastScale))
        minimumPointSize: Math.max(1, Math.floor(control.font.pointSize * control.placeholderLeastScale))
        wrapMode: control.placeholderShrinks ? Text.NoWrap : Text.Wrap
        // Only a field held lower than its placeholder's lines cuts the last one.
        elide: Text.ElideRight
        renderType: control.renderType
    }

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: 24

        radius: 2
        color: control.palette.base
        border.color: control.activeFocus ? Fusion.highlightedOutline(control.palette) : Fusion.outline(control.palette)

        Rectangle {
            x: 1; y: 1
            width: parent.width - 2
            height: parent.height - 2
            color: "transparent"
            border.color: Color.transparent(Fusion.highlightedOutline(control.palette), 40 / 255)
            visible: control.activeFocus
            radius: 1.7
        }

        Rectangle {
            x: 2
            y: 1
            width: parent.width - 4
            height: 1
            color: Fusion.topShadow
        }
    }
}
