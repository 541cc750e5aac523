import QtQuick
import QtQuick.Controls
import Orvalis

MenuBar {
    id: menuBar

    required property MainCommands commands

    // A title is lit only while its menu is open, so none stays highlighted after Escape.
    delegate: MenuBarItem {
        highlighted: menu !== null && menu.visible
    }

    FittingMenu {
        title: "Orvalis AI"
        MenuCommandItem { action: menuBar.commands.checkForUpdates }
        MenuSeparator {}
        MenuCommandItem { action: menuBar.commands.settings; shortcutText: "Strg+," }
        MenuSeparator {}
        MenuCommandItem { action: menuBar.commands.quit; shortcutText: "Strg+Q" }
    }
    FittingMenu {
        title: "Datei"
        MenuCommandItem { action: menuBar.commands.openImage; shortcutText: "Strg+O" }
        MenuCommandItem { action: menuBar.commands.importImages; shortcutText: "Strg+I" }
        MenuCommandItem { action: menuBar.commands.reload; shortcutText: "Strg+R" }
        MenuSeparator {}
        MenuCommandItem { action: menuBar.commands.resetView; shortcutText: "Strg+0" }
    }
    FittingMenu {
        title: "Hilfe"
        MenuCommandItem { action: menuBar.commands.showShortcuts; shortcutText: "Strg+?" }
    }
}
