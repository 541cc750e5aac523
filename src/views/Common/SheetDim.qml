import QtQuick

// The shade a modal sheet or dialog lays over the window behind it.
Rectangle {
    color: Qt.rgba(0, 0, 0, 0.32)
}
