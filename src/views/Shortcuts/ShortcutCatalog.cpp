/*
 * Holds the fixed content of the shortcut card and the search over it. shortcutCatalog hands out
 * one shared, read-only list, and filterShortcuts builds a reduced copy from whatever list it is
 * given, so a search never alters the catalogue. The order of categories and items in the table is
 * the order in which they come out of both functions. Titles and descriptions are also search
 * data, so rewording an entry changes which queries find it.
 */
#include "views/Shortcuts/ShortcutCatalog.hpp"

namespace orvalis {

// The list is a function-local static: it is built on the first call and lives until the program
// ends, so callers may keep the reference. Later calls return the same object.
const QList<ShortcutCategory> &shortcutCatalog()
{
    // Ctrl is the command key here; the caps name it "Strg" and Alt "Alt".
    static const QList<ShortcutCategory> catalog{
        {QStringLiteral("Bewertung & Kennzeichnung"),
         QStringLiteral("star.leadinghalf.filled"),
         {
             {{"1", "–", "5"}, "Sterne-Bewertung", "Vergibt 1 bis 5 Sterne an ausgewählte Bilder"},
             {{"0"}, "Bewertung löschen", "Setzt die Sterne-Bewertung auf 0 zurück"},
             {{"P"}, "Pick (Behalten)", "Markiert das Bild mit weißer Fahne als Favorit/Ausgewählt"},
             {{"X"}, "Reject (Ablehnen)", "Markiert das Bild mit schwarzer Fahne als Ausschuss"},
             {{"U"}, "Unflag", "Entfernt die Pick/Reject-Markierung"},
             {{"6"}, "Farbetikett Rot", "Weist das rote Farblabel zu"},
             {{"7"}, "Farbetikett Gelb", "Weist das gelbe Farblabel zu"},
             {{"8"}, "Farbetikett Grün", "Weist das grüne Farblabel zu"},
             {{"9"}, "Farbetikett Blau", "Weist das blaue Farblabel zu"},
             {{"⌫"}, "Papierkorb", "Verschiebt ausgewählte Bilder in den internen Papierkorb"},
         }},
        {QStringLiteral("Navigation & Betrachtung"),
         QStringLiteral("eye"),
         {
             {{"␣ (Leertaste)"}, "QuickLook", "Öffnet oder schließt die QuickLook-Vorschau"},
             {{"↩"},
              "Bildbetrachter öffnen",
              "Öffnet das ausgewählte Bild im Betrachterfenster (auch Strg+O oder Doppelklick)"},
             {{"esc"},
              "Auswahl aufheben / Betrachter schließen",
              "Hebt die Auswahl auf bzw. schließt den Bildbetrachter"},
             {{"←", "→"}, "Vorheriges / Nächstes Bild", "Navigiert durch die Galerie oder im Detail-Viewer"},
             {{"Strg", "D"}, "Vergleichsansicht", "Öffnet den Side-by-Side-Vergleich für genau 2 ausgewählte Bilder"},
             {{"Strg", "⇧", "L"}, "90° Links drehen", "Dreht das Bild gegen den Uhrzeigersinn"},
             {{"Strg", "⇧", "R"}, "90° Rechts drehen", "Dreht das Bild im Uhrzeigersinn"},
             {{"Strg", "+"}, "Vergrößern", "Zoomt im Bildbetrachter hinein (auch Pinch-Geste oder Doppelklick)"},
             {{"Strg", "-"}, "Verkleinern", "Zoomt im Bildbetrachter heraus"},
             {{"Alt", "Strg", "0"}, "Ganzes Bild einpassen", "Zeigt im Bildbetrachter wieder das komplette Bild"},
             {{"Strg", "0"}, "Alle Bilder anzeigen", "Setzt alle Filter zurück und zeigt die komplette Mediathek"},
         }},
        {QStringLiteral("Organisation & Funktionen"),
         QStringLiteral("command"),
         {
             {{"Strg", "O"}, "Bild öffnen", "Öffnet das ausgewählte Bild im Bildbetrachter"},
             {{"Strg", "I"}, "Importieren", "Wechselt zum Import neuer Fotos/Videos"},
             {{"Strg", "R"}, "Aktualisieren", "Lädt die Galerieansicht und Metadaten neu"},
             {{"Strg", "E"}, "Exportieren", "Öffnet den Export für die ausgewählten Bilder (Galerie)"},
             {{"Strg", "Z"},
              "Rückgängig",
              "Macht die letzte Farb- oder Markierungsänderung rückgängig (Strg+⇧+Z: Wiederholen)"},
             {{"Strg", "?"}, "Tastaturkurzbefehle", "Zeigt diese Übersicht an"},
         }},
    };
    return catalog;
}

QList<ShortcutCategory> filterShortcuts(const QList<ShortcutCategory> &categories, const QString &searchText)
{
    // Trimming serves only this test for a blank text. The query below keeps its spaces: "rot"
    // finds "Farbetikett Rot", but "rot " with a trailing space does not.
    if (searchText.trimmed().isEmpty())
        return categories;
    const QString query = searchText.toLower();
    QList<ShortcutCategory> result;
    for (const ShortcutCategory &category : categories) {
        // Starts with the title and icon but no items, so only matches are added. The category
        // title itself is not searched: "navigation" yields an empty result although a category
        // bears that word.
        ShortcutCategory kept{category.title, category.icon, {}};
        for (const ShortcutItem &item : category.items) {
            // The caps are joined by spaces, not by plus signs. "strg o" therefore matches the
            // caps of "Bild öffnen", while "strg+o" finds "Bildbetrachter öffnen" through its
            // description.
            if (item.title.toLower().contains(query) || item.description.toLower().contains(query) ||
                item.keys.join(QLatin1Char(' ')).toLower().contains(query))
                kept.items.append(item);
        }
        if (!kept.items.isEmpty())
            result.append(kept);
    }
    return result;
}

}  // namespace orvalis
