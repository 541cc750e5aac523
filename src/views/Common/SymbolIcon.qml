import QtQuick

// A symbol by its name, drawn from the SVG icons shipped with the program.
Image {
    id: icon

    property string name
    property int size: 16

    // The one map from symbol names to icon files.
    readonly property var files: ({
        "photo.on.rectangle.angled": "photo-on-rectangle-angled",
        "heart.fill": "heart-fill",
        "person.2.fill": "person-2-fill",
        "sparkles.rectangle.stack": "sparkles-rectangle-stack",
        "photo.badge.magnifyingglass": "photo-badge-magnifyingglass",
        "magnifyingglass.circle": "magnifyingglass-circle",
        "map": "map",
        "tag": "tag",
        "folder.badge.gearshape": "folder-badge-gearshape",
        "square.split.2x1": "square-split-2x1",
        "trash": "trash",
        "square.and.arrow.down": "square-and-arrow-down",
        "gearshape": "gearshape",
        "sidebar.right": "sidebar-right",
        "keyboard": "keyboard",
        "xmark.circle.fill": "xmark-circle-fill",
        "magnifyingglass": "magnifyingglass",
        "star.leadinghalf.filled": "star-leadinghalf-filled",
        "eye": "eye",
        "command": "command",
        "photo": "photo"
    })

    source: files[name] !== undefined ? "qrc:/Orvalis/icons/" + files[name] + ".svg" : ""
    width: size
    height: size
    sourceSize.width: size
    sourceSize.height: size
    fillMode: Image.PreserveAspectFit
}
