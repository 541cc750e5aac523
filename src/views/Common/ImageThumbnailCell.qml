import QtQuick
import QtQuick.Controls
import Qt.labs.platform as Platform
import Orvalis

// One library tile: square thumbnail with badges, title line and caption row. Its gestures and
// menu entries call the screen's TileCommands with the record's id. `image` is a map made by
// thumbnailCellData() (C++).
Item {
    id: cell

    required property TileCommands commands
    property var image: null
    property bool isSelected: false
    property bool isMultiSelected: false
    property var score: null
    property var albums: []
    property string excludeFromPersonName: ""

    // A press on the tile: the gallery takes the keyboard focus for its keys.
    signal focusRequested()

    readonly property bool hasImage: image !== null && image !== undefined
    readonly property string wantedSource: hasImage ? image.thumbnailSource : ""
    readonly property bool thumbnailShown: front.status === Image.Ready && front.source.toString() !== ""
    readonly property bool isLoading: wantedSource !== "" && front.source.toString() !== wantedSource
    readonly property color accent: pal.highlight

    implicitHeight: width + 6 + titleText.implicitHeight + 6 + captionRow.implicitHeight

    SystemPalette { id: pal }

    // Two images: the shown one stays until the other has loaded the newest source.
    property Image front: imageA
    property Image back: imageB

    function requestThumbnail() {
        if (front.source.toString() === wantedSource) {
            back.source = "";
            return;
        }
        back.source = wantedSource;
    }
    function backSettled(img) {
        if (img !== back || img.source.toString() !== wantedSource)
            return;
        if (img.status !== Image.Ready && img.status !== Image.Error)
            return;
        const old = front;
        front = img;
        back = old;
        back.source = "";
    }
    onWantedSourceChanged: requestThumbnail()
    Component.onCompleted: requestThumbnail()

    Rectangle {
        id: thumbArea
        width: cell.width
        height: cell.width
        radius: 8
        color: pal.base
        clip: true

        Image {
            id: imageA
            anchors.fill: parent
            asynchronous: true
            fillMode: Image.PreserveAspectCrop
            visible: cell.front === imageA
            onStatusChanged: cell.backSettled(imageA)
        }
        Image {
            id: imageB
            anchors.fill: parent
            asynchronous: true
            fillMode: Image.PreserveAspectCrop
            visible: cell.front === imageB
            onStatusChanged: cell.backSettled(imageB)
        }

        // Badges a tile seldom shows are made only when shown: a page of tiles builds at once.
        Loader {
            anchors.centerIn: parent
            active: cell.hasImage && cell.image.isVideo
            sourceComponent: TintedSymbolIcon {
                objectName: "videoBadge"
                symbol: "play.fill"
                size: 28
                color: Qt.rgba(1, 1, 1, 0.9)
            }
        }
        BusyIndicator {
            objectName: "loadingIndicator"
            anchors.centerIn: parent
            width: 24
            height: 24
            running: visible
            visible: cell.hasImage && !cell.image.isVideo && cell.isLoading
        }
        Loader {
            anchors.centerIn: parent
            active: cell.hasImage && !cell.image.isVideo && !cell.isLoading && !cell.thumbnailShown
            sourceComponent: SymbolIcon {
                objectName: "placeholder"
                name: "photo"
                size: 34
                opacity: 0.4
            }
        }

        // Top left: multi-selection check and pick flag.
        Row {
            anchors { left: parent.left; top: parent.top; margins: Theme.spaceS }
            spacing: Theme.spaceXS
            Loader {
                active: cell.isMultiSelected
                visible: active
                sourceComponent: AbstractButton {
                    objectName: "checkBadge"
                    width: 20
                    height: 20
                    ToolTip.visible: hovered
                    ToolTip.text: "Markierung aufheben"
                    onClicked: cell.commands.toggleMultiSelect(cell.image.id)
                    contentItem: Rectangle {
                        radius: 10
                        color: "white"
                        TintedSymbolIcon {
                            anchors.centerIn: parent
                            symbol: "checkmark"
                            color: cell.accent
                            size: 14
                        }
                    }
                }
            }
            Loader {
                active: cell.hasImage && cell.image.pickFlag !== 0
                visible: active
                sourceComponent: Rectangle {
                    objectName: "pickBadge"
                    width: 17
                    height: 17
                    radius: 8.5
                    color: cell.hasImage && cell.image.pickFlag === 1 ? "green" : "red"
                    TintedSymbolIcon {
                        anchors.centerIn: parent
                        symbol: cell.hasImage && cell.image.pickFlag === 1 ? "flag.fill" : "xmark"
                        color: "white"
                        size: 11
                    }
                }
            }
        }

        // Top right: score and favourite.
        Row {
            anchors { right: parent.right; top: parent.top; margins: Theme.spaceS }
            spacing: Theme.spaceXS
            Rectangle {
                objectName: "scoreBadge"
                visible: cell.score !== null && cell.score !== undefined
                height: scoreText.implicitHeight + 6
                width: scoreText.implicitWidth + 12
                radius: height / 2
                color: Qt.rgba(1, 1, 1, 0.75)
                border.width: 1
                border.color: Qt.rgba(cell.accent.r, cell.accent.g, cell.accent.b, 0.6)
                Text {
                    id: scoreText
                    anchors.centerIn: parent
                    text: visible ? cell.commands.scoreText(cell.score) : ""
                    font.pixelSize: Theme.smallSize
                    font.bold: true
                }
            }
            Loader {
                active: cell.hasImage && cell.image.isFavorite
                visible: active
                sourceComponent: Rectangle {
                    objectName: "favoriteBadge"
                    width: 21
                    height: 21
                    radius: 10.5
                    color: Qt.rgba(1, 1, 1, 0.75)
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "heart.fill"
                        size: 12
                    }
                }
            }
        }

        // Bottom left: location and rating.
        Row {
            anchors { left: parent.left; bottom: parent.bottom; margins: Theme.spaceS }
            spacing: Theme.spaceXS
            Loader {
                active: cell.hasImage && cell.image.hasCoordinate
                visible: active
                sourceComponent: Rectangle {
                    objectName: "locationBadge"
                    width: 18
                    height: 18
                    radius: 9
                    color: Qt.rgba(1, 1, 1, 0.75)
                    SymbolIcon {
                        anchors.centerIn: parent
                        name: "mappin.and.ellipse"
                        size: 11
                    }
                }
            }
            Loader {
                active: cell.hasImage && cell.image.rating >= 1
                visible: active
                sourceComponent: Rectangle {
                    objectName: "ratingBadge"
                    height: ratingRow.implicitHeight + 4
                    width: ratingRow.implicitWidth + 10
                    radius: height / 2
                    color: Qt.rgba(1, 1, 1, 0.75)
                    Row {
                        id: ratingRow
                        anchors.centerIn: parent
                        spacing: 1
                        SymbolIcon { name: "star.fill"; size: 10; anchors.verticalCenter: parent.verticalCenter }
                        Text { text: cell.hasImage ? String(cell.image.rating) : ""; font.pixelSize: Theme.captionSize; font.bold: true }
                    }
                }
            }
        }

        // Bottom right: colour label.
        Loader {
            anchors { right: parent.right; bottom: parent.bottom; margins: Theme.spaceS }
            active: cell.hasImage && cell.image.colorLabel !== ""
            sourceComponent: Rectangle {
                objectName: "colorDot"
                width: 9
                height: 9
                radius: 4.5
                color: cell.hasImage ? cell.image.colorLabelColor : "transparent"
                border.color: "white"
                border.width: 1.5
            }
        }

        Rectangle {
            objectName: "selectionStroke"
            anchors.fill: parent
            radius: 8
            color: "transparent"
            border.width: cell.isMultiSelected ? 3.5 : (cell.isSelected ? 2.5 : 0)
            border.color: cell.isMultiSelected ? cell.accent
                          : Qt.rgba(cell.accent.r, cell.accent.g, cell.accent.b, cell.isSelected ? 0.8 : 0)
        }
    }

    Text {
        id: titleText
        anchors { top: thumbArea.bottom; topMargin: Theme.spaceS; left: parent.left; right: parent.right }
        text: cell.hasImage ? cell.image.displayTitle : ""
        textFormat: Text.PlainText
        elide: Text.ElideMiddle
        maximumLineCount: 1
        font.pixelSize: Theme.bodySize
        font.weight: cell.isSelected || cell.isMultiSelected ? Font.DemiBold : Font.Medium
        color: cell.isSelected || cell.isMultiSelected ? cell.accent : pal.text
    }

    // Where the tile is too narrow for the date and the tag badge side by side, the badge goes
    // under the date; every tile of a width decides alike, so the rows stay even.
    TileCaptionMetrics { id: captionMetrics }
    readonly property bool captionStacked: width < captionMetrics.rowWidth
    // The middle of the caption's line that holds the tag count or badge.
    readonly property real badgeLineCenter: captionStacked ? captionRow.height - untagged.height / 2 : captionRow.height / 2

    Item {
        id: captionRow
        objectName: "captionRow"
        anchors { top: titleText.bottom; topMargin: Theme.spaceS; left: parent.left; right: parent.right }
        implicitHeight: cell.captionStacked ? dateText.implicitHeight + captionMetrics.lineSpacing + untagged.height
                                            : Math.max(dateText.implicitHeight, untagged.height)
        height: implicitHeight
        Text {
            id: dateText
            objectName: "dateText"
            y: cell.captionStacked ? 0 : (parent.height - height) / 2
            width: Math.min(implicitWidth, cell.captionStacked ? parent.width
                            : parent.width - (untagged.visible ? untagged.width : tagCountText.implicitWidth) - captionMetrics.spacing)
            elide: Text.ElideRight
            text: cell.hasImage && cell.image.date !== "" ? cell.image.date.substring(0, 10) : ""
            textFormat: Text.PlainText
            font.pixelSize: Theme.captionSize
            color: pal.text
            opacity: 0.6
        }
        Row {
            id: tagCountText
            x: cell.captionStacked ? 0 : parent.width - width
            y: cell.badgeLineCenter - height / 2
            visible: cell.hasImage && cell.image.tagCount > 0
            spacing: Theme.spaceXXS
            opacity: 0.6
            SymbolIcon {
                name: "tag"
                size: 9
                anchors.verticalCenter: parent.verticalCenter
            }
            Text {
                objectName: "tagCount"
                text: tagCountText.visible ? cell.image.tagCount : ""
                font.pixelSize: Theme.captionSize
                font.weight: Font.Medium
                color: pal.text
            }
        }
        Rectangle {
            id: untagged
            objectName: "untaggedBadge"
            x: cell.captionStacked ? 0 : parent.width - width
            y: cell.badgeLineCenter - height / 2
            visible: cell.hasImage && cell.image.tagCount === 0
            width: untaggedText.implicitWidth + captionMetrics.badgePadding
            height: untaggedText.implicitHeight + 3
            radius: height / 2
            color: Qt.rgba(1, 0.65, 0, 0.18)
            Text {
                id: untaggedText
                anchors.centerIn: parent
                text: "Ungetaggt"
                font.pixelSize: Theme.captionSize
                font.weight: Font.DemiBold
                color: "orange"
            }
        }
    }

    // A single click waits for the double-click interval, so that a double click opens
    // without first changing the selection.
    Timer {
        id: singleClick
        property int modifiers: 0
        interval: Qt.styleHints.mouseDoubleClickInterval
        onTriggered: {
            if (!cell.hasImage)
                return;
            if (modifiers & (Qt.ControlModifier | Qt.ShiftModifier))
                cell.commands.toggleMultiSelect(cell.image.id);
            else
                cell.commands.select(cell.image.id);
        }
    }

    MouseArea {
        id: clicks
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        // Inside the mouse area, so that it sees the press and can take over a drag.
        DragHandler {
            id: dragOut
            target: null
        }
        onPressed: cell.focusRequested()
        onClicked: mouse => {
            if (mouse.button === Qt.RightButton) {
                if (cell.hasImage)
                    cell.openMenu(mouse.x, mouse.y);
                return;
            }
            singleClick.modifiers = mouse.modifiers;
            singleClick.restart();
        }
        onDoubleClicked: mouse => {
            if (mouse.button !== Qt.LeftButton || !cell.hasImage)
                return;
            singleClick.stop();
            cell.commands.openViewer(cell.image.id);
        }
    }

    // Drag out: the media file as a copy, never a move of the original. The file is looked up
    // when a drag starts.
    readonly property url mediaUrl: dragOut.active && hasImage ? commands.mediaUrl(image.id) : ""
    Drag.active: dragOut.active && mediaUrl.toString() !== ""
    Drag.dragType: Drag.Automatic
    Drag.supportedActions: Qt.CopyAction
    Drag.proposedAction: Qt.CopyAction
    Drag.mimeData: ({ "text/uri-list": mediaUrl.toString() })
    Drag.imageSource: wantedSource

    function openMenu(x, y) {
        const menu = menuComponent.createObject(cell);
        menu.popup(cell, x, y);
    }
    function exportSidecar() {
        const dialog = sidecarDialog.createObject(cell);
        dialog.imageId = image.id;
        const suggestion = commands.sidecarSuggestion(image.id);
        dialog.folder = suggestion.toString().substring(0, suggestion.toString().lastIndexOf("/"));
        dialog.open();
        // Given before it shows, the name is lost when the dialog enters its folder.
        dialog.currentFile = suggestion;
    }

    Component {
        id: sidecarDialog
        // The platform dialog, which is the translated Widgets dialog under QApplication.
        Platform.FileDialog {
            property var imageId
            objectName: "sidecarDialog"
            title: "XMP-Sidecar exportieren"
            fileMode: Platform.FileDialog.SaveFile
            acceptLabel: "Sichern"
            nameFilters: ["XMP (*.xmp)"]
            defaultSuffix: "xmp"
            onAccepted: {
                cell.commands.exportSidecar(imageId, file);
                destroy();
            }
            onRejected: destroy()
        }
    }

    Component {
        id: menuComponent
        // Not "menu": inside a MenuItem that name is the item's own menu, a submenu's entries
        // would reach their submenu instead.
        Menu {
            id: tileMenu
            // Its own handler, not a closure of the opener: a menu that closes while the engine
            // tears the tile down has no script scope left for one.
            onClosed: destroy()
            readonly property var record: cell.image
            readonly property var imageId: record.id
            readonly property TileCommands commands: cell.commands
            MenuItem { text: "Im Vollbild-Viewer öffnen"; onTriggered: tileMenu.commands.openViewer(tileMenu.imageId) }
            MenuItem {
                text: tileMenu.record.isFavorite ? "Aus Favoriten entfernen" : "Als Favorit markieren"
                onTriggered: tileMenu.commands.toggleFavorite(tileMenu.imageId)
            }
            Menu {
                title: "Kennzeichnung"
                MenuItem { text: "Ohne Kennzeichnung (U)"; onTriggered: tileMenu.commands.setPickFlag(tileMenu.imageId, 0) }
                MenuSeparator {}
                MenuItem { text: "Ausgewählt / Pick (P)"; onTriggered: tileMenu.commands.setPickFlag(tileMenu.imageId, 1) }
                MenuItem { text: "Abgelehnt / Reject (X)"; onTriggered: tileMenu.commands.setPickFlag(tileMenu.imageId, -1) }
            }
            Menu {
                title: "Farbmarkierung"
                MenuItem { text: "Keine Farbe"; onTriggered: tileMenu.commands.setColorLabel(tileMenu.imageId, "") }
                MenuSeparator {}
                Repeater {
                    model: tileMenu.commands.colorLabelChoices()
                    MenuItem {
                        required property var modelData
                        text: modelData.title
                        icon.source: Symbols.urlOf("circle.fill")
                        icon.color: modelData.color
                        onTriggered: tileMenu.commands.setColorLabel(tileMenu.imageId, modelData.value)
                    }
                }
            }
            MenuItem { text: "XMP-Sidecar exportieren…"; onTriggered: cell.exportSidecar() }
            Menu {
                title: "Bewerten"
                MenuItem { text: "Keine Bewertung"; onTriggered: tileMenu.commands.setRating(tileMenu.imageId, 0) }
                MenuSeparator {}
                Repeater {
                    model: 5
                    MenuItem {
                        required property int index
                        text: (index + 1) + " Sterne"
                        onTriggered: tileMenu.commands.setRating(tileMenu.imageId, index + 1)
                    }
                }
            }
            MenuItem { text: "Ähnliche Bilder finden"; onTriggered: tileMenu.commands.findSimilar(tileMenu.imageId) }
            MenuSeparator {}
            MenuItem {
                text: "Im Dateimanager anzeigen"
                onTriggered: tileMenu.commands.revealInFileManager(tileMenu.imageId)
            }
            MenuItem {
                text: "Bild kopieren"
                onTriggered: tileMenu.commands.copyImage(tileMenu.imageId)
            }
            MenuItem {
                objectName: "editTagsItem"
                text: tileMenu.record.tagCount > 0 ? "Schlagwörter bearbeiten…" : "Schlagwörter hinzufügen…"
                onTriggered: tileMenu.commands.editTags(tileMenu.imageId)
            }
            MenuItem {
                text: "Schlagwörter kopieren"
                visible: tileMenu.record.tags !== ""
                height: visible ? implicitHeight : 0
                onTriggered: tileMenu.commands.copyTags(tileMenu.imageId)
            }
            Menu {
                id: albumMenu
                title: "Zu Album hinzufügen"
                enabled: cell.albums.length > 0
                Repeater {
                    model: cell.albums
                    MenuItem {
                        required property var modelData
                        text: modelData.name
                        onTriggered: tileMenu.commands.addToAlbum(tileMenu.imageId, modelData.id)
                    }
                }
            }
            MenuSeparator {}
            MenuItem {
                text: "Nicht „" + cell.excludeFromPersonName + "“ – aus Person ausschließen"
                visible: cell.excludeFromPersonName !== ""
                height: visible ? implicitHeight : 0
                onTriggered: tileMenu.commands.excludeFromPerson(tileMenu.imageId)
            }
            MenuSeparator {
                visible: cell.excludeFromPersonName !== ""
                height: visible ? implicitHeight : 0
            }
            MenuItem {
                text: tileMenu.record.isTrashed ? "Endgültig löschen" : "In den Papierkorb"
                onTriggered: tileMenu.commands.requestDelete(tileMenu.imageId)
            }
            Component.onCompleted: {
                if (cell.albums.length === 0)
                    tileMenu.removeMenu(albumMenu);
            }
        }
    }
}
