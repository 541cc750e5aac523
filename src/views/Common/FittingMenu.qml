import QtQuick
import QtQuick.Controls

// A menu as wide as its widest item, so that the key texts never run into the titles.
Menu {
    id: menu

    width: {
        let widest = 0;
        for (let i = 0; i < count; ++i) {
            const entry = itemAt(i);
            if (entry)
                widest = Math.max(widest, entry.implicitWidth);
        }
        return Math.max(implicitWidth, widest + leftPadding + rightPadding);
    }
}
