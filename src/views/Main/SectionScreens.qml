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

    // Section title -> screen.
    readonly property var table: ({
        "Galerie": gallery,
        "Favoriten": gallery,
        "Papierkorb": gallery,
        "Personen & Gesichter": placeholder,
        "KI-Vektorsuche": placeholder,
        "Suche nach Bild": placeholder,
        "Erweiterte Suche": placeholder,
        "Karte & Orte": placeholder,
        "Schlagwörter": placeholder,
        "Sammlungen & Alben": placeholder,
        "Duplikate": placeholder,
        "Importieren": Qt.resolvedUrl("../Import/ImportScreen.qml"),
        "Einstellungen": placeholder
    })

    Loader {
        id: loader
        objectName: "sectionScreen"
        anchors.fill: parent
        source: screens.table[AppState.currentSection] !== undefined ? screens.table[AppState.currentSection]
                                                                     : screens.placeholder
    }
}
