/*
 * Maps the colour labels to their stored names, German titles and display colours, and a stored
 * name back to its label. It all rests on one constant table indexed by the enum value, so the
 * rows must keep the enum's order.
 */
#include "models/ColorLabel.hpp"

namespace orvalis::ColorLabels {

namespace {
struct Entry {
    const char *raw;
    const char *title;
    QRgb color;
};

// Standard system colours (light appearance).
const Entry &entry(ColorLabel label)
{
    static const std::array<Entry, 7> entries{{
        {"red", "Rot", qRgb(255, 59, 48)},
        {"orange", "Orange", qRgb(255, 149, 0)},
        {"yellow", "Gelb", qRgb(255, 204, 0)},
        {"green", "Grün", qRgb(40, 205, 65)},
        {"blue", "Blau", qRgb(0, 122, 255)},
        {"purple", "Lila", qRgb(175, 82, 222)},
        {"gray", "Grau", qRgb(142, 142, 147)},
    }};
    return entries[static_cast<size_t>(label)];
}
}  // namespace

QString rawValue(ColorLabel label) { return QString::fromLatin1(entry(label).raw); }

std::optional<ColorLabel> fromRawValue(const QString &raw)
{
    for (ColorLabel label : allCases) {
        if (raw == QLatin1String(entry(label).raw))
            return label;
    }
    // A differently cased name such as "Red" ends here too.
    return std::nullopt;
}

// Decoded as UTF-8 for the umlaut in "Grün"; the raw names are plain ASCII.
QString title(ColorLabel label) { return QString::fromUtf8(entry(label).title); }

QColor displayColor(ColorLabel label) { return QColor(entry(label).color); }

}  // namespace orvalis::ColorLabels
