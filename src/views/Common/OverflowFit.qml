import QtQml
import Orvalis

// Which controls of a row fit into its width: the candidates are taken in order of importance
// as long as they fit, the rest go into the row's overflow menu, whose button then needs room.
QtObject {
    id: fit

    // [{ name, width }], most important first; a candidate that does not apply is left out.
    property var candidates: []
    property real available: 0
    property real spacing: Theme.spaceL
    property real overflowWidth: 32

    // The names of the kept candidates and the room they leave.
    readonly property var result: {
        const all = fit.candidates;
        let used = 0;
        let count = 0;
        while (count < all.length && used + all[count].width + fit.spacing <= fit.available) {
            used += all[count].width + fit.spacing;
            ++count;
        }
        // Something goes into the menu: its button takes the room of the last kept ones.
        if (count < all.length) {
            while (count > 0 && used + fit.overflowWidth + fit.spacing > fit.available) {
                --count;
                used -= all[count].width + fit.spacing;
            }
            used += fit.overflowWidth + fit.spacing;
        }
        return { names: all.slice(0, count).map(candidate => candidate.name), spare: Math.max(0, fit.available - used) };
    }
    readonly property var kept: result.names
    readonly property real spare: result.spare
    readonly property bool overflowing: kept.length < candidates.length

    function shows(name) {
        return kept.indexOf(name) >= 0;
    }
}
