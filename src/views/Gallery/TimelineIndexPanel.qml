import QtQuick
import QtQuick.Controls
import Orvalis

// The month index beside the timeline: years (collapsible) with their months and counts, the
// current month highlighted and kept in view, a click on a month jumps there.
Rectangle {
    id: panel

    property var monthCounts: ({})
    property bool descending: true
    property string currentKey: ""
    property string loadingKey: ""
    signal monthSelected(string key)

    property var collapsedYears: ({})

    implicitWidth: 104
    width: 104
    color: Qt.rgba(pal.window.r, pal.window.g, pal.window.b, 0.6)

    SystemPalette { id: pal }

    readonly property var groups: TimelineMonth.yearGroups(monthCounts, descending)
    readonly property int unknownCount: TimelineMonth.unknownCount(monthCounts)

    function isCollapsed(year) { return collapsedYears[year] === true; }
    function toggleYear(year) {
        const next = Object.assign({}, collapsedYears);
        if (next[year])
            delete next[year];
        else
            next[year] = true;
        collapsedYears = next;
    }

    // Rows: one per month of an expanded year, an empty row for a collapsed year (it keeps the
    // year's header), and the "unknown" row under a section of its own.
    function rebuild() {
        entries.clear();
        for (const group of groups) {
            if (isCollapsed(group.year)) {
                entries.append({ year: group.year, key: "", count: 0, total: group.total });
                continue;
            }
            for (const month of group.months)
                entries.append({ year: group.year, key: month.key, count: month.count, total: group.total });
        }
        if (unknownCount > 0)
            entries.append({ year: "", key: "unknown", count: unknownCount, total: unknownCount });
    }
    onGroupsChanged: rebuild()
    onCollapsedYearsChanged: rebuild()
    onUnknownCountChanged: rebuild()
    Component.onCompleted: rebuild()

    function indexOfKey(key) {
        for (let i = 0; i < entries.count; ++i) {
            if (entries.get(i).key === key)
                return i;
        }
        return -1;
    }
    onCurrentKeyChanged: showCurrent(true)
    // Made or changed while hidden, the list had no height to place the month in.
    onVisibleChanged: if (visible) Qt.callLater(showCurrent, false)
    onHeightChanged: if (visible) Qt.callLater(showCurrent, false)

    // Scrolls the current month into the middle of the list, gliding there when asked.
    function showCurrent(glide) {
        if (currentKey === "" || !visible || list.height <= 0)
            return;
        if (TimelineMonth.isValidKey(currentKey) && isCollapsed(TimelineMonth.year(currentKey)))
            return;
        const row = indexOfKey(currentKey);
        if (row < 0)
            return;
        const from = list.contentY;
        follow.stop();
        list.positionViewAtIndex(row, ListView.Center);
        const to = list.contentY;
        if (!glide || from === to)
            return;
        list.contentY = from;
        follow.from = from;
        follow.to = to;
        follow.start();
    }

    ListModel { id: entries }

    NumberAnimation {
        id: follow
        target: list
        property: "contentY"
        duration: 200
        easing.type: Easing.InOutQuad
    }

    ListView {
        id: list
        objectName: "timelineIndexList"
        anchors.fill: parent
        topMargin: Theme.spaceM
        bottomMargin: Theme.spaceM
        spacing: 1
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        model: entries
        section.property: "year"
        section.criteria: ViewSection.FullString
        section.labelPositioning: ViewSection.InlineLabels | ViewSection.CurrentLabelAtStart
        section.delegate: Item {
            id: header
            required property string section
            readonly property bool collapsed: panel.isCollapsed(section)
            width: ListView.view.width
            height: section === "" ? 13 : yearRow.implicitHeight + 10

            Rectangle {
                visible: header.section === ""
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width
                height: 1
                color: pal.mid
            }
            AbstractButton {
                id: yearButton
                visible: header.section !== ""
                anchors.fill: parent
                hoverEnabled: true
                ToolTip.visible: hovered
                ToolTip.delay: 600
                ToolTip.text: header.section + (header.collapsed ? " aufklappen" : " zuklappen")
                onClicked: panel.toggleYear(header.section)
                background: Rectangle { color: pal.window }
                contentItem: Item {
                    implicitHeight: yearRow.implicitHeight
                    Row {
                        id: yearRow
                        anchors.left: parent.left
                        anchors.leftMargin: Theme.spaceM
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: Theme.spaceXS
                        SymbolIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            name: header.collapsed ? "chevron.right" : "chevron.down"
                            size: 8
                            opacity: 0.7
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: header.section
                            font.pixelSize: Theme.emphasisSize
                            font.bold: true
                            color: TimelineMonth.isValidKey(panel.currentKey)
                                   && panel.currentKey.substring(0, 4) === header.section ? pal.highlight : pal.text
                        }
                    }
                    Text {
                        objectName: "yearTotal"
                        visible: header.collapsed
                        anchors.right: parent.right
                        anchors.rightMargin: Theme.spaceM
                        anchors.verticalCenter: parent.verticalCenter
                        text: {
                            for (const group of panel.groups) {
                                if (group.year === header.section)
                                    return String(group.total);
                            }
                            return "";
                        }
                        font.pixelSize: Theme.captionSize
                        font.weight: Font.Medium
                        color: pal.text
                        opacity: 0.6
                    }
                }
            }
        }
        delegate: AbstractButton {
            id: monthRow
            required property string key
            required property int count
            readonly property bool current: panel.currentKey === key
            objectName: "month_" + key
            width: ListView.view.width
            height: key === "" ? 0 : implicitHeight
            visible: key !== ""
            leftPadding: 12 + 8
            rightPadding: 6 + 8
            topPadding: Theme.spaceXXS
            bottomPadding: Theme.spaceXXS
            hoverEnabled: true
            ToolTip.visible: hovered && key !== ""
            ToolTip.delay: 600
            ToolTip.text: TimelineMonth.title(key) + " – " + count + " Bilder"
            onClicked: panel.monthSelected(key)
            background: Rectangle {
                x: 12
                width: monthRow.width - 18
                radius: 5
                color: monthRow.current ? pal.highlight : "transparent"
            }
            contentItem: Item {
                implicitHeight: Math.max(monthName.implicitHeight, 14)
                Text {
                    id: monthName
                    anchors.left: parent.left
                    anchors.verticalCenter: parent.verticalCenter
                    text: TimelineMonth.shortTitle(monthRow.key)
                    font.pixelSize: Theme.smallSize
                    font.weight: monthRow.current ? Font.DemiBold : Font.Normal
                    color: monthRow.current ? "white" : pal.text
                }
                BusyIndicator {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    visible: panel.loadingKey === monthRow.key
                    running: visible
                }
                Text {
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    visible: panel.loadingKey !== monthRow.key
                    text: String(monthRow.count)
                    font.pixelSize: Theme.captionSize
                    font.weight: Font.Medium
                    color: monthRow.current ? Qt.rgba(1, 1, 1, 0.85) : pal.text
                    opacity: monthRow.current ? 1 : 0.6
                }
            }
        }
    }
}
