import QtQuick
import QtQuick.Controls
import Orvalis

// The menu commands and their keys. Each key sequence is owned by exactly one Shortcut here
// (the actions carry none), and they act in every window of the application.
Item {
    id: commands

    required property MainWindowModel windowModel
    signal settingsRequested()

    readonly property Action checkForUpdates: Action {
        text: "Nach Updates suchen…"
        onTriggered: ApplicationDelegate.checkForUpdates()
    }
    readonly property Action settings: Action {
        text: "Einstellungen…"
        onTriggered: commands.settingsRequested()
    }
    readonly property Action quit: Action {
        text: "Beenden"
        onTriggered: ApplicationDelegate.requestQuit()
    }
    readonly property Action openImage: Action {
        text: "Bild öffnen"
        enabled: commands.windowModel.canOpenImage
        onTriggered: commands.windowModel.openImage()
    }
    readonly property Action importImages: Action {
        text: "Bilder importieren..."
        enabled: commands.windowModel.canUseLibrary
        onTriggered: AppState.currentSection = AppSection.importer
    }
    readonly property Action reload: Action {
        text: "Aktualisieren"
        enabled: commands.windowModel.canUseLibrary
        onTriggered: AppState.requestReloadFirstPage()
    }
    // Always available from the menu; while the gallery shows, its toolbar owns Ctrl+0.
    readonly property Action resetView: Action {
        text: "Alle Bilder anzeigen (Reset)"
        enabled: commands.windowModel.canUseLibrary
        onTriggered: AppState.requestResetViewAndShowAll()
    }
    readonly property Action showShortcuts: Action {
        text: "Tastaturkurzbefehle"
        onTriggered: AppState.showKeyboardShortcutsSheet = true
    }

    component CommandShortcut: Shortcut {
        required property Action action
        property bool keyEnabled: true
        context: Qt.ApplicationShortcut
        enabled: action.enabled && keyEnabled
        onActivated: action.trigger()
    }

    CommandShortcut { sequence: "Ctrl+,"; action: commands.settings }
    CommandShortcut { sequence: "Ctrl+Q"; action: commands.quit }
    CommandShortcut { sequence: "Ctrl+O"; action: commands.openImage }
    CommandShortcut { sequence: "Ctrl+I"; action: commands.importImages }
    CommandShortcut { sequence: "Ctrl+R"; action: commands.reload }
    CommandShortcut { sequence: "Ctrl+0"; action: commands.resetView; keyEnabled: commands.windowModel.canResetView }
    CommandShortcut { sequence: "Ctrl+?"; action: commands.showShortcuts }
}
