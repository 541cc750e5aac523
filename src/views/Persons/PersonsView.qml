import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Orvalis

// The screen of "Personen & Gesichter": the header with the counts and the scan button, the
// scan's progress strip, and either the empty state or the scrolling content with the persons,
// the suggested groups and the unnamed faces. Every opening loads the data and regroups. The
// bulk-name sheet and the two name alerts open over it.
Item {
    id: screen
    objectName: "personsView"

    property var appState: AppState
    readonly property PersonsViewModel viewModel: vm

    SystemPalette { id: pal }
    readonly property color accent: pal.highlight
    readonly property color secondary: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.6)
    // A scan or a narrowing gathering its vectors.
    readonly property bool busy: vm.isScanning || vm.isNarrowing
    readonly property bool showsContent: vm.namedPersonCount > 0 || vm.unnamedFaceCount > 0 || busy

    PersonsViewModel {
        id: vm
        appState: screen.appState
    }
    Component.onCompleted: vm.load()

    function count(n) { return vm.formatCount(n) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header bar
        Rectangle {
            objectName: "personsHeader"
            Layout.fillWidth: true
            implicitHeight: headerRow.implicitHeight + 28
            color: pal.window
            RowLayout {
                id: headerRow
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: Theme.spaceL }
                spacing: Theme.spaceL
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: Theme.spaceXXS
                    RowLayout {
                        spacing: Theme.spaceM
                        SymbolIcon { name: "person.2.fill"; size: 18 }
                        Label {
                            text: "Personen & Gesichter"
                            font.pixelSize: Theme.emphasisSize
                            font.bold: true
                        }
                    }
                    Label {
                        objectName: "countLine"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        text: screen.count(vm.namedPersonCount) + " benannte Personen • "
                              + screen.count(vm.totalFacesCount) + " erkannte Gesichter in der Mediathek"
                        font.pixelSize: Theme.smallSize
                        color: screen.secondary
                    }
                }
                Button {
                    objectName: "scanButton"
                    highlighted: true
                    enabled: !screen.busy
                    onClicked: vm.startFaceScan()
                    contentItem: RowLayout {
                        spacing: Theme.spaceS
                        BusyIndicator {
                            objectName: "scanBusy"
                            visible: screen.busy
                            running: visible
                            // The style's padding would leave a dot of this size.
                            padding: 0
                            Layout.preferredWidth: 16
                            Layout.preferredHeight: 16
                        }
                        SymbolIcon {
                            visible: !screen.busy
                            name: "sparkles"
                            size: 14
                        }
                        Label {
                            objectName: "scanButtonText"
                            text: screen.busy ? "Erkenne Gesichter (" + vm.scanPercent(vm.scanProgress) + "%)..."
                                              : "Gesichter jetzt scannen"
                            color: pal.buttonText
                        }
                    }
                }
            }
        }

        // Scan progress strip
        Rectangle {
            objectName: "scanStrip"
            visible: screen.busy
            Layout.fillWidth: true
            implicitHeight: strip.implicitHeight + 12
            color: Qt.rgba(screen.accent.r, screen.accent.g, screen.accent.b, 0.08)
            ColumnLayout {
                id: strip
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter
                          leftMargin: Theme.spaceL; rightMargin: Theme.spaceL }
                spacing: Theme.spaceXS
                ProgressBar {
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: vm.scanProgress
                }
                Label {
                    objectName: "scanStatus"
                    Layout.alignment: Qt.AlignHCenter
                    text: vm.scanStatusText
                    textFormat: Text.PlainText
                    font.pixelSize: Theme.captionSize
                    color: screen.secondary
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            height: 1
            color: Qt.rgba(pal.windowText.r, pal.windowText.g, pal.windowText.b, 0.15)
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            EmptyStateView {
                objectName: "personsEmptyState"
                anchors.fill: parent
                visible: !screen.showsContent
                symbol: "person.crop.circle.badge.questionmark"
                title: "Keine Gesichter erfasst"
                description: vm.emptyStateDescription
                actionText: "Gesichtserkennung starten"
                onActionTriggered: vm.startFaceScan()
            }

            ListView {
                id: list
                objectName: "personsContent"
                anchors.fill: parent
                visible: screen.showsContent
                clip: true
                topMargin: Theme.spaceXL
                bottomMargin: Theme.spaceXL
                model: vm.rows
                reuseItems: false
                cacheBuffer: 400
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                readonly property real innerWidth: Math.max(0, width - 32)
                onInnerWidthChanged: updateColumns()
                Component.onCompleted: updateColumns()
                function updateColumns() {
                    vm.rows.personColumns = vm.rows.adaptiveColumns(innerWidth, 160, 16)
                    vm.rows.faceColumns = vm.rows.adaptiveColumns(innerWidth, 140, 14)
                }

                delegate: DelegateChooser {
                    role: "kind"

                    DelegateChoice {
                        roleValue: PersonsRowModel.PersonsHead
                        Item {
                            required property int topGap
                            objectName: "personsHead"
                            x: 16
                            width: list.innerWidth
                            height: topGap + personsTitle.implicitHeight
                            RowLayout {
                                id: personsTitle
                                y: parent.topGap
                                Label { text: "Personen"; font.pixelSize: Theme.headlineSize; font.bold: true }
                                Label {
                                    objectName: "personsHeadCount"
                                    text: "(" + screen.count(vm.namedPersonCount) + ")"
                                    font.pixelSize: Theme.emphasisSize
                                    color: screen.secondary
                                }
                            }
                        }
                    }

                    DelegateChoice {
                        roleValue: PersonsRowModel.PersonRow
                        GridRow {
                            minimumCell: 160
                            maximumCell: 210
                            spacing: Theme.spaceXL
                            columns: vm.rows.personColumns
                            cell: Component {
                                PersonCard {
                                    required property var modelData
                                    objectName: "personCard"
                                    viewModel: vm
                                    name: modelData.name
                                    count: modelData.count
                                    faceId: modelData.faceId
                                    onTapped: vm.openPersonPhotos(modelData.name)
                                    onRenameRequested: vm.openRenameDialog(modelData.name)
                                    onFilterUnnamedFacesRequested: vm.filterUnnamedFacesForPerson(modelData.name)
                                }
                            }
                        }
                    }

                    DelegateChoice {
                        roleValue: PersonsRowModel.ClustersHead
                        ClusterSectionHead {
                            x: 16
                            width: list.innerWidth
                            viewModel: vm
                        }
                    }

                    DelegateChoice {
                        roleValue: PersonsRowModel.ClusterCard
                        Item {
                            id: clusterRow
                            required property int topGap
                            required property string clusterId
                            required property int faceCount
                            required property int excludedCount
                            required property int includedCount
                            required property int cohesionPercent
                            required property bool hasSuggestion
                            required property string suggestedName
                            required property int suggestionPercent
                            required property var clusterFaces
                            required property bool expandable
                            required property bool expanded
                            required property string nameInput
                            x: 16
                            width: list.innerWidth
                            height: topGap + clusterCard.implicitHeight
                            FaceClusterCard {
                                id: clusterCard
                                objectName: "clusterCard"
                                y: clusterRow.topGap
                                width: parent.width
                                viewModel: vm
                                knownNames: vm.knownNames
                                clusterId: clusterRow.clusterId
                                faceCount: clusterRow.faceCount
                                excludedCount: clusterRow.excludedCount
                                includedCount: clusterRow.includedCount
                                cohesionPercent: clusterRow.cohesionPercent
                                hasSuggestion: clusterRow.hasSuggestion
                                suggestedName: clusterRow.suggestedName
                                suggestionPercent: clusterRow.suggestionPercent
                                faces: clusterRow.clusterFaces
                                expandable: clusterRow.expandable
                                expanded: clusterRow.expanded
                                nameInput: clusterRow.nameInput
                            }
                        }
                    }

                    DelegateChoice {
                        roleValue: PersonsRowModel.FacesHead
                        UnnamedFacesHead {
                            x: 16
                            width: list.innerWidth
                            viewModel: vm
                        }
                    }

                    DelegateChoice {
                        roleValue: PersonsRowModel.FaceRow
                        GridRow {
                            minimumCell: 140
                            maximumCell: 175
                            spacing: Theme.spaceL
                            columns: vm.rows.faceColumns
                            cell: Component {
                                UnnamedFaceCard {
                                    required property var modelData
                                    objectName: "unnamedFaceCard"
                                    viewModel: vm
                                    faceId: modelData.faceId
                                    title: modelData.title
                                    isSelected: modelData.selected
                                    onToggleSelect: vm.toggleFaceSelection(modelData.faceId)
                                    onSingleName: vm.openNameDialog(modelData.faceId)
                                    onFindSimilar: vm.findSimilarForFace(modelData.faceId)
                                    onReveal: vm.revealFace(modelData.faceId)
                                }
                            }
                        }
                    }

                    DelegateChoice {
                        roleValue: PersonsRowModel.NoMatch
                        Item {
                            required property int topGap
                            objectName: "noMatchNotice"
                            x: 16
                            width: list.innerWidth
                            height: topGap + notice.implicitHeight + 40
                            ColumnLayout {
                                id: notice
                                y: parent.topGap + 20
                                anchors.horizontalCenter: parent.horizontalCenter
                                spacing: Theme.spaceM
                                Label {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: "Keine unbenannten Gesichter gefunden, die optisch zu dieser Person passen."
                                    font.pixelSize: Theme.smallSize
                                    color: screen.secondary
                                }
                                Button {
                                    Layout.alignment: Qt.AlignHCenter
                                    text: "Eingrenzung aufheben"
                                    onClicked: vm.clearFaceFilter()
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    PersonsDialogs {
        viewModel: vm
    }
}
