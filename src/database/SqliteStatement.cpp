/*
 * Carries statements and values between Qt types and the SQLite C API. A caller prepares a
 * Statement, checks ok(), binds from position 1, steps, and reads columns from 0 while the step's
 * row is current. Texts and blobs are copied in both directions, so neither side depends on the
 * other's buffers. Statement reports failure by its return values, whereas execute() throws.
 */
#include "database/SqliteStatement.hpp"

#include <cstdio>

namespace orvalis::sqlite {

QString errorMessage(sqlite3 *db)
{
    const char *message = db ? sqlite3_errmsg(db) : nullptr;
    if (!message || !*message)
        return QStringLiteral("Unbekannter Fehler");
    return QString::fromUtf8(message);
}

void logError(const char *operation, const QString &message)
{
    std::fprintf(stdout, "[Database] %s: %s\n", operation, message.toUtf8().constData());
    std::fflush(stdout);
}

// SQL that is empty or only a comment prepares with SQLITE_OK but yields no statement, so ok() is
// false there too.
Statement::Statement(sqlite3 *db, const std::string &sql)
{
    if (!db || sqlite3_prepare_v2(db, sql.c_str(), -1, &statement_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(statement_);
        statement_ = nullptr;
    }
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    // Without this test, self-assignment would finalize the statement and then move a null into
    // it.
    if (this != &other) {
        finalize();
        statement_ = std::exchange(other.statement_, nullptr);
    }
    return *this;
}

void Statement::finalize()
{
    if (statement_) {
        sqlite3_finalize(statement_);
        // Nulling the handle lets the destructor run after an explicit finalize() without
        // releasing it twice.
        statement_ = nullptr;
    }
}

void Statement::bindText(int index, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, since utf8 is gone when this method
    // returns.
    sqlite3_bind_text64(statement_, index, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

void Statement::bindText(int index, const std::optional<QString> &text)
{
    if (text)
        bindText(index, *text);
    else
        bindNull(index);
}

void Statement::bindInt(int index, const std::optional<int> &value)
{
    if (value)
        bindInt(index, *value);
    else
        bindNull(index);
}

void Statement::bindInt64(int index, const std::optional<int64_t> &value)
{
    if (value)
        bindInt64(index, *value);
    else
        bindNull(index);
}

void Statement::bindDouble(int index, const std::optional<double> &value)
{
    if (value)
        bindDouble(index, *value);
    else
        bindNull(index);
}

void Statement::bindBlob(int index, const void *data, int64_t bytes)
{
    // A zero-length blob, not NULL, when there are no bytes.
    static const char empty = 0;
    // SQLite binds NULL for a null pointer whatever the length, so zero bytes need a real address.
    sqlite3_bind_blob64(statement_, index, bytes > 0 ? data : &empty, static_cast<sqlite3_uint64>(bytes),
                        SQLITE_TRANSIENT);
}

Step Statement::step()
{
    switch (sqlite3_step(statement_)) {
    case SQLITE_ROW:
        return Step::row;
    case SQLITE_DONE:
        return Step::done;
    default:
        return Step::failed;
    }
}

QString Statement::textAt(int column) const
{
    // Fetching the text first converts the value to UTF-8, so the byte count below measures that
    // form: the integer 42 gives "42" and 2.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement_, column));
    if (!text)
        return {};
    return QString::fromUtf8(text, sqlite3_column_bytes(statement_, column));
}

std::optional<QString> Statement::optionalTextAt(int column) const
{
    // Tested before reading, because textAt() turns NULL into an empty text and the two could no
    // longer be told apart.
    if (isNull(column))
        return std::nullopt;
    return textAt(column);
}

std::optional<int> Statement::optionalIntAt(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return intAt(column);
}

std::optional<int64_t> Statement::optionalInt64At(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return int64At(column);
}

std::optional<double> Statement::optionalDoubleAt(int column) const
{
    if (isNull(column))
        return std::nullopt;
    return doubleAt(column);
}

QByteArray Statement::blobAt(int column) const
{
    const void *data = sqlite3_column_blob(statement_, column);
    const int bytes = sqlite3_column_bytes(statement_, column);
    // NULL and a zero-length blob both come back as an empty array.
    if (!data || bytes <= 0)
        return {};
    return QByteArray(static_cast<const char *>(data), bytes);
}

int64_t execute(sqlite3 *db, const std::string &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // Copied into a QString before the message is freed.
        QString text = message && *message ? QString::fromUtf8(message) : errorMessage(db);
        sqlite3_free(message);
        throw DatabaseError::executionFailed(text);
    }
    // Statements other than INSERT, UPDATE and DELETE leave this count as it was, so after a
    // CREATE TABLE it still tells of an earlier write.
    return sqlite3_changes64(db);
}

void executeQuietly(sqlite3 *db, const std::string &sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

}  // namespace orvalis::sqlite
