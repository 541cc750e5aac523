import QtQuick
import QtQuick.Controls
import Orvalis

// The detail area: the screen of the current section, from the one table below. A screen is
// built anew whenever its entry changes; gallery, favourites and trash share one entry, so the
// gallery screen keeps its state among them.
Item {
    id: screens
    objectName: "sectionScreens"

    readonly property url placeholder: Qt.resolvedUrl("SectionPlaceholder.qml")
    readonly property url gallery: Qt.resolvedUrl("../Gallery/GalleryScreen.qml")

    // Section -> screen.
    readonly property var table: ({
        [AppSection.gallery]: gallery,
        [AppSection.favorites]: gallery,
        [AppSection.trash]: gallery,
        [AppSection.importer]: Qt.resolvedUrl("../Import/ImportScreen.qml"),
        [AppSection.persons]: Qt.resolvedUrl("../Persons/PersonsScreen.qml"),
        [AppSection.duplicates]: Qt.resolvedUrl("../Duplicates/DuplicatesScreen.qml"),
        [AppSection.collections]: Qt.resolvedUrl("../Collections/CollectionsView.qml"),
        [AppSection.tagging]: Qt.resolvedUrl("../Tags/TagManagerView.qml"),
        [AppSection.semanticSearch]: Qt.resolvedUrl("../Search/SemanticSearchView.qml"),
        [AppSection.advancedSearch]: Qt.resolvedUrl("../Search/AdvancedSearchView.qml"),
        [AppSection.imageSearch]: Qt.resolvedUrl("../Search/ImageSearchView.qml"),
        [AppSection.settings]: Qt.resolvedUrl("../Settings/SettingsScreen.qml"),
        [AppSection.map]: Qt.resolvedUrl("../Map/MapClusterView.qml")
    })
    // The sections whose screens are still to come: they show the placeholder.
    readonly property var placeholderSections: []

    function screenOf(section) {
        if (table[section] !== undefined)
            return table[section];
        if (!placeholderSections.includes(section))
            console.warn("No screen for section", section);
        return placeholder;
    }

    Loader {
        id: loader
        objectName: "sectionScreen"
        anchors.fill: parent
        source: screens.screenOf(AppState.currentSection)
    }
}
