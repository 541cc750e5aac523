import QtQuick
import QtQuick.Layouts
import Orvalis

// The gallery screen of the main window: the grid or timeline with its toolbar, banners,
// selection bar, keyboard handling and dialogs.
Item {
    id: screen
    objectName: "galleryScreen"

    property var appState: AppState
    readonly property alias actions: ga
    readonly property alias gallery: gallery

    GalleryActions {
        id: ga
        state: screen.appState
    }

    GalleryView {
        id: gallery
        anchors.fill: parent
        appState: screen.appState
        gridItemSize: ga.gridItemSize
        viewMode: ga.viewMode

        toolbar: Component {
            ColumnLayout {
                spacing: 0
                GalleryToolbar {
                    id: toolbar
                    Layout.fillWidth: true
                    actions: ga
                    Component.onCompleted: gallery.isSearchFocused = Qt.binding(() => toolbar.searchFocused)
                }
                GalleryBanners {
                    Layout.fillWidth: true
                    actions: ga
                }
            }
        }
        selectionBar: Component {
            GallerySelectionBar { actions: ga }
        }

        Keys.onPressed: event => { event.accepted = ga.handleKey(event.key, event.text, event.modifiers); }

        onSelectRequested: id => ga.select(id)
        onToggleMultiSelectRequested: id => ga.toggleMultiSelect(id)
        onOpenRequested: id => ga.openViewer(id)
        onFindSimilarRequested: id => ga.findSimilar(id)
        onAddToAlbumRequested: (id, albumId) => ga.addToAlbum(id, albumId)
        onDeleteRequested: id => ga.requestDelete(id)
        onToggleFavoriteRequested: id => ga.toggleFavorite(id)
        onSetRatingRequested: (id, rating) => ga.setRating(id, rating)
        onSetPickFlagRequested: (id, flag) => ga.setPickFlag(id, flag)
        onSetColorLabelRequested: (id, label) => ga.setColorLabel(id, label ?? "")
        onExcludeFromPersonRequested: id => ga.excludeFromPerson(id)
    }

    GalleryDialogs {
        anchors.fill: parent
        actions: ga
    }
}
