import QtQuick
import Orvalis
import QtQuick.Controls
import QtQuick.Layouts

// A day as "yyyy-MM-dd", typed or picked from a month calendar that opens below the field.
RowLayout {
    id: field

    // The day shown, "yyyy-MM-dd".
    property string dateText
    signal picked(string text)

    spacing: Theme.spaceXS

    function pad(n) { return (n < 10 ? "0" : "") + n }
    function textOf(year, month, day) { return year + "-" + pad(month + 1) + "-" + pad(day) }

    TextField {
        id: input
        objectName: "dateInput"
        text: field.dateText
        inputMask: "0000-00-00"
        implicitWidth: 110
        onEditingFinished: if (text !== field.dateText) field.picked(text)
    }
    Button {
        objectName: "dateCalendarButton"
        icon.source: Symbols.urlOf("chevron.down")
        icon.width: 12
        icon.height: 12
        implicitWidth: 32
        onClicked: {
            const parts = field.dateText.split("-")
            if (parts.length === 3) {
                grid.year = parseInt(parts[0], 10)
                grid.month = parseInt(parts[1], 10) - 1
            }
            popup.open()
        }
    }

    Popup {
        id: popup
        objectName: "datePopup"
        y: field.height + 4
        padding: Theme.spaceM
        ColumnLayout {
            spacing: Theme.spaceXS
            RowLayout {
                Layout.fillWidth: true
                ToolButton {
                    objectName: "previousMonth"
                    text: "‹"
                    onClicked: {
                        if (grid.month === 0) { grid.month = 11; grid.year -= 1 } else { grid.month -= 1 }
                    }
                }
                Label {
                    objectName: "calendarTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: grid.locale.standaloneMonthName(grid.month) + " " + grid.year
                    font.bold: true
                }
                ToolButton {
                    objectName: "nextMonth"
                    text: "›"
                    onClicked: {
                        if (grid.month === 11) { grid.month = 0; grid.year += 1 } else { grid.month += 1 }
                    }
                }
            }
            DayOfWeekRow {
                locale: grid.locale
                Layout.fillWidth: true
            }
            MonthGrid {
                id: grid
                objectName: "calendarGrid"
                locale: Qt.locale("de_DE")
                Layout.fillWidth: true
                delegate: Label {
                    required property var model
                    readonly property bool isShown: model.month === grid.month
                    readonly property bool isSelected: field.textOf(model.year, model.month, model.day) === field.dateText
                    objectName: isShown ? "day_" + model.day : ""
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    opacity: isShown ? 1 : 0.35
                    text: model.day
                    padding: Theme.spaceXS
                    background: Rectangle {
                        radius: 4
                        color: parent.isSelected ? grid.palette.highlight : "transparent"
                    }
                    color: isSelected ? grid.palette.highlightedText : grid.palette.windowText
                    MouseArea {
                        anchors.fill: parent
                        onClicked: {
                            field.picked(field.textOf(parent.model.year, parent.model.month, parent.model.day))
                            popup.close()
                        }
                    }
                }
            }
        }
    }
}
