#pragma once

#include <QColor>
#include <QString>

#include <array>
#include <optional>

namespace orvalis {

// One of seven colour labels. Stored as its raw value (the case name) in ImageRecord::colorLabel.
enum class ColorLabel { red, orange, yellow, green, blue, purple, gray };

namespace ColorLabels {
inline constexpr std::array<ColorLabel, 7> allCases{ColorLabel::red,   ColorLabel::orange, ColorLabel::yellow,
                                                    ColorLabel::green, ColorLabel::blue,   ColorLabel::purple,
                                                    ColorLabel::gray};

QString rawValue(ColorLabel label);
inline QString id(ColorLabel label) { return rawValue(label); }
// Exact, case-sensitive match against the seven raw values.
std::optional<ColorLabel> fromRawValue(const QString &raw);
QString title(ColorLabel label);
// The toolkit's standard colour of the same name.
QColor displayColor(ColorLabel label);
}  // namespace ColorLabels

}  // namespace orvalis
