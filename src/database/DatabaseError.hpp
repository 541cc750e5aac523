#pragma once

// The error of every library-store operation. Each case carries one message; the German
// description is the case's prefix followed by that message.

#include <QString>

#include <exception>
#include <string>

namespace orvalis {

class DatabaseError : public std::exception {
public:
    enum class Kind { connectionFailed, executionFailed, prepareFailed, notFound, backupFailed };

    DatabaseError(Kind kind, QString message);

    static DatabaseError connectionFailed(const QString &message) { return {Kind::connectionFailed, message}; }
    static DatabaseError executionFailed(const QString &message) { return {Kind::executionFailed, message}; }
    static DatabaseError prepareFailed(const QString &message) { return {Kind::prepareFailed, message}; }
    static DatabaseError notFound(const QString &message) { return {Kind::notFound, message}; }
    static DatabaseError backupFailed(const QString &message) { return {Kind::backupFailed, message}; }
    // connectionFailed with "Datenbank nicht geöffnet.".
    static DatabaseError notOpen();

    Kind kind() const { return kind_; }
    const QString &message() const { return message_; }
    QString errorDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString message_;
    std::string what_;
};

// The message of a closed database.
inline constexpr const char *kDatabaseNotOpen = "Datenbank nicht geöffnet.";

}  // namespace orvalis
