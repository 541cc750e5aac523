import QtQuick
import QtQuick.Controls
import Orvalis

ApplicationWindow {
    id: mainWindow
    objectName: "mainWindow"
    title: "Orvalis AI"
    width: 1350
    height: 850
    visible: true

    // Belongs to the window, so it survives section changes; not saved.
    property bool showingInspector: true

    MainWindowModel {
        id: windowModel
        appState: AppState
    }
    // The panes' way to the model: inside their component a pane's own property of that name
    // would hide the id.
    readonly property MainWindowModel frameModel: windowModel

    MainCommands {
        id: commands
        windowModel: windowModel
        onSettingsRequested: settingsWindow.open()
    }

    menuBar: MainMenu {
        commands: commands
    }

    header: MainToolbar {
        windowModel: windowModel
        onToggleInspector: mainWindow.showingInspector = !mainWindow.showingInspector
    }

    ResizableWindowAccessor {
        objectName: "windowAccessor"
        minWidth: 900
        minHeight: 550
    }

    // In a narrow window the side panes keep to their least widths, leaving the rest to the
    // section's screen (a pane dragged by hand keeps its width).
    readonly property bool narrow: width < 1100

    // While the library cannot be used, its notice takes the place of every pane: nothing of
    // the library is shown, and nothing in them can write to it.
    Loader {
        objectName: "libraryPanes"
        anchors.fill: parent
        active: !windowModel.showsLibraryNotice
        sourceComponent: Component {
            SplitView {
                orientation: Qt.Horizontal

                SidebarView {
                    SplitView.minimumWidth: 200
                    SplitView.preferredWidth: mainWindow.narrow ? 200 : 230
                    SplitView.maximumWidth: 300
                }

                SectionScreens {
                    SplitView.fillWidth: true
                    SplitView.minimumWidth: 300
                }

                InspectorPane {
                    windowModel: mainWindow.frameModel
                    visible: mainWindow.showingInspector
                    SplitView.minimumWidth: 270
                    SplitView.preferredWidth: mainWindow.narrow ? 270 : 280
                    SplitView.maximumWidth: 330
                }
            }
        }
    }

    LibraryNotice {
        anchors.fill: parent
        visible: windowModel.showsLibraryNotice
        windowModel: windowModel
        onSettingsRequested: settingsWindow.open()
    }

    Sheets {
        anchors.fill: parent
    }

    SettingsWindow {
        id: settingsWindow
    }

    Component.onCompleted: {
        x = Screen.virtualX + (Screen.desktopAvailableWidth - width) / 2
        y = Screen.virtualY + (Screen.desktopAvailableHeight - height) / 2
    }

    // Closing the main window is a quit request like any other.
    onClosing: (close) => {
        close.accepted = false
        ApplicationDelegate.requestQuit()
    }
}
