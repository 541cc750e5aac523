import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The head of the unnamed faces: during a narrowing its banner (the person, the counts, the
// strictness that narrows again on each change, confirm and clear), then the title with the
// count, the hint and the selection buttons.
Item {
    id: head
    objectName: "facesHead"

    required property int topGap
    property PersonsViewModel viewModel

    readonly property bool narrowing: viewModel.filteredPersonName !== ""
    readonly property int displayed: viewModel.rows.displayedFaceCount
    readonly property int selected: viewModel.selectedCount

    height: topGap + column.implicitHeight

    SystemPalette { id: pal }
    readonly property color accent: pal.highlight
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)

    function count(n) { return viewModel.formatCount(n) }

    ColumnLayout {
        id: column
        y: head.topGap
        width: head.width
        spacing: Theme.spaceL

        // Narrowing banner
        Rectangle {
            objectName: "narrowingBanner"
            visible: head.narrowing
            Layout.fillWidth: true
            implicitHeight: banner.implicitHeight + 24
            radius: 10
            color: Qt.rgba(head.accent.r, head.accent.g, head.accent.b, 0.12)
            border.width: 1
            border.color: Qt.rgba(head.accent.r, head.accent.g, head.accent.b, 0.3)
            GridLayout {
                id: banner
                anchors { fill: parent; margins: Theme.spaceL }
                columns: head.width < 820 ? 1 : 2
                columnSpacing: Theme.spaceL
                rowSpacing: Theme.spaceM
                RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceL
                SymbolIcon { name: "person.crop.circle.badge.checkmark"; size: 24 }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spaceXXS
                    Label {
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: "Eingegrenzt auf ähnliche Gesichter zu '" + head.viewModel.filteredPersonName + "'"
                        textFormat: Text.PlainText
                        font.pixelSize: Theme.emphasisSize
                        font.bold: true
                    }
                    Label {
                        objectName: "narrowingCounts"
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: head.count(head.displayed) + " passende Gesichter gefunden • "
                              + head.count(head.selected) + " markiert"
                        font.pixelSize: Theme.smallSize
                        color: head.secondary
                    }
                }
                }
                Flow {
                Layout.fillWidth: true
                spacing: Theme.spaceL
                Rectangle {
                    width: strictness.implicitWidth + 16
                    height: strictness.implicitHeight + 8
                    radius: 6
                    color: Qt.rgba(pal.base.r, pal.base.g, pal.base.b, 0.8)
                    RowLayout {
                        id: strictness
                        anchors.centerIn: parent
                        spacing: Theme.spaceS
                        Label { text: "Strenge:"; font.pixelSize: Theme.smallSize; color: head.secondary }
                        Slider {
                            objectName: "filterThresholdSlider"
                            Layout.preferredWidth: 85
                            from: 0.65
                            to: 0.90
                            stepSize: 0.02
                            snapMode: Slider.SnapAlways
                            value: head.viewModel.filterThreshold
                            onMoved: head.viewModel.filterThreshold = value
                        }
                        Label {
                            objectName: "filterThresholdText"
                            text: head.viewModel.formatStrictness(head.viewModel.filterThreshold)
                            font.pixelSize: Theme.smallSize
                            font.bold: true
                            font.family: "monospace"
                            color: head.accent
                        }
                    }
                }
                Button {
                    objectName: "confirmNarrowing"
                    visible: head.selected > 0
                    highlighted: true
                    icon.source: Symbols.urlOf("checkmark.circle.fill")
                    text: "Allen " + head.count(head.selected) + " den Namen '"
                          + head.viewModel.filteredPersonName.replace(/&/g, "&&") + "' zuweisen"
                    onClicked: head.viewModel.confirmNarrowing()
                }
                Button {
                    text: "Eingrenzung aufheben"
                    onClicked: head.viewModel.clearFaceFilter()
                }
                }
            }
        }

        // Section head
        GridLayout {
            Layout.fillWidth: true
            columns: head.width < 640 ? 1 : 2
            columnSpacing: Theme.spaceL
            rowSpacing: Theme.spaceM
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spaceXXS
                RowLayout {
                    spacing: Theme.spaceS
                    Label {
                        objectName: "facesTitle"
                        text: head.narrowing ? "Gefilterte Gesichter"
                                             : head.viewModel.rows.visibleClusterCount > 0 ? "Weitere unbenannte Gesichter"
                                                                                           : "Unbenannte Gesichter"
                        font.pixelSize: Theme.headlineSize
                        font.bold: true
                    }
                    Label {
                        objectName: "facesHeadCount"
                        text: "(" + head.count(head.displayed) + ")"
                        font.pixelSize: Theme.emphasisSize
                        color: head.secondary
                    }
                }
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    text: head.narrowing ? "Bestätige die Zuordnung oder passe die Auswahl vor dem Zuweisen an."
                                         : "Markiere einzelne oder mehrere Gesichter, um ihnen denselben Namen zu geben."
                    font.pixelSize: Theme.smallSize
                    color: head.secondary
                }
            }
            RowLayout {
                spacing: Theme.spaceM
                Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                Button {
                    objectName: "assignSelection"
                    visible: head.viewModel.rows.selectedFaceCount > 0
                    highlighted: true
                    text: "Namen zuweisen (" + head.count(head.selected) + ")"
                    onClicked: head.viewModel.openBulkNameDialog()
                }
                Button {
                    objectName: "clearSelection"
                    visible: head.viewModel.rows.selectedFaceCount > 0
                    text: "Auswahl aufheben"
                    onClicked: head.viewModel.clearSelection()
                }
                Button {
                    objectName: "selectAllOrNone"
                    // With the whole selection shown, "Auswahl aufheben" already empties it.
                    visible: !(head.viewModel.rows.selectedFaceCount > 0
                               && head.viewModel.rows.selectedFaceCount === head.displayed)
                    text: head.viewModel.rows.selectedFaceCount === head.displayed ? "Keine auswählen" : "Alle auswählen"
                    onClicked: head.viewModel.selectAllOrNone()
                }
            }
        }
    }
}
