// Gallery queries on a generated library of 100,000 items against a full scan of the images
// table ("SELECT id, date FROM images NOT INDEXED", every row read from the table itself, not
// from a smaller index) on the same connection, run in turns with it; the month counts and the
// filtered counts and first pages also on 1,000,000 items, each library with its query plans.

#include "BenchSupport.hpp"
#include "KernelChoice.hpp"

#include "database/DatabaseService.hpp"

#include <QDir>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace orvalis;

namespace {

// Dates over ten years, tags from a small vocabulary (some with umlauts), OCR text on every
// 20th item, 10 % geotagged, one in 333 trashed; the row count follows.
const char *const kGenerate = R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?)
INSERT INTO images (filename, width, height, tags, normalized_tags, ocr_text, date, latitude, longitude, trashed_at)
SELECT 'fotos/' || (i % 100) || '/bild_' || i || '.jpg',
       4000 + i % 7, 3000 + i % 5,
       CASE i % 5 WHEN 0 THEN 'Urlaub, Strand' WHEN 1 THEN 'Berge, Österreich' WHEN 2 THEN 'Familie'
                  WHEN 3 THEN 'Stadt, Nacht, Lichter' ELSE NULL END,
       CASE i % 5 WHEN 0 THEN 'urlaub, strand' WHEN 1 THEN 'berge, österreich' WHEN 2 THEN 'familie'
                  WHEN 3 THEN 'stadt, nacht, lichter' ELSE NULL END,
       CASE WHEN i % 20 = 0 THEN 'Hauptbahnhof Gleis ' || (i % 12) ELSE NULL END,
       strftime('%Y-%m-%d %H:%M:%S', '2015-01-01', '+' || ((i * 7919) % 3652) || ' days',
                '+' || ((i * 104729) % 86400) || ' seconds'),
       CASE WHEN i % 10 = 0 THEN 50.0 + (i % 100) / 100.0 ELSE NULL END,
       CASE WHEN i % 10 = 0 THEN 7.0 + (i % 100) / 100.0 ELSE NULL END,
       CASE WHEN i % 333 = 0 THEN '2024-01-01 00:00:00' ELSE NULL END
FROM n;
)SQL";

const char *const kFullScan = "SELECT id, date FROM images NOT INDEXED;";

// Steps through every row of the table on the service's own connection.
void fullScan(DatabaseService &db) { db.execute(kFullScan); }

// The work against the full scan, in turns.
template <typename Work> void measure(DatabaseService &db, const std::string &name, Work &&work, double limit = 0)
{
    const bench::PairedSeconds t = bench::interleavedMedians(work, [&db] { fullScan(db); });
    bench::printRatio(name, t.work, t.baseline, limit);
}

void printPlans(DatabaseService &db, const char *name, const SearchFilter &filter)
{
    const char *const statements[] = {"page", "count", "month counts"};
    const std::vector<QStringList> plans = db.queryPlansForTesting(filter);
    for (size_t k = 0; k < plans.size(); ++k)
        std::printf("  plan, %s, %s: %s\n", name, statements[k],
                    plans[k].join(QStringLiteral(" | ")).toUtf8().constData());
}

void library(int rows, bool allQueries)
{
    QTemporaryDir folder;
    const QString path = QDir(folder.path()).filePath(QStringLiteral("orvalis.db"));
    DatabaseService db;
    db.open(path);
    std::string generate = kGenerate;
    generate.replace(generate.find('?'), 1, std::to_string(rows));
    db.execute(generate);

    std::printf("library: %d items, %d outside the trash\n", rows, db.countImages(SearchFilter{}));
    fullScan(db);  // warm the page cache

    SearchFilter empty;
    SearchFilter tag;
    tag.selectedTag = QStringLiteral("österreich");
    SearchFilter text;
    text.query = QStringLiteral("Hauptbahnhof");
    SearchFilter both = tag;
    both.query = text.query;
    const std::pair<const char *, const SearchFilter *> filters[] = {{"empty filter", &empty},
                                                                     {"tag filter", &tag},
                                                                     {"text query", &text},
                                                                     {"tag and text", &both}};
    for (const auto &[name, filter] : filters)
        printPlans(db, name, *filter);

    volatile size_t sink = 0;
    const std::string items = " (" + std::to_string(rows) + ")";
    measure(
        db, "fetchMonthCounts, empty filter" + items, [&] { sink = sink + db.fetchMonthCounts(empty).size(); }, 1.0);
    if (allQueries) {
        measure(db, "fetchImages first page (Neueste zuerst)",
                [&] { sink = sink + db.fetchImages(empty, 200, 0).size(); });
        measure(db, "fetchImages page at offset 99800",
                [&] { sink = sink + db.fetchImages(empty, 200, 99800).size(); });
        measure(db, "countImages, empty filter" + items, [&] { sink = sink + db.countImages(empty); });
    }
    for (const auto &[name, filter] : filters) {
        if (filter == &empty)
            continue;
        measure(
            db, std::string("countImages, ") + name + items, [&] { sink = sink + db.countImages(*filter); }, 1.2);
        measure(
            db, std::string("fetchMonthCounts, ") + name + items,
            [&] { sink = sink + db.fetchMonthCounts(*filter).size(); }, 1.2);
        measure(
            db, std::string("fetchImages first page, ") + name + items,
            [&] { sink = sink + db.fetchImages(*filter, 200, 0).size(); }, 1.2);
    }
    // Text queries search texts held in memory, read again after any write: the first query
    // after an edit reads them.
    int64_t edits = 0;
    measure(db, "countImages, text query right after an edit" + items, [&] {
        db.execute("UPDATE images SET rating = " + std::to_string(++edits % 5) + " WHERE id = 1;");
        sink = sink + db.countImages(text);
    });
    // A commit of another connection (or a new session) has every text read again.
    sqlite3 *other = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &other, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(other, 5000);
    measure(db, "countImages, text query after another connection's commit" + items, [&] {
        const std::string edit = "UPDATE images SET rating = " + std::to_string(++edits % 5) + " WHERE id = 1;";
        sqlite3_exec(other, edit.c_str(), nullptr, nullptr, nullptr);
        sink = sink + db.countImages(text);
    });
    sqlite3_close_v2(other);
}

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // SQLite's own code has no vector kernels; glibc's string and memory routines follow GLIBC_TUNABLES.
    bench::printKernelChoice("SQLite " SQLITE_VERSION);
    library(100000, true);
    library(1000000, false);
    return 0;
}
