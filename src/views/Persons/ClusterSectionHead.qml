import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The head of the suggested groups: title and count, the running regrouping, the grouping
// strictness (a regrouping on each release, a key press counting as one) and the button that
// shows hidden groups again.
Item {
    id: head
    objectName: "clustersHead"

    required property int topGap
    property PersonsViewModel viewModel

    height: topGap + row.implicitHeight

    SystemPalette { id: pal }
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    // Title and controls side by side, or the controls below the title when the room is narrow.
    GridLayout {
        id: row
        y: head.topGap
        width: head.width
        columns: head.width < 720 ? 1 : 2
        columnSpacing: Theme.spaceL
        rowSpacing: Theme.spaceM
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spaceXXS
            RowLayout {
                spacing: Theme.spaceS
                Label { text: "Vorgeschlagene Gruppen"; font.pixelSize: Theme.headlineSize; font.bold: true }
                Label {
                    objectName: "clustersHeadCount"
                    text: "(" + head.viewModel.formatCount(head.viewModel.rows.visibleClusterCount) + ")"
                    font.pixelSize: Theme.emphasisSize
                    color: head.secondary
                }
            }
            Label {
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                text: "Ähnliche unbekannte Gesichter wurden automatisch zusammengefasst. Falsche Gesichter per Klick ausschließen, dann der ganzen Gruppe einen Namen geben."
                font.pixelSize: Theme.smallSize
                color: head.secondary
            }
        }
        RowLayout {
        spacing: Theme.spaceL
        Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
        RowLayout {
            visible: head.viewModel.isClustering
            spacing: Theme.spaceS
            BusyIndicator {
                objectName: "clusterBusy"
                running: parent.visible
                // The style's padding would leave a dot of this size.
                padding: 0
                Layout.preferredWidth: 16
                Layout.preferredHeight: 16
            }
            Label {
                objectName: "clusterStatus"
                text: head.viewModel.clusterStatusText
                textFormat: Text.PlainText
                font.pixelSize: Theme.smallSize
                color: head.secondary
            }
        }
        RowLayout {
            spacing: Theme.spaceS
            ToolTip.visible: strictnessHover.hovered
            ToolTip.delay: 500
            ToolTip.text: "Höher = nur sehr ähnliche Gesichter werden gruppiert (weniger Fehler, mehr kleine Gruppen)"
            HoverHandler { id: strictnessHover }
            Label { text: "Strenge:"; font.pixelSize: Theme.smallSize; color: head.secondary }
            Slider {
                objectName: "clusterThresholdSlider"
                Layout.preferredWidth: 110
                from: 0.70
                to: 0.97
                stepSize: 0.01
                snapMode: Slider.SnapAlways
                value: head.viewModel.clusterThreshold
                onMoved: {
                    head.viewModel.clusterThreshold = value
                    // A key press moves the slider without a drag: it counts as a release.
                    if (!pressed)
                        head.viewModel.regroup()
                }
                onPressedChanged: if (!pressed) head.viewModel.regroup()
            }
            Label {
                objectName: "clusterThresholdText"
                text: head.viewModel.formatStrictness(head.viewModel.clusterThreshold)
                font.pixelSize: Theme.smallSize
                font.bold: true
                font.family: "monospace"
                color: pal.highlight
            }
        }
        Button {
            objectName: "showDismissedClusters"
            visible: head.viewModel.rows.dismissedClusterCount > 0
            text: "Ausgeblendete zeigen (" + head.viewModel.formatCount(head.viewModel.rows.dismissedClusterCount) + ")"
            onClicked: head.viewModel.showDismissedClusters()
        }
        }
    }
}
