#pragma once

// The edit rules of the single-image inspector as pure functions: the edit texts loaded from a
// record, which of them the user changed, and the record those texts make of a stored one.

#include "models/ImageRecord.hpp"

#include <QFlags>
#include <QString>

#include <optional>

namespace orvalis {

// The eight edit texts of the inspector.
enum class InspectorField : unsigned {
    title = 1 << 0,
    photographer = 1 << 1,
    date = 1 << 2,
    caption = 1 << 3,
    description = 1 << 4,
    locationName = 1 << 5,
    latitude = 1 << 6,
    longitude = 1 << 7,
};
Q_DECLARE_FLAGS(InspectorFields, InspectorField)
Q_DECLARE_OPERATORS_FOR_FLAGS(InspectorFields)

inline constexpr InspectorField kInspectorFields[] = {
    InspectorField::title,       InspectorField::photographer, InspectorField::date,     InspectorField::caption,
    InspectorField::description, InspectorField::locationName, InspectorField::latitude, InspectorField::longitude,
};
// Title, photographer, date, caption and description: stored as typed, blank as none.
inline constexpr InspectorFields kPlainTextFields = InspectorFields(InspectorField::title) |
                                                    InspectorField::photographer | InspectorField::date |
                                                    InspectorField::caption | InspectorField::description;
inline constexpr InspectorFields kAllInspectorFields =
    kPlainTextFields | InspectorField::locationName | InspectorField::latitude | InspectorField::longitude;

struct InspectorEdits {
    QString title;
    QString photographer;
    QString date;
    QString caption;
    QString description;
    QString locationName;
    QString latitude;
    QString longitude;

    QString &text(InspectorField field);
    const QString &text(InspectorField field) const;
    friend bool operator==(const InspectorEdits &, const InspectorEdits &) = default;
};

// "%.6f" in the C locale; none gives the empty text.
QString formattedCoordinate(std::optional<double> value);
// A whole text read as a finite number after every "," became "."; an optional leading "+" is
// allowed, blanks, grouping, hexadecimal and out-of-range values are not.
std::optional<double> parsedCoordinate(const QString &text);
// Both texts as numbers within ±90 and ±180; none otherwise.
std::optional<Coordinate> parsedCoordinatePair(const QString &latitude, const QString &longitude);
// Both coordinates present, neither exactly 0, within ±90 and ±180.
bool hasValidLocation(const ImageRecord &record);

// The place name the inspector shows: the location name, else the imported location, else empty.
QString shownPlaceName(const ImageRecord &record);
// The edit texts of a record as the inspector loads them.
InspectorEdits loadedEdits(const ImageRecord &record);
// The fields whose text differs from the one loaded.
InspectorFields changedFields(const InspectorEdits &edits, const InspectorEdits &loaded);

// The record with the texts of the given fields applied: a plain text trimmed to nothing gives
// none, else it is stored as typed; the place name only when it differs from the shown one; the
// coordinates only when a text of the pair differs from the stored one and both read as a
// valid pair. Latitude and longitude count as one pair: naming either applies both.
ImageRecord applyingEdits(const InspectorEdits &edits, InspectorFields fields, const ImageRecord &record);
// Every field applied.
inline ImageRecord applyingEdits(const InspectorEdits &edits, const ImageRecord &record)
{
    return applyingEdits(edits, kAllInspectorFields, record);
}

// The record with the tag appended (trimmed, its case kept; a text with commas gives one tag per
// piece) and the normalised tags renewed; none when no piece is new under any letter case.
std::optional<ImageRecord> addingTag(const ImageRecord &record, const QString &tag);
// The record without every entry exactly equal to the tag; the tag text rewritten in its
// normalised form even when nothing matched; none for both texts when no tag is left.
ImageRecord removingTag(const ImageRecord &record, const QString &tag);

// "Metadaten für "<title>" gespeichert".
QString savedStatusText(const ImageRecord &record);
// "Fehler beim Speichern: " + the description.
QString saveFailedStatusText(const QString &description);

// "<width> × <height> px", a missing side as 0.
QString dimensionsText(const ImageRecord &record);
// "Querformat" or "Hochformat".
QString orientationText(const ImageRecord &record);

}  // namespace orvalis
