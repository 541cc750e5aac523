import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// The "Softwareupdate" section at the end of the settings form: the installed version, the
// launch check, a manual check and the feed URL.
SettingsGroup {
    id: section
    objectName: "updateSection"
    title: "Softwareupdate"

    property color secondaryColor
    readonly property alias viewModel: vm

    SystemPalette {
        id: palette
    }

    UpdateSettingsViewModel {
        id: vm
        objectName: "updateSettingsViewModel"
    }

    SettingsRow {
        label: "Installierte Version"
        TextEdit {
            objectName: "installedVersionText"
            text: vm.installedVersion
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            color: palette.windowText
            selectionColor: palette.highlight
            selectedTextColor: palette.highlightedText
            Layout.fillWidth: true
        }
    }

    Switch {
        objectName: "checksAtLaunchSwitch"
        text: "Beim Start nach Updates suchen"
        checked: vm.checksAtLaunch
        onToggled: vm.checksAtLaunch = checked
    }

    RowLayout {
        spacing: Theme.spaceM
        Layout.fillWidth: true
        Label {
            objectName: "updateCheckMessageText"
            visible: vm.updateCheckMessage !== ""
            text: vm.updateCheckMessage
            textFormat: Text.PlainText
            color: section.secondaryColor
            font.pixelSize: Theme.smallSize
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Item {
            visible: vm.updateCheckMessage === ""
            Layout.fillWidth: true
        }
        Button {
            objectName: "checkNowButton"
            text: vm.checkButtonTitle
            enabled: !vm.isCheckingForUpdates
            onClicked: vm.checkNow()
        }
    }

    SettingsRow {
        label: "Feed-URL"
        TextField {
            objectName: "feedURLField"
            text: vm.feedURL
            font.pixelSize: Theme.bodySize
            font.family: "monospace"
            selectByMouse: true
            Layout.fillWidth: true
            onTextEdited: vm.feedURL = text
            onAccepted: vm.applyFeedURL()
            // Unfocused, a long URL shows its beginning.
            onTextChanged: if (!activeFocus) cursorPosition = 0
            onActiveFocusChanged: if (!activeFocus) cursorPosition = 0
            Component.onCompleted: cursorPosition = 0
        }
    }

    RowLayout {
        spacing: Theme.spaceM
        Layout.fillWidth: true
        Label {
            text: "Downloads müssen per HTTPS vom selben Host wie der Feed kommen."
            color: section.secondaryColor
            font.pixelSize: Theme.smallSize
            wrapMode: Text.WordWrap
            Layout.fillWidth: true
        }
        Button {
            objectName: "resetFeedURLButton"
            text: "Zurücksetzen"
            onClicked: vm.resetFeedURL()
        }
        Button {
            objectName: "applyFeedURLButton"
            text: "Übernehmen"
            enabled: vm.canApplyFeedURL
            onClicked: vm.applyFeedURL()
        }
    }
}
