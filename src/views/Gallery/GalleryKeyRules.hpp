#pragma once

// Which gallery command a key press asks for: a pure function of the key, its text, its
// modifiers and a few facts about the selection. Ctrl rows compare the key (with Ctrl held the
// text is a control character on X11); every other row compares the text, letters in lower case.

#include <QString>

#include <Qt>
#include <optional>

namespace orvalis {

enum class GalleryKeyCommand {
    none,
    navigatePrevious,
    navigateNext,
    quickLook,
    open,
    clearSelection,
    deleteFocused,
    deleteSelection,
    compare,
    undo,
    redo,
    exportSheet,
    pickFlag,
    rating,
    colorLabel,
    shortcutsSheet,
};

struct GalleryKeyPress {
    int key = 0;
    QString text;
    Qt::KeyboardModifiers modifiers;
};

struct GalleryKeyContext {
    // A text field or editor of the window has the keyboard focus.
    bool textEntryActive = false;
    int selectedCount = 0;
    bool hasFocused = false;
};

struct GalleryKeyAction {
    GalleryKeyCommand command = GalleryKeyCommand::none;
    // The press is consumed; otherwise it passes on to the window.
    bool handled = false;
    // Pick flag raw value or star rating.
    int value = 0;
    // Colour label raw value.
    QString label;

    friend bool operator==(const GalleryKeyAction &, const GalleryKeyAction &) = default;
};

GalleryKeyAction galleryKeyAction(const GalleryKeyPress &press, const GalleryKeyContext &context);

}  // namespace orvalis
