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
        "tag.fill": "tag-fill",
        "tag.slash": "tag-slash",
        "folder.badge.plus": "folder-badge-plus",
        "rectangle.stack": "rectangle-stack",
        "rectangle.stack.badge.plus": "rectangle-stack-badge-plus",
        "pencil": "pencil",
        "plus": "plus",
        "sparkles": "sparkles",
        "ellipsis.circle": "ellipsis-circle",
        "arrow.triangle.merge": "arrow-triangle-merge",
        "photo.on.rectangle": "photo-on-rectangle",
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
        "photo": "photo",
        "rotate.left": "rotate-left",
        "rotate.right": "rotate-right",
        "minus.magnifyingglass": "minus-magnifyingglass",
        "plus.magnifyingglass": "plus-magnifyingglass",
        "arrow.down.right.and.arrow.up.left": "arrow-down-right-and-arrow-up-left",
        "arrow.up.left.and.arrow.down.right": "arrow-up-left-and-arrow-down-right",
        "exclamationmark.triangle": "exclamationmark-triangle",
        "chevron.left": "chevron-left",
        "chevron.right": "chevron-right",
        "play.fill": "play-fill",
        "pause.fill": "pause-fill",
        "speaker.wave.2": "speaker-wave-2",
        "speaker.slash": "speaker-slash",
        "folder": "folder",
        "arrow.down.doc": "arrow-down-doc",
        "cylinder": "cylinder",
        "sparkles": "sparkles",
        "arrow.down.circle.fill": "arrow-down-circle-fill",
        "tag.badge.plus": "tag-badge-plus",
        "exclamationmark.triangle.fill": "exclamationmark-triangle-fill",
        "checkmark.circle.fill": "checkmark-circle-fill",
        "checkmark.circle": "checkmark-circle",
        "heart": "heart",
        "star": "star",
        "star.fill": "star-fill",
        "xmark": "xmark",
        "mappin.and.ellipse": "mappin-and-ellipse",
        "minus.circle": "minus-circle",
        "minus.circle.fill": "minus-circle-fill",
        "xmark.circle": "xmark-circle",
        "tag.circle.fill": "tag-circle-fill",
        "plus.circle.fill": "plus-circle-fill",
        "photo.stack.fill": "photo-stack-fill",
        "heart.slash": "heart-slash",
        "text.alignleft": "text-alignleft",
        "checkmark": "checkmark",
        "photo.badge.plus": "photo-badge-plus",
        "doc.on.clipboard": "doc-on-clipboard",
        "wand.and.stars": "wand-and-stars",
        "checkmark.seal.fill": "checkmark-seal-fill",
        "person.crop.circle.badge.questionmark": "person-crop-circle-badge-questionmark",
        "person.crop.circle.badge.checkmark": "person-crop-circle-badge-checkmark",
        "person.crop.circle.badge.plus": "person-crop-circle-badge-plus",
        "person.crop.circle": "person-crop-circle",
        "person.circle.fill": "person-circle-fill",
        "person.crop.rectangle.stack": "person-crop-rectangle-stack",
        "person.2.badge.gearshape.fill": "person-2-badge-gearshape-fill",
        "mappin": "mappin",
        "mappin.circle.fill": "mappin-circle-fill",
        "photo.stack": "photo-stack",
        "hand.tap.fill": "hand-tap-fill",
        "info.circle.fill": "info-circle-fill",
        "arrow.right.circle": "arrow-right-circle",
        "circle": "circle"
    })

    // The URL of a symbol's file; empty for an unknown name.
    function urlOf(symbol) {
        return files[symbol] !== undefined ? "qrc:/Orvalis/icons/" + files[symbol] + ".svg" : ""
    }

    source: urlOf(name)
    width: size
    height: size
    sourceSize.width: size
    sourceSize.height: size
    fillMode: Image.PreserveAspectFit
}
