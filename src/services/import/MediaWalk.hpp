#pragma once

// A bounded walk over a folder tree that finds the entries an import or the hot folder looks
// at: every entry whose name ends in an importable extension, whatever it is (file, folder,
// link, FIFO, device). It reads names as bytes, so names that are no UTF-8 are found as well.
// It opens folders only (never a file), enters no link, leaves hidden entries out, enters no
// folder of a kernel file system (/proc, /sys, …), and stops at a number of entries and a
// depth. Thread-safe; blocks on file I/O.

#include "services/import/ImportRequest.hpp"

#include <QByteArray>
#include <QList>
#include <QString>

#include <sys/stat.h>

#include <cstdint>
#include <functional>

namespace orvalis {

struct MediaEntry {
    QByteArray nativePath;
    // False when a name on the path is no UTF-8: no QString names the entry.
    bool decodable = true;
    bool isLink = false;
    // What the entry is, or what its link names (S_IFREG, S_IFDIR, S_IFIFO, …); 0 when a link
    // names nothing that can be looked at. Read without opening the entry.
    mode_t type = 0;
    int64_t size = -1;
    struct timespec modified {};

    bool isRegular() const { return S_ISREG(type); }
    bool isFolder() const { return S_ISDIR(type); }
    // The path as text; for an undecodable one every byte that is no UTF-8 as "\xHH".
    QString path() const;
};

struct MediaWalkLimits {
    // Entries looked at in all, hidden ones and every folder's entries included.
    int64_t entries = 1'000'000;
    // Folder levels below the walked folder.
    int depth = 64;
};

struct MediaWalkResult {
    // The folders that were not searched, or not to their end, with the reason (German); at
    // most ImportResult::detailLimit of them, in the walk's order.
    QList<SkippedFile> unsearched;
    int unsearchedCount = 0;
};

// Calls visit for each media entry below folder (a native path; a link there is followed) in
// the order the folders list them; a folder's own entry (when its name is a media name) comes
// before its contents.
MediaWalkResult walkMedia(const QByteArray &folder, const std::function<void(const MediaEntry &)> &visit,
                          const MediaWalkLimits &limits = {});

}  // namespace orvalis
