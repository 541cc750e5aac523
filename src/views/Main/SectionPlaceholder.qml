import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Orvalis

// Stands in for a section's screen until it is built.
Item {
    id: placeholder
    objectName: "sectionPlaceholder"

    readonly property string title: AppState.currentSection
    readonly property string hint: hints[title] || ""

    // What the placeholder says of each section.
    readonly property var hints: ({
        "Galerie": "Hier erscheint die Mediathek als Raster oder Zeitstrahl.",
        "Favoriten": "Hier erscheinen deine Favoriten.",
        "Papierkorb": "Hier erscheinen die Bilder im Papierkorb.",
        "Personen & Gesichter": "Hier erscheinen erkannte Gesichter und Personen.",
        "KI-Vektorsuche": "Hier suchst du Bilder mit einer Beschreibung.",
        "Suche nach Bild": "Hier suchst du mit einem Beispielbild.",
        "Erweiterte Suche": "Hier kombinierst du Suchkriterien.",
        "Karte & Orte": "Hier erscheinen deine Bilder auf der Karte.",
        "Schlagwörter": "Hier verwaltest du Schlagwörter.",
        "Sammlungen & Alben": "Hier verwaltest du Sammlungen und Alben.",
        "Duplikate": "Hier findest du doppelte Bilder.",
        "Importieren": "Hier importierst du neue Fotos und Videos.",
        "Einstellungen": "Hier stellst du die Mediathek ein."
    })

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 8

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
