import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt.labs.qmlmodels
import Orvalis

// The library pane: the loaded records as a grid or as a month timeline with pinned headers
// and the month index, paging in further records near the end. The toolbar row and the
// selection bar plug in as components; the tiles call the view model's commands themselves.
Item {
    id: gallery
    objectName: "galleryView"

    property var appState: null
    property Component toolbar: null
    property Component selectionBar: null
    property string searchInput: ""
    property bool isSearchFocused: false
    readonly property alias viewModel: vm
    readonly property alias listView: list

    readonly property real padding: Theme.spaceXL
    readonly property real rowSpacing: Theme.spaceXL
    readonly property real sectionSpacing: 20
    // A tile is its picture and the caption below it, with a second caption line where the
    // tiles are narrow.
    readonly property real captionHeight: 44
    readonly property real tileHeight: vm.cellWidth + captionHeight + (vm.captionStacked ? vm.captionLineHeight : 0)
    readonly property real headerHeight: 42
    readonly property real gridLeft: Math.max(padding, (list.width - vm.gridRowWidth) / 2)

    focus: true
    Keys.onSpacePressed: event => {
        if (gallery.isSearchFocused) {
            event.accepted = false;
            return;
        }
        vm.toggleQuickLook();
    }

    SystemPalette { id: pal }
    TileCaptionMetrics { id: captionMetrics }

    GalleryViewModel {
        id: vm
        appState: gallery.appState
        availableWidth: Math.max(0, list.width - 2 * gallery.padding)
        // Two rows of tiles (under a month header in the timeline) fit into the list, also while
        // the selection bar takes its room: the tiles keep their size as it comes and goes.
        maxCellWidth: (list.height - gallery.padding - (vm.isTimeline ? gallery.headerHeight : 0)
                       - (selectionBarSlot.item ? selectionBarSlot.item.fullHeight : 0)) / 2
                      - gallery.captionHeight - gallery.rowSpacing
        captionRowWidth: captionMetrics.rowWidth
        captionLineHeight: captionMetrics.secondLineHeight
        onScrollToRowRequested: row => gallery.scrollToRow(row)
        onRevealRowRequested: row => gallery.revealRow(row)
        // The preview never keeps the keys: the gallery holds them while it opens and closes.
        onQuickLookUrlChanged: gallery.forceActiveFocus()
    }

    // The list's content position clamped to its bounds.
    function clampedContentY(y) {
        const top = list.originY - list.topMargin;
        const bottom = list.originY + list.contentHeight + list.bottomMargin - list.height;
        return Math.max(top, Math.min(y, bottom));
    }
    // The row at the top of what the selection bar leaves free.
    function positionAtRow(row) {
        list.positionViewAtIndex(row, ListView.Beginning);
        list.contentY = clampedContentY(list.contentY - selectionBarSlot.room);
    }
    function revealRow(row) {
        list.positionViewAtIndex(row, ListView.Contain);
        const item = list.itemAtIndex(row);
        if (item && item.y - list.contentY < selectionBarSlot.room)
            list.contentY = clampedContentY(item.y - selectionBarSlot.room);
    }

    function scrollToRow(row) {
        if (row < 0 || row >= list.count)
            return;
        scrollAnimation.stop();
        const from = list.contentY;
        gallery.positionAtRow(row);
        const to = list.contentY;
        scrollAnimation.targetRow = row;
        list.contentY = from;
        scrollAnimation.from = from;
        scrollAnimation.to = to;
        scrollAnimation.start();
    }

    NumberAnimation {
        id: scrollAnimation
        property int targetRow: -1
        target: list
        property: "contentY"
        duration: 250
        easing.type: Easing.InOutQuad
        // The list estimates rows it has not built; land exactly on the header.
        onFinished: if (targetRow >= 0 && targetRow < list.count) gallery.positionAtRow(targetRow)
    }

    // The rows in view go to the month tracker after the layout pass, never during it.
    function reportVisibleRows() {
        if (!vm.isTimeline || list.count === 0)
            return;
        const rows = [];
        const items = list.contentItem.children;
        for (let i = 0; i < items.length; ++i) {
            const item = items[i];
            if (item.rowIndex === undefined || item.rowIndex < 0 || !item.visible)
                continue;
            const top = item.y - list.contentY;
            const bottom = top + item.height - gallery.rowSpacing;
            if (bottom < -list.height || top > 2 * list.height)
                continue;
            rows.push({ row: item.rowIndex, top: top, bottom: bottom });
        }
        rows.sort((a, b) => a.row - b.row);
        vm.updateVisibleRows(rows);
    }
    function pageInWhenNearEnd() {
        if (vm.hasMoreImages && list.footerItem && list.footerItem.y - list.contentY < list.height + list.height)
            vm.loadMore();
    }
    function afterScroll() {
        reportVisibleRows();
        pageInWhenNearEnd();
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        TimelineIndexPanel {
            id: indexPanel
            objectName: "timelineIndexPanel"
            visible: vm.showsTimelinePanel
            Layout.fillHeight: true
            Layout.preferredWidth: 104
            monthCounts: vm.timelineCounts
            descending: vm.descending
            currentKey: vm.tracker.currentKey
            loadingKey: vm.loadingTimelineKey
            onMonthSelected: key => vm.jumpToMonth(key)
        }
        Rectangle {
            visible: vm.showsTimelinePanel
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: pal.mid
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 0

            Loader {
                Layout.fillWidth: true
                active: gallery.toolbar !== null
                visible: active
                sourceComponent: gallery.toolbar
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: pal.mid
            }

            Item {
                Layout.fillWidth: true
                Layout.fillHeight: true

                ColumnLayout {
                    id: emptyState
                    objectName: "emptyState"
                    anchors.centerIn: parent
                    visible: vm.imageCount === 0
                    spacing: Theme.spaceM
                    SymbolIcon {
                        Layout.alignment: Qt.AlignHCenter
                        name: "photo.on.rectangle.angled"
                        size: 48
                        opacity: 0.5
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Keine Bilder gefunden"
                        font.pixelSize: Theme.titleSize
                        font.bold: true
                    }
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "Es gibt keine passenden Bilder für diesen Filter."
                        opacity: 0.7
                    }
                    Button {
                        objectName: "resetFilterButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Filter zurücksetzen und alle anzeigen"
                        highlighted: true
                        onClicked: {
                            gallery.searchInput = "";
                            vm.resetViewAndShowAll();
                        }
                    }
                }

                ListView {
                    id: list
                    objectName: "galleryList"
                    anchors.fill: parent
                    visible: vm.imageCount > 0
                    clip: true
                    model: vm.rows
                    // The selection bar lies over the top of the list. While it shows, the list
                    // has its height as room above the first row, and a list too short to scroll
                    // as much room below, so the tiles stay where they are and the first row can
                    // still be scrolled out from under the bar.
                    topMargin: gallery.padding + selectionBarSlot.room
                    bottomMargin: gallery.padding + (selectionBarSlot.room > 0
                        ? Math.max(0, list.height - 2 * gallery.padding - list.contentHeight) : 0)
                    cacheBuffer: Math.max(400, height)
                    boundsBehavior: Flickable.StopAtBounds
                    reuseItems: false
                    ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }

                    onContentYChanged: Qt.callLater(gallery.afterScroll)
                    onCountChanged: Qt.callLater(gallery.afterScroll)
                    onHeightChanged: Qt.callLater(gallery.afterScroll)

                    delegate: DelegateChooser {
                        role: "kind"
                        DelegateChoice {
                            roleValue: "header"
                            Item {
                                id: headerRow
                                required property int index
                                required property string title
                                required property int sectionRecordCount
                                readonly property int rowIndex: index
                                width: ListView.view.width
                                height: (index > 0 ? gallery.sectionSpacing : 0) + gallery.headerHeight
                                TapHandler { onTapped: vm.commands.clearSelection() }
                                SectionHeader {
                                    anchors.bottom: parent.bottom
                                    x: gallery.padding
                                    width: parent.width - 2 * gallery.padding
                                    height: gallery.headerHeight
                                    title: headerRow.title
                                    count: headerRow.sectionRecordCount
                                }
                            }
                        }
                        DelegateChoice {
                            roleValue: "tiles"
                            Item {
                                id: tileRow
                                required property int index
                                required property var tiles
                                required property int tileCount
                                required property int firstRecord
                                readonly property int rowIndex: index
                                width: ListView.view.width
                                height: gallery.tileHeight + gallery.rowSpacing
                                TapHandler { onTapped: vm.commands.clearSelection() }
                                Repeater {
                                    model: tileRow.tileCount
                                    ImageThumbnailCell {
                                        required property int index
                                        objectName: "tile_" + (tileRow.firstRecord + index)
                                        commands: vm.commands
                                        x: gallery.gridLeft + index * (vm.cellWidth + 14)
                                        width: vm.cellWidth
                                        height: gallery.tileHeight
                                        image: tileRow.tiles[index] ?? null
                                        isSelected: image !== null && vm.focusedId === image.id
                                        isMultiSelected: vm.selectionRevision >= 0 && image !== null && vm.isMultiSelected(image.id)
                                        albums: vm.manualAlbums
                                        excludeFromPersonName: vm.activePersonFilter
                                        onFocusRequested: gallery.forceActiveFocus()
                                        // The last loaded tile coming into view pages in more.
                                        Component.onCompleted: {
                                            if (tileRow.firstRecord + index === vm.imageCount - 1)
                                                vm.loadMore();
                                        }
                                    }
                                }
                            }
                        }
                    }

                    footer: Item {
                        objectName: "loadingRow"
                        width: ListView.view.width
                        height: vm.hasMoreImages ? 24 + loadingRow.implicitHeight + 24 : 0
                        visible: vm.hasMoreImages
                        // After the change: the request changes what the binding above reads.
                        onVisibleChanged: if (visible) Qt.callLater(vm.loadMore)
                        Row {
                            id: loadingRow
                            anchors.centerIn: parent
                            spacing: Theme.spaceM
                            BusyIndicator {
                                width: 18
                                height: 18
                                running: parent.visible
                            }
                            Label {
                                anchors.verticalCenter: parent.verticalCenter
                                text: vm.loadingRowText
                                font.pixelSize: Theme.smallSize
                                opacity: 0.7
                            }
                        }
                    }
                }

                // The header of the month at the top stays pinned; the next header pushes it up.
                SectionHeader {
                    id: pinnedHeader
                    objectName: "pinnedHeader"
                    readonly property int topRow: list.indexAt(gallery.padding, list.contentY + selectionBarSlot.room + 1)
                    readonly property var section: vm.isTimeline && topRow >= 0 && list.count > 0 ? vm.rows.sectionOfRow(topRow) : null
                    readonly property Item ownHeader: section ? list.itemAtIndex(section.headerRow) : null
                    readonly property Item nextHeader: section && section.nextHeaderRow >= 0 ? list.itemAtIndex(section.nextHeaderRow) : null
                    readonly property real nextTop: nextHeader ? nextHeader.y + nextHeader.height - gallery.headerHeight - list.contentY : 1e9
                    visible: list.visible && section !== null
                             && (ownHeader === null
                                 || ownHeader.y + ownHeader.height - gallery.headerHeight - list.contentY < selectionBarSlot.room)
                    x: gallery.padding
                    y: selectionBarSlot.room + Math.min(0, nextTop - selectionBarSlot.room - height)
                    width: list.width - 2 * gallery.padding
                    height: gallery.headerHeight
                    title: section ? section.title : ""
                    count: section ? section.count : 0
                }

                // The bar is there only while items are selected and takes no room otherwise.
                // It lies over the band above the first row; the list keeps its content where
                // it is as the bar comes and goes, so no tile moves under the pointer.
                Loader {
                    id: selectionBarSlot
                    objectName: "selectionBarSlot"
                    // The height the list leaves above its first row for the bar.
                    property real room: 0
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    active: gallery.selectionBar !== null && gallery.appState !== null
                    visible: active
                    sourceComponent: gallery.selectionBar
                    onHeightChanged: {
                        const y = list.contentY;
                        room = height;
                        list.contentY = gallery.clampedContentY(y);
                    }
                }
            }
        }
    }

    QuickLookWindow {
        url: vm.quickLookUrl
        onCloseRequested: vm.quickLookUrl = ""
        onNavigateRequested: offset => vm.commands.navigateSelected(offset)
    }
}
