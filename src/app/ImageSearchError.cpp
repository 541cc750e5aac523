/*
 * Gives each kind of image search error its German text.
 */
#include "app/ImageSearchError.hpp"

namespace orvalis {

// kind_ is declared before what_, so it is already set when errorDescription() reads it.
ImageSearchError::ImageSearchError(Kind kind) : kind_(kind), what_(errorDescription().toUtf8()) {}

QString ImageSearchError::errorDescription() const
{
    switch (kind_) {
    case Kind::imageUnavailable:
        return QStringLiteral("Das Suchbild konnte nicht gelesen oder analysiert werden.");
    case Kind::emptyIndex:
        return QStringLiteral("Der Bildindex ist leer. Importiere zunächst Bilder mit KI-Analyse.");
    }
    return {};
}

}  // namespace orvalis
