/*
 * Maps a key press to a gallery action in stages: fixed keys, then Ctrl combinations, then the
 * typed text. The first stage that decides ends the search, so their order settles conflicts. A
 * stage returns nullopt to let the next one look, while the ignored action ends the search and
 * leaves the press to the window. While a text field has the focus, no stage runs.
 */
#include "views/Gallery/GalleryKeyRules.hpp"

namespace orvalis {

namespace {

GalleryKeyAction handled(GalleryKeyCommand command, int value = 0, const QString &label = {})
{
    return GalleryKeyAction{command, true, value, label};
}

const GalleryKeyAction ignored{};

// Modifiers are not looked at, so Ctrl+Left navigates just like Left.
std::optional<GalleryKeyAction> singleKeyAction(const GalleryKeyPress &press, const GalleryKeyContext &context)
{
    switch (press.key) {
    case Qt::Key_Left:
        return handled(GalleryKeyCommand::navigatePrevious);
    case Qt::Key_Right:
        return handled(GalleryKeyCommand::navigateNext);
    case Qt::Key_Space:
        return handled(GalleryKeyCommand::quickLook);
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return handled(GalleryKeyCommand::open);
    case Qt::Key_Escape:
        return handled(GalleryKeyCommand::clearSelection);
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        // Two or more selected ids win over the focus. With one id or only a focus a single record
        // is meant; with neither, the press is passed on.
        if (context.selectedCount >= 2)
            return handled(GalleryKeyCommand::deleteSelection);
        if (context.hasFocused || context.selectedCount == 1)
            return handled(GalleryKeyCommand::deleteFocused);
        return ignored;
    default:
        return std::nullopt;
    }
}

std::optional<GalleryKeyAction> commandKeyAction(const GalleryKeyPress &press, const GalleryKeyContext &context)
{
    const Qt::KeyboardModifiers mods = press.modifiers;
    if (!(mods & Qt::ControlModifier))
        return std::nullopt;
    // Needs exactly two images; with three selected, Ctrl+D matches nothing here and ends up
    // ignored.
    if (press.key == Qt::Key_D && context.selectedCount == 2)
        return handled(GalleryKeyCommand::compare);
    if (press.key == Qt::Key_Z)
        return handled((mods & Qt::ShiftModifier) ? GalleryKeyCommand::redo : GalleryKeyCommand::undo);
    if (press.key == Qt::Key_E && (context.selectedCount > 0 || context.hasFocused))
        return handled(GalleryKeyCommand::exportSheet);
    return std::nullopt;
}

// "0" … "9" as typed, one character.
std::optional<int> digitOf(const QString &text)
{
    // The length test comes first because at(0) must not be called on an empty text.
    if (text.size() != 1 || text.at(0) < QLatin1Char('0') || text.at(0) > QLatin1Char('9'))
        return std::nullopt;
    return text.at(0).unicode() - '0';
}

}  // namespace

GalleryKeyAction galleryKeyAction(const GalleryKeyPress &press, const GalleryKeyContext &context)
{
    if (context.textEntryActive)
        return ignored;
    if (auto action = singleKeyAction(press, context))
        return *action;
    if (auto action = commandKeyAction(press, context))
        return *action;
    // Stops unmatched shortcuts before the letter rows, so Ctrl+P cannot set a pick flag.
    if (press.modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        return ignored;

    const QString letter = press.text.toLower();
    if (letter == QLatin1String("p"))
        return handled(GalleryKeyCommand::pickFlag, 1);
    if (letter == QLatin1String("x"))
        return handled(GalleryKeyCommand::pickFlag, -1);
    if (letter == QLatin1String("u"))
        return handled(GalleryKeyCommand::pickFlag, 0);
    if (const auto digit = digitOf(press.text)) {
        static const char *const labels[] = {"red", "yellow", "green", "blue"};
        if (*digit <= 5)
            return handled(GalleryKeyCommand::rating, *digit);
        // Digits 6 to 9 map to indexes 0 to 3: 6 gives red, 9 gives blue. digitOf returns nothing
        // above 9, which keeps the index inside the table.
        return handled(GalleryKeyCommand::colorLabel, 0, QString::fromLatin1(labels[*digit - 6]));
    }
    if (press.text == QLatin1String("?") || press.text == QLatin1String("/"))
        return handled(GalleryKeyCommand::shortcutsSheet);
    return ignored;
}

}  // namespace orvalis
