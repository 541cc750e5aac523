pragma Singleton
import QtQuick

// The one type and spacing scale of the screens, in pixels.
QtObject {
    readonly property int captionSize: 10
    readonly property int smallSize: 11
    readonly property int bodySize: 12
    readonly property int emphasisSize: 13
    readonly property int headlineSize: 15
    readonly property int titleSize: 18
    readonly property int largeTitleSize: 22
    readonly property int displaySize: 28

    readonly property int spaceXXS: 2
    readonly property int spaceXS: 4
    readonly property int spaceS: 6
    readonly property int spaceM: 8
    readonly property int spaceL: 12
    readonly property int spaceXL: 16
    readonly property int spaceXXL: 24
}
