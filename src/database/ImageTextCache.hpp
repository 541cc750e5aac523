#pragma once

// The texts a text query searches for containment (file name, tags, title and place) of every
// row of images, lowered in ASCII and held in memory, so that a query reads them instead of the
// table's rows. The rows this connection writes are read again before the next query (the
// connection reports them through changed()); a commit of another connection or a change of
// the schema reads every row again. Rows read inside a transaction, which may still be rolled
// back, serve that query alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct sqlite3_context;
struct sqlite3_value;

namespace orvalis {

class ImageTextCache {
public:
    // The ids, ascending, of the rows where one of the texts contains the needle (UTF-8) as
    // "text LIKE '%' || needle || '%' ESCAPE '\'" finds it with every wildcard of the needle
    // escaped: ASCII letters without case, other bytes exactly, the needle and each text only
    // up to its first NUL; an empty needle matches every row with a text. `rows`, when given,
    // is about the number of rows searched. False when reading the table failed (SQLite's
    // message stays on `db`).
    bool matchingIds(sqlite3 *db, std::string_view needle, std::vector<int64_t> &ids, size_t *rows = nullptr);
    // The connection inserted, updated or deleted row `id` of images.
    void changed(int64_t id);
    // Forgets the texts (another database is opened, or it is closed).
    void clear();
    // Gives the connection the function the texts are read with.
    static void registerOn(sqlite3 *db);

private:
    // One row's texts, each closed by a NUL, so that no match runs from one text into the next.
    struct Row {
        bool present = false;  // false: the row is gone
        bool anyText = false;
        std::string bytes;
    };
    struct Texts {
        std::vector<int64_t> ids;
        // Where each row's texts end in `bytes`, one after the other.
        std::vector<size_t> ends;
        std::vector<bool> anyText;
        std::string bytes;
    };
    // Commits of other connections and changes of the schema.
    struct Version {
        int64_t dataVersion = 0;
        int64_t schemaVersion = 0;
        bool operator==(const Version &) const = default;
    };
    using Overlay = std::unordered_map<int64_t, Row>;

    static bool versionOf(sqlite3 *db, Version &version);
    // orvalis_collect_texts(texts, id, filename, tags, title, location): appends the row to the
    // bound Texts.
    static void collectRow(sqlite3_context *context, int, sqlite3_value **arguments);
    static bool readAll(sqlite3 *db, Texts &texts);
    // Reads the rows of `ids` into the overlay.
    static bool readRows(sqlite3 *db, const std::unordered_set<int64_t> &ids, Overlay &overlay);
    static void match(const Texts &texts, const Overlay &overlay, std::string_view folded, std::vector<int64_t> &ids);

    Texts texts_;
    // Rows read again since `texts_` (they hide their entry there).
    Overlay overlay_;
    // Rows written since they were last read.
    std::unordered_set<int64_t> dirty_;
    bool allDirty_ = false;
    std::optional<Version> version_;
    // The last needle's ids, while nothing changes.
    std::optional<std::string> lastNeedle_;
    std::vector<int64_t> lastIds_;
};

}  // namespace orvalis
