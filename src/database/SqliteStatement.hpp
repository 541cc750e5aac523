#pragma once

// Small RAII layer over the SQLite C API, shared by the DatabaseService files.
// Not thread-safe on its own: callers hold the service's lock while they use a connection.

#include "database/DatabaseError.hpp"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace orvalis::sqlite {

// SQLite's error text for the connection, or "Unbekannter Fehler" when it gives none.
QString errorMessage(sqlite3 *db);

// Developer diagnostics of a failure that the operation does not report to its caller.
void logError(const char *operation, const QString &message);

enum class Step { row, done, failed };

// Owns one prepared statement; finalised when the owner goes.
class Statement {
public:
    Statement() = default;
    // Prepares sql; check ok() (the connection's message tells why it failed).
    Statement(sqlite3 *db, const std::string &sql);
    ~Statement() { finalize(); }
    Statement(Statement &&other) noexcept : statement_(std::exchange(other.statement_, nullptr)) {}
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;

    bool ok() const { return statement_ != nullptr; }
    sqlite3_stmt *get() const { return statement_; }
    void finalize();
    void reset() { sqlite3_reset(statement_); }

    // Binding by position (from 1). Texts are copied by SQLite.
    void bindText(int index, const QString &text);
    void bindText(int index, const std::optional<QString> &text);
    void bindInt(int index, int value) { sqlite3_bind_int(statement_, index, value); }
    void bindInt(int index, const std::optional<int> &value);
    void bindInt64(int index, int64_t value) { sqlite3_bind_int64(statement_, index, value); }
    void bindInt64(int index, const std::optional<int64_t> &value);
    void bindDouble(int index, double value) { sqlite3_bind_double(statement_, index, value); }
    void bindDouble(int index, const std::optional<double> &value);
    void bindBlob(int index, const void *data, int64_t bytes);
    void bindNull(int index) { sqlite3_bind_null(statement_, index); }
    // The object must outlive the statement's use of it; SQL sees NULL, functions read it with
    // sqlite3_value_pointer and the same type name.
    void bindPointer(int index, void *object, const char *type)
    {
        sqlite3_bind_pointer(statement_, index, object, type, nullptr);
    }

    // One step: a row, the end of the result, or an error (SQLITE_BUSY, I/O, corruption, …).
    Step step();

    // Column readers for the current row (from 0).
    bool isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }
    int intAt(int column) const { return sqlite3_column_int(statement_, column); }
    int64_t int64At(int column) const { return sqlite3_column_int64(statement_, column); }
    double doubleAt(int column) const { return sqlite3_column_double(statement_, column); }
    // NULL reads as the empty text.
    QString textAt(int column) const;
    std::optional<QString> optionalTextAt(int column) const;
    std::optional<int> optionalIntAt(int column) const;
    std::optional<int64_t> optionalInt64At(int column) const;
    std::optional<double> optionalDoubleAt(int column) const;
    QByteArray blobAt(int column) const;

private:
    sqlite3_stmt *statement_ = nullptr;
};

// Steps through every row, calling row() for each; false when a step failed (the connection's
// message tells why), true at the end of the result.
template <typename Row> bool forEachRow(Statement &statement, Row &&row)
{
    for (;;) {
        switch (statement.step()) {
        case Step::row:
            row();
            break;
        case Step::done:
            return true;
        case Step::failed:
            return false;
        }
    }
}

// A byte as LIKE and lower() compare it: ASCII capitals lowered, every other byte as it is.
inline unsigned char asciiLower(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The text up to its first NUL, where LIKE stops reading.
inline std::string_view upToNul(const char *text, size_t bytes)
{
    const void *nul = std::memchr(text, 0, bytes);
    return {text, nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : bytes};
}

// The text of a value up to its first NUL; empty for NULL.
inline std::string_view textUpToNul(sqlite3_value *value)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(value));
    return text ? upToNul(text, static_cast<size_t>(sqlite3_value_bytes(value))) : std::string_view();
}

struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Rows per text key, filled by the connection's aggregate orvalis_count_by(counts, key, n), where
// counts is this map bound with bindPointer and keyCountsType.
using KeyCounts = std::unordered_map<std::string, int64_t, TextHash, std::equal_to<>>;
inline constexpr const char *keyCountsType = "orvalis_key_counts";

// Decimal ids joined by "," ("12,13,20"), for IN lists in statement text.
template <typename Ids> std::string idList(const Ids &ids)
{
    std::string text;
    for (const auto id : ids) {
        if (!text.empty())
            text += ',';
        text += std::to_string(static_cast<long long>(id));
    }
    return text;
}

// Runs sql (one or more statements) with SQLite's multi-statement runner; returns the rows
// changed by the last statement. Throws DatabaseError::executionFailed with SQLite's message.
int64_t execute(sqlite3 *db, const std::string &sql);

// Runs sql and drops its error.
void executeQuietly(sqlite3 *db, const std::string &sql);

// Runs body inside "SAVEPOINT name;". On return: "RELEASE name;". When the body or the release
// throws: "ROLLBACK TO name;" and "RELEASE name;" (their errors dropped), then the error is
// rethrown. A failing SAVEPOINT throws before the body runs.
// Outside a transaction the savepoint sits inside "BEGIN IMMEDIATE;" … "COMMIT;" (or
// "ROLLBACK;"): the write lock is taken before the body's first read, so a body that reads and
// then writes waits for another connection's write like a single statement does.
template <typename Body>
auto withSavepoint(sqlite3 *db, const std::string &name, Body &&body) -> std::invoke_result_t<Body &>
{
    const bool outermost = sqlite3_get_autocommit(db) != 0;
    if (outermost)
        execute(db, "BEGIN IMMEDIATE;");
    try {
        execute(db, "SAVEPOINT " + name + ";");
    } catch (...) {
        if (outermost)
            executeQuietly(db, "ROLLBACK;");
        throw;
    }
    const auto release = [&] {
        execute(db, "RELEASE " + name + ";");
        if (outermost)
            execute(db, "COMMIT;");
    };
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Body &>>) {
            body();
            release();
        } else {
            auto result = body();
            release();
            return result;
        }
    } catch (...) {
        executeQuietly(db, "ROLLBACK TO " + name + ";");
        executeQuietly(db, "RELEASE " + name + ";");
        if (outermost)
            executeQuietly(db, "ROLLBACK;");
        throw;
    }
}

}  // namespace orvalis::sqlite
