/*
 * Turns a record into edit texts and edit texts back into a record, without keeping any state.
 * Missing values become empty texts on loading, and blank texts become missing values on applying.
 * Comparisons are made on the texts as shown, which keeps values the user did not touch from being
 * rewritten in a rounded or copied form. The tag functions write the tag text and its lower-case
 * twin together.
 */
#include "views/Inspector/InspectorRules.hpp"

#include <algorithm>
#include <charconv>
#include <utility>
#include <cmath>
#include <string>

namespace orvalis {

// One switch serves both overloads. Casting const away is allowed here because this overload runs
// only on a non-const object.
QString &InspectorEdits::text(InspectorField field) { return const_cast<QString &>(std::as_const(*this).text(field)); }

const QString &InspectorEdits::text(InspectorField field) const
{
    switch (field) {
    case InspectorField::title:
        return title;
    case InspectorField::photographer:
        return photographer;
    case InspectorField::date:
        return date;
    case InspectorField::caption:
        return caption;
    case InspectorField::description:
        return description;
    case InspectorField::locationName:
        return locationName;
    case InspectorField::latitude:
        return latitude;
    // Longitude leaves the switch, so the function returns a reference on every path.
    case InspectorField::longitude:
        break;
    }
    return longitude;
}

// Six decimals, so 48.1 becomes "48.100000". Finer digits are lost in the text, which
// applyingEdits has to allow for.
QString formattedCoordinate(std::optional<double> value) { return value ? QString::number(*value, 'f', 6) : QString(); }

std::optional<double> parsedCoordinate(const QString &text)
{
    // "48,137" reads as 48.137, while "1.234,5" becomes "1.234.5" and is refused below, because
    // reading stops at the second point.
    std::string bytes = QString(text).replace(QLatin1Char(','), QLatin1Char('.')).toStdString();
    const char *begin = bytes.data();
    const char *end = begin + bytes.size();
    // from_chars takes no leading plus, so one is skipped by hand.
    const bool plus = begin != end && *begin == '+';
    if (plus)
        ++begin;
    // Refuses an empty text, a lone "+" and "++5". "+-5" has to be caught here too, or it would
    // pass as -5 once the plus is skipped.
    if (begin == end || *begin == '+' || (plus && *begin == '-'))
        return std::nullopt;
    double value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, std::chars_format::general);
    // from_chars is content with a readable beginning, so the end must be reached as well. It also
    // accepts "inf" and "nan", which the last test turns away.
    if (error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<Coordinate> parsedCoordinatePair(const QString &latitude, const QString &longitude)
{
    const auto lat = parsedCoordinate(latitude);
    const auto lon = parsedCoordinate(longitude);
    // The limits themselves are valid: 90 and -180 pass.
    if (!lat || !lon || std::fabs(*lat) > 90 || std::fabs(*lon) > 180)
        return std::nullopt;
    return Coordinate{*lat, *lon};
}

bool hasValidLocation(const ImageRecord &record) { return record.hasCoordinate(); }

QString shownPlaceName(const ImageRecord &record)
{
    // A present name wins even when its text is empty; the imported location is used only when
    // there is none.
    if (record.locationName)
        return *record.locationName;
    return record.location.value_or(QString());
}

InspectorEdits loadedEdits(const ImageRecord &record)
{
    InspectorEdits edits;
    edits.title = record.title.value_or(QString());
    edits.photographer = record.photographer.value_or(QString());
    edits.date = record.date.value_or(QString());
    edits.caption = record.caption.value_or(QString());
    edits.description = record.description.value_or(QString());
    edits.locationName = shownPlaceName(record);
    edits.latitude = formattedCoordinate(record.latitude);
    edits.longitude = formattedCoordinate(record.longitude);
    return edits;
}

InspectorFields changedFields(const InspectorEdits &edits, const InspectorEdits &loaded)
{
    InspectorFields fields;
    for (const InspectorField field : kInspectorFields) {
        if (edits.text(field) != loaded.text(field))
            fields |= field;
    }
    return fields;
}

namespace {

std::optional<QString> storedText(const QString &typed)
{
    // Trimming serves the test only: " Haus " is stored with its blanks.
    if (typed.trimmed().isEmpty())
        return std::nullopt;
    return typed;
}

}  // namespace

ImageRecord applyingEdits(const InspectorEdits &edits, InspectorFields fields, const ImageRecord &record)
{
    ImageRecord result = record;
    if (fields & InspectorField::title)
        result.title = storedText(edits.title);
    if (fields & InspectorField::photographer)
        result.photographer = storedText(edits.photographer);
    if (fields & InspectorField::date)
        result.date = storedText(edits.date);
    if (fields & InspectorField::caption)
        result.caption = storedText(edits.caption);
    if (fields & InspectorField::description)
        result.description = storedText(edits.description);
    // A shown name may come from the imported location. Leaving it out when equal keeps that text
    // from being copied into locationName.
    if ((fields & InspectorField::locationName) && edits.locationName != shownPlaceName(record))
        result.locationName = storedText(edits.locationName);
    if ((fields & InspectorField::latitude) || (fields & InspectorField::longitude)) {
        // A stored 48.1371234 is shown as "48.137123". Without this test, applying the untouched
        // texts would write the rounded number back.
        const bool unchanged = edits.latitude == formattedCoordinate(record.latitude) &&
                               edits.longitude == formattedCoordinate(record.longitude);
        if (!unchanged) {
            // If either text is unusable, both stored coordinates stay, so half a pair is never
            // written.
            if (const auto pair = parsedCoordinatePair(edits.latitude, edits.longitude)) {
                result.latitude = pair->latitude;
                result.longitude = pair->longitude;
            }
        }
    }
    return result;
}

namespace {

void setTags(ImageRecord &record, const QStringList &tags)
{
    // No tags are stored as missing values, not as empty texts. Otherwise both texts are set
    // together: "Haus, See" and "haus, see".
    if (tags.isEmpty()) {
        record.tags.reset();
        record.normalizedTags.reset();
        return;
    }
    record.tags = tags.join(QStringLiteral(", "));
    record.normalizedTags = record.tags->toLower();
}

}  // namespace

std::optional<ImageRecord> addingTag(const ImageRecord &record, const QString &tag)
{
    QStringList tags = record.tagList();
    bool added = false;
    // A comma would split the text when it is read again: each piece is a tag of its own.
    for (const QString &piece : tagsOfText(tag)) {
        // The list already holds the pieces added in earlier rounds, so "See, see" adds only
        // "See".
        const bool present = std::any_of(tags.cbegin(), tags.cend(), [&](const QString &existing) {
            return existing.compare(piece, Qt::CaseInsensitive) == 0;
        });
        if (!present) {
            tags.append(piece);
            added = true;
        }
    }
    if (!added)
        return std::nullopt;
    ImageRecord result = record;
    setTags(result, tags);
    return result;
}

ImageRecord removingTag(const ImageRecord &record, const QString &tag)
{
    QStringList tags = record.tagList();
    // Matches the case exactly, unlike addingTag: removing "see" leaves "See" in place.
    tags.removeAll(tag);
    ImageRecord result = record;
    setTags(result, tags);
    return result;
}

QString savedStatusText(const ImageRecord &record)
{
    return QStringLiteral("Metadaten für \"") + record.displayTitle() + QStringLiteral("\" gespeichert");
}

QString saveFailedStatusText(const QString &description)
{
    return QStringLiteral("Fehler beim Speichern: ") + description;
}

QString dimensionsText(const ImageRecord &record)
{
    return QString::number(record.width.value_or(0)) + QStringLiteral(" × ") +
           QString::number(record.height.value_or(0)) + QStringLiteral(" px");
}

QString orientationText(const ImageRecord &record)
{
    // Whatever isLandscape denies is called "Hochformat".
    return record.isLandscape() ? QStringLiteral("Querformat") : QStringLiteral("Hochformat");
}

}  // namespace orvalis
