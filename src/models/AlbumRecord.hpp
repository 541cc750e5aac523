#pragma once

#include <QHashFunctions>
#include <QString>

#include <cstdint>
#include <optional>

namespace orvalis {

// One row of the albums table with its number of member links.
struct AlbumRecord {
    int64_t id = 0;
    int64_t collectionId = 0;
    std::optional<int64_t> parentAlbumId;
    QString name;
    std::optional<QString> description;
    QString color = QStringLiteral("#10B981");
    int imageCount = 0;
    bool isSmart = false;
    // For a smart album: the JSON text of its SearchFilter.
    std::optional<QString> filterJSON;
    std::optional<QString> createdAt;
    std::optional<QString> updatedAt;

    friend bool operator==(const AlbumRecord &, const AlbumRecord &) = default;
};

size_t qHash(const AlbumRecord &record, size_t seed = 0) noexcept;

}  // namespace orvalis
