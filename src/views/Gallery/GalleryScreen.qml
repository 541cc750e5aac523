import QtQuick
import QtQuick.Layouts
import Orvalis

// The gallery screen of the main window: the grid or timeline with its toolbar, banners,
// selection bar, keyboard handling and dialogs, all over the gallery's one view model.
Item {
    id: screen
    objectName: "galleryScreen"

    property var appState: AppState
    readonly property alias gallery: gallery
    readonly property GalleryViewModel viewModel: gallery.viewModel

    GalleryView {
        id: gallery
        anchors.fill: parent
        appState: screen.appState

        toolbar: Component {
            ColumnLayout {
                spacing: 0
                GalleryToolbar {
                    id: toolbar
                    Layout.fillWidth: true
                    viewModel: gallery.viewModel
                    Component.onCompleted: gallery.isSearchFocused = Qt.binding(() => toolbar.searchFocused)
                }
                GalleryBanners {
                    Layout.fillWidth: true
                    viewModel: gallery.viewModel
                }
            }
        }
        selectionBar: Component {
            GallerySelectionBar { viewModel: gallery.viewModel }
        }

        Keys.onPressed: event => { event.accepted = gallery.viewModel.handleKey(event.key, event.text, event.modifiers); }
    }

    GalleryDialogs {
        anchors.fill: parent
        viewModel: gallery.viewModel
    }
}
