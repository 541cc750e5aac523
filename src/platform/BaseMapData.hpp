#pragma once

// The map's base layer geometry: land outlines of every country and the state outlines of the
// few large countries the Digital Chart of the World divides (gmt-dcw, netCDF), projected to Web
// Mercator and simplified once per zoom band, so a tile drawn at zoom z walks only the points
// that still make a difference at that zoom.
//
// convertDcw reads the Debian package's file with libnetcdf; encodeBaseMap/decodeBaseMap store
// the result compactly (a cache beside the user's other caches); loadBaseMap joins the two.
// Thread safety: the functions share no state; a loaded BaseMapGeometry is immutable.

#include <QByteArray>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace orvalis {

class MapDataError : public std::exception {
public:
    enum class Kind { unreadable, malformed };

    MapDataError(Kind kind, QString path);

    Kind kind() const { return kind_; }
    QString errorDescription() const;
    const char *what() const noexcept override { return what_.c_str(); }

private:
    Kind kind_;
    QString path_;
    std::string what_;
};

// One closed outline in Mercator units (x, y pairs; see WebMercator.hpp).
struct BaseMapRing {
    std::vector<float> xy;
    QRectF bounds;
};

struct BaseMapFeature {
    QByteArray code;  // "DE" for a country, "USCA" for a state
    bool isState = false;
    std::vector<BaseMapRing> rings;  // drawn with the even-odd rule: lakes are holes
    QRectF bounds;
};

struct BaseMapBand {
    int maxZoom = 0;  // the band serves every zoom up to this one (the last band serves all)
    std::vector<BaseMapFeature> features;
};

struct BaseMapGeometry {
    std::vector<BaseMapBand> bands;  // by rising maxZoom

    const BaseMapBand *bandForZoom(int zoom) const;
    size_t pointCount() const;
};

// The zoom bands the conversion writes.
const std::vector<int> &baseMapBandZooms();

// The Debian package's file.
QString defaultDcwPath();

// Reads every outline of a DCW file ("XX_lon"/"XX_lat" pairs of 16-bit offsets from the
// variable's min attribute in steps of 1/scale, segments separated by 65535). Throws MapDataError.
BaseMapGeometry convertDcw(const QString &path);

// Ramer-Douglas-Peucker simplification of a closed ring within tolerance (same units).
std::vector<float> simplifyRing(const std::vector<float> &xy, double tolerance);

// stamp identifies the source the geometry was made from; decode gives nothing for another
// stamp, a different format or a damaged file.
// The bytes are checked whole (every count against the bytes left, every point finite) before
// anything is allocated, and refused when their decoded form would take more than a small
// multiple of their length; vectors are allocated at their final size. So no cache costs more
// than its bytes and 1.75 times them.
QByteArray encodeBaseMap(const BaseMapGeometry &geometry, uint64_t stamp);
std::optional<BaseMapGeometry> decodeBaseMap(const QByteArray &bytes, uint64_t stamp);

// A cache larger than this is refused unread and never written (the whole DCW file's is
// 34.3 MiB): read and decoded, a cache of this size takes at most twice the good one's memory.
inline constexpr int64_t kMaxBaseMapCacheBytes = int64_t(48) << 20;

// The stamp of the source file at sourcePath (its size and time); 0 when it is no file.
uint64_t baseMapSourceStamp(const QString &sourcePath);

// The cache at cachePath when it is a regular file of at most kMaxBaseMapCacheBytes made from
// the source with this stamp; nothing otherwise. Never waits on a FIFO or reads a device.
std::optional<BaseMapGeometry> readBaseMapCache(const QString &cachePath, uint64_t stamp);

// The geometry of the DCW file at sourcePath, from the cache at cachePath when it was made from
// the same file, converted (and the cache rewritten) otherwise. A FIFO, device or link standing
// at the cache's name is removed; a directory is moved aside (to the name with ".old", or
// ".old-2" and on when that is taken), so the next start reads the cache. A cache that cannot
// be written only costs the conversion next time. Throws MapDataError when the source cannot
// be read.
BaseMapGeometry loadBaseMap(const QString &sourcePath, const QString &cachePath);

}  // namespace orvalis
