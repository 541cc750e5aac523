#pragma once

// Permanent deletion of library rows together with their files, in an order that a kill at any
// moment cannot turn into files without rows or rows without files:
//   1. when files are to go, the list of their stored names is written to a plan file in the
//      library's ".orvalis-deleting" folder (atomically, flushed);
//   2. the rows go in one store transaction;
//   3. each media file moves to the system trash, its thumbnail and sidecar are removed;
//   4. the plan file is removed.
// finishInterruptedDeletions, run at the next start, completes step 3 for every name of a
// plan whose row is gone and leaves the files of a name whose row is still there; then it
// removes the plan. Synchronous; may run on any thread, one deletion per library at a time.

#include "models/ImageRecord.hpp"

#include <QList>
#include <QString>

#include <cstdint>
#include <vector>

namespace orvalis {

class DatabaseService;

namespace permanentDeletion {

inline constexpr char kPlanFolderName[] = ".orvalis-deleting";

// Deletes the rows of ids in one transaction and then, when moveFiles is true, the files of
// records (the media file to the system trash; thumbnail and sidecar removed). A file that is
// missing or cannot be moved is skipped. Throws the store's error when the rows cannot be
// deleted, and std::runtime_error (German text) when the plan cannot be written; in both
// cases no row is deleted and no file touched.
void deleteRowsAndFiles(DatabaseService &database, const QString &dataRoot, const std::vector<int64_t> &ids,
                        const QList<ImageRecord> &records, bool moveFiles);

// The file step alone: for each record whose stored name is a media file of the library.
void removeFilesOf(const QString &dataRoot, const QStringList &filenames);

struct InterruptedDeletions {
    int finished = 0;  // names whose files were moved or removed now
    int kept = 0;      // names whose row still exists: their files stay
};

// Finishes or drops what a deletion cut short left in the plan folder under dataRoot. A plan
// that cannot be read is removed; one whose rows cannot be checked stays for the next start.
InterruptedDeletions finishInterruptedDeletions(const QString &dataRoot, DatabaseService &database);

}  // namespace permanentDeletion

}  // namespace orvalis
