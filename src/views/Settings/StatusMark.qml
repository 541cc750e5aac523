import QtQuick
import Orvalis

// A state mark: "done", "failed" or "attention".
SymbolIcon {
    property string mark: "done"

    name: mark === "done" ? "checkmark.circle.fill"
        : mark === "failed" ? "xmark.octagon.fill" : "exclamationmark.triangle.fill"
}
