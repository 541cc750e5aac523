import QtQuick
import Orvalis

// The sheets of the main window, each shown while its state flag is set.
Item {
    id: sheets

    FlagSheet {
        objectName: "keyboardShortcutsSheet"
        shown: AppState.showKeyboardShortcutsSheet
        onDismissed: AppState.showKeyboardShortcutsSheet = false
        content: Component {
            KeyboardShortcutsSheet {
                onDismiss: AppState.showKeyboardShortcutsSheet = false
            }
        }
    }

    PhotoPickerSheet {
        objectName: "photoPickerSheet"
        appState: AppState
    }
}
