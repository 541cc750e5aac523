import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// Stands in for a section's screen until it is built.
Item {
    id: placeholder
    objectName: "sectionPlaceholder"

    readonly property string title: AppState.currentSectionTitle
    readonly property string hint: hints[AppState.currentSection] || ""

    // What the placeholder says of each section.
    readonly property var hints: ({
        [AppSection.gallery]: "Hier erscheint die Mediathek als Raster oder Zeitstrahl.",
        [AppSection.favorites]: "Hier erscheinen deine Favoriten.",
        [AppSection.trash]: "Hier erscheinen die Bilder im Papierkorb.",
        [AppSection.persons]: "Hier erscheinen erkannte Gesichter und Personen.",
        [AppSection.semanticSearch]: "Hier suchst du Bilder mit einer Beschreibung.",
        [AppSection.imageSearch]: "Hier suchst du mit einem Beispielbild.",
        [AppSection.advancedSearch]: "Hier kombinierst du Suchkriterien.",
        [AppSection.map]: "Hier erscheinen deine Bilder auf der Karte.",
        [AppSection.tagging]: "Hier verwaltest du Schlagwörter.",
        [AppSection.collections]: "Hier verwaltest du Sammlungen und Alben.",
        [AppSection.duplicates]: "Hier findest du doppelte Bilder.",
        [AppSection.importer]: "Hier importierst du neue Fotos und Videos.",
        [AppSection.settings]: "Hier stellst du die Mediathek ein."
    })

    ColumnLayout {
        anchors.centerIn: parent
        spacing: Theme.spaceM

        Label {
            objectName: "sectionTitle"
            text: placeholder.title
            textFormat: Text.PlainText
            font.pointSize: Qt.application.font.pointSize + 8
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: placeholder.hint
            textFormat: Text.PlainText
            opacity: 0.6
            Layout.alignment: Qt.AlignHCenter
        }
    }
}
