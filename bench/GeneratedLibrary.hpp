#pragma once

// Generated libraries for the benchmarks: items with sizes, tags and dates spread over ten
// years, and one random vector per item.

#include "database/DatabaseService.hpp"
#include "models/EmbeddingRecord.hpp"

#include <sqlite3.h>

#include <random>
#include <string>
#include <vector>

namespace orvalis::bench {

// Inserts `items` images: 4000 x 3000, every third tagged "Urlaub, Strand".
inline void generateImages(DatabaseService &db, int items)
{
    db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(items) +
               ")\n"
               "INSERT INTO images (filename, width, height, tags, normalized_tags, date)\n"
               "SELECT 'data/imported/' || (i % 100) || '/bild_' || i || '.jpg', 4000, 3000,\n"
               "       CASE i % 3 WHEN 0 THEN 'Urlaub, Strand' ELSE NULL END,\n"
               "       CASE i % 3 WHEN 0 THEN 'urlaub, strand' ELSE NULL END,\n"
               "       strftime('%Y-%m-%d %H:%M:%S', '2015-01-01', '+' || ((i * 7919) % 3652) || ' days')\n"
               "FROM n;");
}

// Stores a random vector of the standard kind and length for the image ids 1 to `rows`,
// through a connection of its own in one transaction (for speed).
inline void writeRandomVectors(const QString &databasePath, size_t rows, unsigned seed)
{
    sqlite3 *raw = nullptr;
    sqlite3_open(databasePath.toUtf8().constData(), &raw);
    sqlite3_exec(raw, "BEGIN;", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO embeddings (image_id, vec, kind) VALUES (?, ?, ?);", -1, &insert, nullptr);
    std::mt19937 rng(seed);
    std::normal_distribution<float> dist;
    std::vector<float> v(EmbeddingRecord::standardDimension);
    const std::string kind = EmbeddingRecord::standardKind().toStdString();
    for (size_t r = 0; r < rows; ++r) {
        for (float &x : v)
            x = dist(rng);
        const QByteArray blob = encodeVectorBlob(v);
        sqlite3_reset(insert);
        sqlite3_bind_int64(insert, 1, int64_t(r + 1));
        sqlite3_bind_blob(insert, 2, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, kind.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(raw, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
}

}  // namespace orvalis::bench
