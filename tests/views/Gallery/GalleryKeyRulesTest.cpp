/*
 * Checks how a key press turns into a gallery command, as a table of presses with the action
 * expected for each. No window or event loop takes part, because galleryKeyAction gets the key,
 * its text, the modifiers and the selection context as arguments. The loop compares the four
 * fields of the action separately and prints the row's name, so one wrong row does not hide the
 * results of the rows after it.
 */
#include "views/Gallery/GalleryKeyRules.hpp"

#include <gtest/gtest.h>

using namespace orvalis;
using Cmd = GalleryKeyCommand;

namespace {

// The defaults of value and label are expectations too: a row that leaves them out still asserts 0
// and an empty label. QString compares null and empty as equal, so either form of an absent label
// passes.
struct Row {
    const char *name;
    int key;
    QString text;
    Qt::KeyboardModifiers mods;
    GalleryKeyContext context;
    Cmd command;
    bool handled;
    int value = 0;
    QString label = {};
};

const Qt::KeyboardModifiers none = Qt::NoModifier;
const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
const Qt::KeyboardModifiers ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
// In the contexts the number counts selected ids and the last flag says whether an image is
// focused. The two vary independently: one and three have ids but no focus, focusedOnly the
// reverse, so a row shows which of them a command depends on.
const GalleryKeyContext empty{false, 0, false};
const GalleryKeyContext focusedOnly{false, 0, true};
const GalleryKeyContext one{false, 1, false};
const GalleryKeyContext two{false, 2, true};
const GalleryKeyContext three{false, 3, false};
// Equals two except for the first flag. The "typing escape" row therefore differs from "escape" in
// that flag alone, which shows that typing switches the command off.
const GalleryKeyContext typing{true, 2, true};

}  // namespace

TEST(GalleryKeyRules, Table)
{
    // Plain letters need their text as well as their key: Key_P with "p" sets a flag, while Key_P
    // with empty text does nothing. Arrows work with empty text. Commands that need a selection
    // appear with several counts, so both sides of a limit are covered: Ctrl+D yields compare for
    // two ids and none for one or three.
    const Row rows[] = {
        {"left", Qt::Key_Left, "", none, empty, Cmd::navigatePrevious, true},
        {"right", Qt::Key_Right, "", none, empty, Cmd::navigateNext, true},
        {"space", Qt::Key_Space, " ", none, empty, Cmd::quickLook, true},
        {"return", Qt::Key_Return, "\r", none, empty, Cmd::open, true},
        {"enter", Qt::Key_Enter, "\r", none, focusedOnly, Cmd::open, true},
        {"escape", Qt::Key_Escape, "\x1b", none, two, Cmd::clearSelection, true},
        {"backspace, nothing", Qt::Key_Backspace, "\b", none, empty, Cmd::none, false},
        {"backspace, focused", Qt::Key_Backspace, "\b", none, focusedOnly, Cmd::deleteFocused, true},
        {"delete, one id", Qt::Key_Delete, "\x7f", none, one, Cmd::deleteFocused, true},
        {"delete, two ids", Qt::Key_Delete, "\x7f", none, two, Cmd::deleteSelection, true},
        // Ctrl rows carry X11 control characters as text; the key decides.
        {"ctrl+d, two", Qt::Key_D, "\x04", ctrl, two, Cmd::compare, true},
        {"ctrl+shift+d, two", Qt::Key_D, "\x04", ctrlShift, two, Cmd::compare, true},
        {"ctrl+d, one", Qt::Key_D, "\x04", ctrl, one, Cmd::none, false},
        {"ctrl+d, three", Qt::Key_D, "\x04", ctrl, three, Cmd::none, false},
        {"ctrl+z", Qt::Key_Z, "\x1a", ctrl, empty, Cmd::undo, true},
        {"ctrl+shift+z", Qt::Key_Z, "\x1a", ctrlShift, empty, Cmd::redo, true},
        {"ctrl+e, focused", Qt::Key_E, "\x05", ctrl, focusedOnly, Cmd::exportSheet, true},
        {"ctrl+e, one id", Qt::Key_E, "\x05", ctrl, one, Cmd::exportSheet, true},
        {"ctrl+e, nothing", Qt::Key_E, "\x05", ctrl, empty, Cmd::none, false},
        {"ctrl+p", Qt::Key_P, "\x10", ctrl, two, Cmd::none, false},
        {"meta+p", Qt::Key_P, "p", Qt::MetaModifier, two, Cmd::none, false},
        {"ctrl+0 is the toolbar's", Qt::Key_0, "0", ctrl, two, Cmd::none, false},
        {"ctrl+?", Qt::Key_Question, "?", ctrlShift, empty, Cmd::none, false},
        {"p", Qt::Key_P, "p", none, empty, Cmd::pickFlag, true, 1},
        {"shift+p", Qt::Key_P, "P", Qt::ShiftModifier, two, Cmd::pickFlag, true, 1},
        {"x", Qt::Key_X, "x", none, two, Cmd::pickFlag, true, -1},
        {"u", Qt::Key_U, "u", none, two, Cmd::pickFlag, true, 0},
        {"0", Qt::Key_0, "0", none, two, Cmd::rating, true, 0},
        {"5", Qt::Key_5, "5", none, two, Cmd::rating, true, 5},
        {"keypad 3", Qt::Key_3, "3", Qt::KeypadModifier, two, Cmd::rating, true, 3},
        {"6", Qt::Key_6, "6", none, two, Cmd::colorLabel, true, 0, "red"},
        {"7", Qt::Key_7, "7", none, two, Cmd::colorLabel, true, 0, "yellow"},
        {"8", Qt::Key_8, "8", none, two, Cmd::colorLabel, true, 0, "green"},
        {"9", Qt::Key_9, "9", none, two, Cmd::colorLabel, true, 0, "blue"},
        {"?", Qt::Key_Question, "?", Qt::ShiftModifier, empty, Cmd::shortcutsSheet, true},
        {"/", Qt::Key_Slash, "/", none, empty, Cmd::shortcutsSheet, true},
        {"other letter", Qt::Key_A, "a", none, two, Cmd::none, false},
        {"shifted digit", Qt::Key_Percent, "%", Qt::ShiftModifier, two, Cmd::none, false},
        {"up arrow", Qt::Key_Up, "", none, two, Cmd::none, false},
        {"no text", Qt::Key_P, "", none, two, Cmd::none, false},
        {"typing p", Qt::Key_P, "p", none, typing, Cmd::none, false},
        {"typing escape", Qt::Key_Escape, "\x1b", none, typing, Cmd::none, false},
        {"typing arrow", Qt::Key_Left, "", none, typing, Cmd::none, false},
        {"typing ctrl+z", Qt::Key_Z, "\x1a", ctrl, typing, Cmd::none, false},
    };
    for (const Row &row : rows) {
        const GalleryKeyAction action = galleryKeyAction(GalleryKeyPress{row.key, row.text, row.mods}, row.context);
        // EXPECT rather than ASSERT lets the loop go on after a mismatch.
        EXPECT_EQ(action.command, row.command) << row.name;
        EXPECT_EQ(action.handled, row.handled) << row.name;
        EXPECT_EQ(action.value, row.value) << row.name;
        EXPECT_EQ(action.label, row.label) << row.name;
    }
}
