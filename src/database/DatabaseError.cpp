/*
 * Builds the texts of a database error; the constructor renders the description once and stores
 * it, so what() can return a pointer that lasts as long as the exception.
 */
#include "database/DatabaseError.hpp"

#include <utility>

namespace orvalis {

DatabaseError::DatabaseError(Kind kind, QString message) : kind_(kind), message_(std::move(message))
{
    what_ = errorDescription().toStdString();
}

DatabaseError DatabaseError::notOpen() { return connectionFailed(QString::fromUtf8(kDatabaseNotOpen)); }

QString DatabaseError::errorDescription() const
{
    switch (kind_) {
    case Kind::connectionFailed:
        return QStringLiteral("Verbindungsfehler: ") + message_;
    case Kind::executionFailed:
        return QStringLiteral("SQL-Ausführungsfehler: ") + message_;
    case Kind::prepareFailed:
        return QStringLiteral("SQL-Vorbereitungsfehler: ") + message_;
    case Kind::notFound:
        return QStringLiteral("Nicht gefunden: ") + message_;
    case Kind::backupFailed:
        return QStringLiteral("Backup fehlgeschlagen: ") + message_;
    }
    // Reached only if kind_ holds a value outside the enum; the message then stands without a
    // prefix.
    return message_;
}

}  // namespace orvalis
