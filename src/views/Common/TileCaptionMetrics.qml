import QtQuick
import Orvalis

// The caption row of a library tile: the least width that holds the date and the "Ungetaggt"
// badge side by side, and the height that a second line adds when a tile is narrower.
QtObject {
    readonly property real spacing: Theme.spaceXS
    readonly property real badgePadding: 10
    readonly property real lineSpacing: Theme.spaceXXS

    readonly property TextMetrics date: TextMetrics {
        font.pixelSize: Theme.captionSize
        text: "0000-00-00"
    }
    readonly property TextMetrics badge: TextMetrics {
        font.pixelSize: Theme.captionSize
        font.weight: Font.DemiBold
        text: "Ungetaggt"
    }

    readonly property real badgeWidth: Math.ceil(badge.advanceWidth) + badgePadding
    readonly property real rowWidth: Math.ceil(date.advanceWidth) + 1 + spacing + badgeWidth
    // The badge is the higher of the two: on one line it sets the row's height, so the date's
    // line and the gap are what the second line adds.
    readonly property real secondLineHeight: lineSpacing + Math.ceil(date.height)
}
