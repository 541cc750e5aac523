/*
 * Turns a netCDF file of land outlines into simplified Web Mercator rings and keeps the result in
 * a binary cache. loadBaseMap drives it: it stamps the source, tries the cache under that stamp,
 * and otherwise converts, encodes and writes the cache for the next start. The conversion first
 * builds full-detail rings, then makes the zoom bands from the finest to the coarsest, each from
 * the one before. Decoding walks the bytes twice with one function, first to check and sum, then
 * to fill. Bounds are not stored; finishFeature computes them after conversion and after decoding
 * alike.
 */
#include "platform/BaseMapData.hpp"

#include "support/AtomicFile.hpp"
#include "support/RegularFile.hpp"
#include "support/WebMercator.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <netcdf.h>

#include <fcntl.h>
#include <stdio.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>

namespace orvalis {

// put and Reader copy numbers in the host's byte order without swapping, so a big-endian build
// would write and expect a different file; it stops here instead.
static_assert(std::endian::native == std::endian::little, "the cache format is little-endian");

// what_ is built by errorDescription, which reads kind_ and path_. Members are initialised in the
// order of their declaration, so what_ must stay declared after the other two.
MapDataError::MapDataError(Kind kind, QString path)
    : kind_(kind),
      path_(std::move(path)),
      what_(errorDescription().toStdString())
{
}

QString MapDataError::errorDescription() const
{
    switch (kind_) {
    case Kind::unreadable:
        return QStringLiteral("Die Kartendaten „%1“ konnten nicht gelesen werden.").arg(path_);
    case Kind::malformed:
        return QStringLiteral("Die Kartendaten „%1“ sind beschädigt.").arg(path_);
    }
    return {};
}

// Takes the first band whose maxZoom reaches the zoom, which relies on bands rising by maxZoom.
// With bands 1, 3, 5, 7 and 9, zoom 4 gets band 5 and zoom 12 falls back to band 9. The pointer
// leads into bands and is null only when there are none.
const BaseMapBand *BaseMapGeometry::bandForZoom(int zoom) const
{
    for (const BaseMapBand &band : bands) {
        if (zoom <= band.maxZoom)
            return &band;
    }
    return bands.empty() ? nullptr : &bands.back();
}

size_t BaseMapGeometry::pointCount() const
{
    size_t count = 0;
    for (const BaseMapBand &band : bands)
        for (const BaseMapFeature &feature : band.features)
            for (const BaseMapRing &ring : feature.rings)
                count += ring.xy.size() / 2;
    return count;
}

const std::vector<int> &baseMapBandZooms()
{
    // Must stay in rising order: convertDcw walks it from the back to go from fine to coarse, and
    // bandForZoom searches the resulting bands from the front.
    static const std::vector<int> zooms{1, 3, 5, 7, 9};
    return zooms;
}

QString defaultDcwPath() { return QStringLiteral("/usr/share/gmt-dcw/dcw-gmt.nc"); }

namespace {

// A separator in the coordinate arrays, not a coordinate, so the largest real offset is 65534.
constexpr uint16_t kSegmentBreak = 65535;
// Tolerance of the simplification, in pixels of a 256-pixel tile at the band's zoom.
constexpr double kTolerancePixels = 0.5;

QRectF boundsOf(const std::vector<float> &xy)
{
    float minX = std::numeric_limits<float>::max(), minY = minX;
    // lowest() is the most negative float, whereas min() is the smallest positive one and would
    // give a ring of purely negative coordinates too large a maximum.
    float maxX = std::numeric_limits<float>::lowest(), maxY = maxX;
    // The test on i + 1 passes over a last value without a partner.
    for (size_t i = 0; i + 1 < xy.size(); i += 2) {
        minX = std::min(minX, xy[i]);
        maxX = std::max(maxX, xy[i]);
        minY = std::min(minY, xy[i + 1]);
        maxY = std::max(maxY, xy[i + 1]);
    }
    return xy.empty() ? QRectF() : QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

// Derives the ring boxes from the points and the feature box from the ring boxes. It has to run
// again after any change to the points.
void finishFeature(BaseMapFeature &feature)
{
    feature.bounds = QRectF();
    for (BaseMapRing &ring : feature.rings) {
        ring.bounds = boundsOf(ring.xy);
        feature.bounds = feature.bounds.isNull() ? ring.bounds : feature.bounds.united(ring.bounds);
    }
}

// Closes the netCDF file however the conversion ends.
struct NetcdfFile {
    // A value of -1 means that nothing is open, and the destructor then closes nothing.
    int id = -1;
    ~NetcdfFile()
    {
        if (id >= 0)
            nc_close(id);
    }
};

// Offsets as stored; the coordinate is min + value / scale. With min -10 and scale 1000, the
// offset 2500 stands for -7.5 degrees.
struct Axis {
    std::vector<uint16_t> values;
    double min = 0;
    double scale = 0;
};

bool readAxis(int file, int variable, Axis &axis)
{
    int dimensions = 0;
    nc_type type = NC_NAT;
    // The type and the single dimension are checked before reading, because values is sized from
    // that one dimension and filled as 16-bit numbers.
    if (nc_inq_var(file, variable, nullptr, &type, &dimensions, nullptr, nullptr) != NC_NOERR || type != NC_USHORT ||
        dimensions != 1)
        return false;
    int dimension = 0;
    size_t length = 0;
    if (nc_inq_vardimid(file, variable, &dimension) != NC_NOERR || nc_inq_dimlen(file, dimension, &length) != NC_NOERR)
        return false;
    // A positive scale keeps the division in ringsOf defined. Testing the largest offset, 65534,
    // covers the smaller ones too, as their coordinates lie between min and that end; a scale of
    // 1e-308, for instance, would overflow to infinity and is refused.
    if (nc_get_att_double(file, variable, "min", &axis.min) != NC_NOERR ||
        nc_get_att_double(file, variable, "scale", &axis.scale) != NC_NOERR || !std::isfinite(axis.min) ||
        !std::isfinite(axis.scale) || axis.scale <= 0 || !std::isfinite(axis.min + (kSegmentBreak - 1) / axis.scale))
        return false;
    axis.values.resize(length);
    // An empty variable is valid and needs no read; it yields no rings, and convertDcw then drops
    // the feature.
    return length == 0 || nc_get_var_ushort(file, variable, axis.values.data()) == NC_NOERR;
}

// The rings of one outline in Mercator units; a ring lying wholly east of 180° (the file counts
// some longitudes up to 360) is moved one turn west, one that crosses it keeps running on.
std::vector<BaseMapRing> ringsOf(const Axis &lon, const Axis &lat)
{
    std::vector<BaseMapRing> rings;
    std::vector<double> lons, lats;
    // Ends the current segment. Fewer than three points enclose no area and are dropped, but the
    // buffers are cleared either way so that the next segment starts empty.
    auto flush = [&] {
        if (lons.size() >= 3) {
            // The westernmost point decides for the whole ring, so a ring is never torn apart: 190
            // to 200 becomes -170 to -160, while 170 to 190 stays as it is.
            const double west = *std::min_element(lons.begin(), lons.end());
            const double shift = west > 180.0 ? -360.0 : 0.0;
            BaseMapRing ring;
            ring.xy.reserve(lons.size() * 2);
            for (size_t i = 0; i < lons.size(); ++i) {
                ring.xy.push_back(static_cast<float>(mercatorX(lons[i] + shift)));
                ring.xy.push_back(static_cast<float>(mercatorY(lats[i])));
            }
            rings.push_back(std::move(ring));
        }
        lons.clear();
        lats.clear();
    };
    // Only the longitudes are searched for breaks, and the latitude at the same index is skipped
    // along with them. Both axes must have equal length, which convertDcw checks first.
    for (size_t i = 0; i < lon.values.size(); ++i) {
        if (lon.values[i] == kSegmentBreak) {
            flush();
            continue;
        }
        lons.push_back(lon.min + lon.values[i] / lon.scale);
        lats.push_back(lat.min + lat.values[i] / lat.scale);
    }
    // The last segment may end without a break. After a trailing break the buffers are empty and
    // this adds nothing.
    flush();
    return rings;
}

// Projects the point onto the segment and clamps to its ends. For the point (3, 4) and the segment
// (0, 0) to (2, 0), t is 6 / 4, clamped to 1, and the result is 1 + 16 = 17. A segment of zero
// length gives the distance to its single point.
double segmentDistanceSquared(double px, double py, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    const double length = dx * dx + dy * dy;
    double t = length > 0 ? ((px - ax) * dx + (py - ay) * dy) / length : 0;
    t = std::clamp(t, 0.0, 1.0);
    const double ex = ax + t * dx - px, ey = ay + t * dy - py;
    return ex * ex + ey * ey;
}

}  // namespace

// Marks the points to keep and copies them in their old order. Take (0, 0), (2, 0.1), (4, 0), (4,
// 4), (0, 0) with tolerance 0.5: (4, 4) is farthest from the start and splits the ring, (4, 0)
// lies 2.8 off the diagonal and is kept, and (2, 0.1) lies only 0.1 off the line to (4, 0) and is
// dropped.
std::vector<float> simplifyRing(const std::vector<float> &xy, double tolerance)
{
    const size_t n = xy.size() / 2;
    if (n < 4)
        return xy;
    std::vector<char> keep(n, 0);
    keep[0] = keep[n - 1] = 1;
    // A closed ring's ends coincide: split it at the point farthest from its start first.
    size_t far = 0;
    // Starting below zero lets even a point at distance 0 win, so far is at least 1 although all
    // points may coincide.
    double farthest = -1;
    for (size_t i = 1; i < n - 1; ++i) {
        const double dx = xy[2 * i] - xy[0], dy = xy[2 * i + 1] - xy[1];
        if (dx * dx + dy * dy > farthest) {
            farthest = dx * dx + dy * dy;
            far = i;
        }
    }
    keep[far] = 1;
    // Distances are compared as squares, which saves the root.
    const double limit = tolerance * tolerance;
    // An explicit stack instead of recursion, so a long outline cannot exhaust the call stack. The
    // order of the ranges does not matter, since each only sets flags.
    std::vector<std::pair<size_t, size_t>> stack{{0, far}, {far, n - 1}};
    while (!stack.empty()) {
        const auto [first, last] = stack.back();
        stack.pop_back();
        // Neighbouring points have nothing between them; worst then stays at -1, never exceeds the
        // limit, and the range is done.
        double worst = -1;
        size_t index = first;
        for (size_t i = first + 1; i < last; ++i) {
            const double d = segmentDistanceSquared(xy[2 * i], xy[2 * i + 1], xy[2 * first], xy[2 * first + 1],
                                                    xy[2 * last], xy[2 * last + 1]);
            if (d > worst) {
                worst = d;
                index = i;
            }
        }
        // index lies strictly between first and last, so both halves are shorter and the loop
        // ends. A point exactly at the tolerance is dropped.
        if (worst > limit) {
            keep[index] = 1;
            stack.emplace_back(first, index);
            stack.emplace_back(index, last);
        }
    }
    std::vector<float> result;
    for (size_t i = 0; i < n; ++i) {
        if (keep[i]) {
            result.push_back(xy[2 * i]);
            result.push_back(xy[2 * i + 1]);
        }
    }
    return result;
}

BaseMapGeometry convertDcw(const QString &path)
{
    // libnetcdf is not thread-safe.
    static std::mutex netcdfMutex;
    const std::lock_guard lock(netcdfMutex);

    // Declared after the lock and therefore destroyed before it, so nc_close still runs under the
    // mutex, also when an exception leaves the function.
    NetcdfFile file;
    if (nc_open(QFile::encodeName(path).constData(), NC_NOWRITE, &file.id) != NC_NOERR) {
        file.id = -1;
        throw MapDataError(MapDataError::Kind::unreadable, path);
    }
    int variables = 0;
    if (nc_inq_nvars(file.id, &variables) != NC_NOERR)
        throw MapDataError(MapDataError::Kind::malformed, path);

    // Two letters form the country and whatever follows marks a state: DE_lon gives DE with an
    // empty rest, USCA_lon gives US and CA. Variables with other names are skipped.
    static const QRegularExpression lonName(QStringLiteral("^([A-Z]{2})([A-Z0-9]*)_lon$"));
    std::vector<BaseMapFeature> finest;
    for (int variable = 0; variable < variables; ++variable) {
        // netCDF names have at most NC_MAX_NAME characters, and the closing zero needs one more.
        char name[NC_MAX_NAME + 1] = {};
        if (nc_inq_varname(file.id, variable, name) != NC_NOERR)
            throw MapDataError(MapDataError::Kind::malformed, path);
        const QRegularExpressionMatch match = lonName.match(QString::fromLatin1(name));
        if (!match.hasMatch())
            continue;
        const QByteArray code = (match.captured(1) + match.captured(2)).toLatin1();
        int latVariable = -1;
        // A longitude without its latitude condemns the whole file rather than leaving one outline
        // out.
        if (nc_inq_varid(file.id, (code + "_lat").constData(), &latVariable) != NC_NOERR)
            throw MapDataError(MapDataError::Kind::malformed, path);
        Axis lon, lat;
        if (!readAxis(file.id, variable, lon) || !readAxis(file.id, latVariable, lat) ||
            lon.values.size() != lat.values.size())
            throw MapDataError(MapDataError::Kind::malformed, path);
        BaseMapFeature feature;
        feature.code = code;
        feature.isState = !match.captured(2).isEmpty();
        feature.rings = ringsOf(lon, lat);
        // A feature without rings must not get into the geometry: the decoder refuses a ring count
        // of 0.
        if (!feature.rings.empty())
            finest.push_back(std::move(feature));
    }
    if (finest.empty())
        throw MapDataError(MapDataError::Kind::malformed, path);

    // Coarser bands from finer ones: each pass walks fewer points.
    BaseMapGeometry geometry;
    const std::vector<int> &zooms = baseMapBandZooms();
    // Sized once before the loop, because previous points into a band's features and a later
    // growth of bands would leave it dangling.
    geometry.bands.resize(zooms.size());
    std::vector<BaseMapFeature> *previous = &finest;
    // Counts down to 0 without letting the unsigned index wrap: the comparison comes before the
    // decrement.
    for (size_t b = zooms.size(); b-- > 0;) {
        // Half a pixel as a share of the world's width, 256 * 2^zoom pixels: 0.5 / 512, about
        // 0.00098, at zoom 1 and 0.5 / 131072, about 0.0000038, at zoom 9.
        const double tolerance = kTolerancePixels / (256.0 * std::ldexp(1.0, zooms[b]));
        BaseMapBand &band = geometry.bands[b];
        band.maxZoom = zooms[b];
        for (const BaseMapFeature &source : *previous) {
            BaseMapFeature feature;
            feature.code = source.code;
            feature.isState = source.isState;
            for (const BaseMapRing &ring : source.rings) {
                // Measured from the points, as the rings of the finest level have no bounds set
                // yet.
                const QRectF box = boundsOf(ring.xy);
                // Both sides must be small, so a long, thin ring stays.
                if (box.width() < tolerance * 2 && box.height() < tolerance * 2)
                    continue;  // smaller than a pixel at this band's zoom
                BaseMapRing simplified;
                simplified.xy = simplifyRing(ring.xy, tolerance);
                // Six floats are three points, the fewest walkBaseMap accepts for a ring.
                if (simplified.xy.size() >= 6)
                    feature.rings.push_back(std::move(simplified));
            }
            if (!feature.rings.empty()) {
                finishFeature(feature);
                band.features.push_back(std::move(feature));
            }
        }
        // The deviations of successive passes add up, but each tolerance is a quarter of the next
        // coarser one. The sum 1 + 1/4 + 1/16 and so on stays below 4/3 of the band's own
        // tolerance.
        previous = &band.features;
    }
    return geometry;
}

namespace {

// The stamp depends on the source file alone. A change to the layout, the zoom bands or the
// tolerance therefore needs other bytes here, or caches written before it would still be accepted.
constexpr char kMagic[8] = {'O', 'R', 'V', 'M', 'A', 'P', '0', '1'};
// The fewest bytes a feature takes (code length, state, ring count) and a ring (its point count
// and three points).
constexpr qsizetype kFeatureHeaderBytes = 1 + 1 + 4;
// 4 + 24 = 28 bytes; with its header the smallest feature takes 34. walkBaseMap divides the bytes
// left by these sizes to cap the counts.
constexpr qsizetype kSmallestRingBytes = 4 + 3 * 2 * qsizetype(sizeof(float));

// Callers name T explicitly, which fixes the width in the file whatever type the argument has.
template <typename T> void put(QByteArray &out, T value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// Bounds-checked reads over the cache bytes.
class Reader {
public:
    explicit Reader(const QByteArray &bytes) : bytes_(bytes) {}

    template <typename T> bool get(T &value)
    {
        // Subtracting from the size avoids the overflow that adding to the offset could cause. On
        // failure neither value nor offset changes.
        if (bytes_.size() - offset_ < static_cast<qsizetype>(sizeof value))
            return false;
        std::memcpy(&value, bytes_.constData() + offset_, sizeof value);
        offset_ += sizeof value;
        return true;
    }
    bool getBytes(void *target, qsizetype count)
    {
        if (count < 0 || bytes_.size() - offset_ < count)
            return false;
        std::memcpy(target, bytes_.constData() + offset_, static_cast<size_t>(count));
        offset_ += count;
        return true;
    }
    // The next count bytes, which the caller has checked are there.
    const char *take(qsizetype count)
    {
        const char *at = bytes_.constData() + offset_;
        offset_ += count;
        return at;
    }
    qsizetype remaining() const { return bytes_.size() - offset_; }

private:
    // Only a reference, so the bytes must outlive the reader. A copied reader has its own offset,
    // which decodeBaseMap uses to start twice from the same place.
    const QByteArray &bytes_;
    qsizetype offset_ = 0;
};

}  // namespace

// Writes magic, stamp and band count, then for each band its maxZoom and feature count, for each
// feature its code, state and ring count, and for each ring its point count and floats.
// walkBaseMap reads in the same order, so the two have to change together.
QByteArray encodeBaseMap(const BaseMapGeometry &geometry, uint64_t stamp)
{
    QByteArray out;
    out.append(kMagic, sizeof kMagic);
    put<uint64_t>(out, stamp);
    put<uint32_t>(out, static_cast<uint32_t>(geometry.bands.size()));
    for (const BaseMapBand &band : geometry.bands) {
        put<int32_t>(out, band.maxZoom);
        put<uint32_t>(out, static_cast<uint32_t>(band.features.size()));
        for (const BaseMapFeature &feature : band.features) {
            put<uint8_t>(out, static_cast<uint8_t>(feature.code.size()));
            out.append(feature.code.left(255));
            put<uint8_t>(out, feature.isState ? 1 : 0);
            put<uint32_t>(out, static_cast<uint32_t>(feature.rings.size()));
            for (const BaseMapRing &ring : feature.rings) {
                put<uint32_t>(out, static_cast<uint32_t>(ring.xy.size() / 2));
                out.append(reinterpret_cast<const char *>(ring.xy.data()),
                           static_cast<qsizetype>((ring.xy.size() / 2) * 2 * sizeof(float)));
            }
        }
    }
    return out;
}

namespace {

// A heap block's bookkeeping beside what it holds (glibc: a size word, 16-byte steps).
constexpr uint64_t kHeapBlockBytes = 16;
// What the decoded form may take per byte of the cache, beyond kDecodeSlackBytes: points take
// what they take in the file, and each ring and feature its record and heap blocks. The real
// cache takes 1.3 per byte; a cache of tiny rings or empty features would take up to 15.
constexpr double kDecodedBytesPerCacheByte = 1.75;
constexpr uint64_t kDecodeSlackBytes = uint64_t(1) << 20;

// An empty container allocates nothing and costs nothing; a payload of 56 bytes counts as 72.
uint64_t heapBytes(uint64_t payload) { return payload == 0 ? 0 : payload + kHeapBlockBytes; }

// Walks a cache from its band count on: checks every count against the bytes left and every
// point for a finite value, and sums what the decoded geometry will take. With a geometry, also
// fills it, every vector at its final size. Nothing is allocated while checking.
bool walkBaseMap(Reader &in, BaseMapGeometry *geometry, uint64_t &decodedBytes)
{
    uint32_t bandCount = 0;
    if (!in.get(bandCount) || bandCount > 64)
        return false;
    // The sums run in 64 bits, so a 32-bit count times a record size cannot overflow.
    decodedBytes = heapBytes(uint64_t(bandCount) * sizeof(BaseMapBand));
    if (geometry)
        geometry->bands.resize(bandCount);
    for (uint32_t b = 0; b < bandCount; ++b) {
        int32_t maxZoom = 0;
        uint32_t featureCount = 0;
        // A count can only be true if the bytes left hold that many of the smallest features: 3400
        // bytes allow at most 100. This bounds the resize below before it happens.
        if (!in.get(maxZoom) || !in.get(featureCount) ||
            featureCount > in.remaining() / (kFeatureHeaderBytes + kSmallestRingBytes))
            return false;
        decodedBytes += heapBytes(uint64_t(featureCount) * sizeof(BaseMapFeature));
        BaseMapBand *band = geometry ? &geometry->bands[b] : nullptr;
        if (band) {
            band->maxZoom = maxZoom;
            band->features.resize(featureCount);
        }
        for (uint32_t f = 0; f < featureCount; ++f) {
            uint8_t codeLength = 0, state = 0;
            uint32_t ringCount = 0;
            // One byte holds at most 255, so the code always fits.
            char code[255];
            // Every feature the conversion writes has a ring.
            if (!in.get(codeLength) || !in.getBytes(code, codeLength) || !in.get(state) || state > 1 ||
                !in.get(ringCount) || ringCount == 0 || ringCount > in.remaining() / kSmallestRingBytes)
                return false;
            // A QByteArray's block holds its header, the bytes and a closing zero.
            decodedBytes += heapBytes(codeLength == 0 ? 0 : codeLength + 1 + 24) +
                            heapBytes(uint64_t(ringCount) * sizeof(BaseMapRing));
            // Stays valid through the loop, since features already has its final size.
            BaseMapFeature *feature = band ? &band->features[f] : nullptr;
            if (feature) {
                feature->code = QByteArray(code, codeLength);
                feature->isState = state == 1;
                feature->rings.resize(ringCount);
            }
            for (uint32_t r = 0; r < ringCount; ++r) {
                uint32_t points = 0;
                // Widened before multiplying: the largest 32-bit point count times 8 would not fit
                // in 32 bits. Passing this test is also what take requires.
                if (!in.get(points) || points < 3 || uint64_t(points) * 2 * sizeof(float) > uint64_t(in.remaining()))
                    return false;
                const qsizetype length = qsizetype(points) * 2 * qsizetype(sizeof(float));
                const char *xy = in.take(length);
                for (qsizetype i = 0; i < length; i += qsizetype(sizeof(float))) {
                    float v;
                    // Copied rather than read through a float pointer, because the codes before it
                    // vary in length and leave the floats unaligned.
                    std::memcpy(&v, xy + i, sizeof v);
                    if (!std::isfinite(v))
                        return false;
                }
                decodedBytes += heapBytes(uint64_t(length));
                if (feature) {
                    std::vector<float> &target = feature->rings[r].xy;
                    target.resize(size_t(points) * 2);
                    std::memcpy(target.data(), xy, size_t(length));
                }
            }
            if (feature)
                finishFeature(*feature);
        }
    }
    // Bytes left over mean that the counts do not describe this file, and it is refused.
    return in.remaining() == 0;
}

}  // namespace

std::optional<BaseMapGeometry> decodeBaseMap(const QByteArray &bytes, uint64_t stamp)
{
    Reader header(bytes);
    char magic[sizeof kMagic];
    uint64_t storedStamp = 0;
    if (!header.getBytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof kMagic) != 0 ||
        !header.get(storedStamp) || storedStamp != stamp)
        return std::nullopt;
    // First a walk that only checks and sums, then one that fills: damaged or crafted bytes
    // are refused before anything is allocated for them.
    Reader check = header;
    uint64_t decodedBytes = 0;
    // For a cache of 1,000,000 bytes the limit is 1,750,000 + 1,048,576 = 2,798,576 decoded bytes.
    if (!walkBaseMap(check, nullptr, decodedBytes) ||
        double(decodedBytes) > kDecodedBytesPerCacheByte * double(bytes.size()) + double(kDecodeSlackBytes))
        return std::nullopt;
    BaseMapGeometry geometry;
    // Starts again right behind the stamp, where header stopped.
    Reader fill = header;
    if (!walkBaseMap(fill, &geometry, decodedBytes))
        return std::nullopt;
    return geometry;
}

uint64_t baseMapSourceStamp(const QString &sourcePath)
{
    const QFileInfo source(sourcePath);
    if (!source.isFile())
        return 0;
    // Mixes size and time without reading the content: 10 bytes modified at millisecond 5 give
    // 10000030 ^ 5 = 10000027. A new modification time alone thus leads to another conversion.
    return static_cast<uint64_t>(source.size()) * 1000003u ^
           static_cast<uint64_t>(source.lastModified().toMSecsSinceEpoch());
}

std::optional<BaseMapGeometry> readBaseMapCache(const QString &cachePath, uint64_t stamp)
{
    RegularFile cache(QFile::encodeName(cachePath));
    if (!cache.isOpen() || cache.size() > kMaxBaseMapCacheBytes)
        return std::nullopt;
    // The limit is passed to the read too, as a file can grow after its size was taken.
    std::optional<QByteArray> bytes = cache.readAll(kMaxBaseMapCacheBytes);
    if (!bytes)
        return std::nullopt;
    return decodeBaseMap(*bytes, stamp);
}

namespace {

// Clears the cache's name for a new file: a FIFO, device or link there is no cache and goes; a
// directory is kept, under a free name beside it. False with *error set when that fails.
bool makeWayForCache(const QString &cachePath, QString *error)
{
    const QFileInfo entry(cachePath);
    if (!QDir().mkpath(entry.absolutePath())) {
        *error = QStringLiteral("Ordner „%1“ nicht angelegt").arg(entry.absolutePath());
        return false;
    }
    // The link test comes first because exists() follows links and is false for a dangling one.
    // Removing a link leaves its target alone.
    if (entry.isSymLink() || (entry.exists() && !entry.isFile() && !entry.isDir())) {
        if (!QFile::remove(cachePath)) {
            *error = QStringLiteral("„%1“ nicht entfernt").arg(cachePath);
            return false;
        }
        return true;
    }
    if (!entry.isDir())
        return true;
    const QByteArray from = QFile::encodeName(cachePath);
    // Tries .old, then .old-2 up to .old-100.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const QString aside =
            cachePath + (attempt == 1 ? QStringLiteral(".old") : QStringLiteral(".old-%1").arg(attempt));
        // RENAME_NOREPLACE makes the check for a free name and the rename one step, so nothing
        // that appears there in between is overwritten.
        if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, QFile::encodeName(aside).constData(), RENAME_NOREPLACE) ==
            0) {
            std::printf("Kartendaten-Cache: der Ordner „%s“ liegt jetzt unter „%s“\n", from.constData(),
                        aside.toUtf8().constData());
            return true;
        }
        // Only a taken name is worth another try; other errors end the search.
        if (errno != EEXIST) {
            *error = QStringLiteral("der Ordner „%1“ ließ sich nicht beiseitelegen: %2")
                         .arg(cachePath, systemErrorText(errno));
            return false;
        }
    }
    *error = QStringLiteral("der Ordner „%1“ ließ sich nicht beiseitelegen: kein freier Name").arg(cachePath);
    return false;
}

}  // namespace

BaseMapGeometry loadBaseMap(const QString &sourcePath, const QString &cachePath)
{
    // Comes before the cache, so a missing source is reported even when a cache exists.
    if (!QFileInfo(sourcePath).isFile())
        throw MapDataError(MapDataError::Kind::unreadable, sourcePath);
    const uint64_t stamp = baseMapSourceStamp(sourcePath);
    if (std::optional<BaseMapGeometry> cached = readBaseMapCache(cachePath, stamp))
        return std::move(*cached);
    BaseMapGeometry geometry = convertDcw(sourcePath);
    const QByteArray bytes = encodeBaseMap(geometry, stamp);
    // readBaseMapCache would refuse a file of this size at the next start, so writing it would be
    // wasted.
    if (bytes.size() > kMaxBaseMapCacheBytes) {
        std::printf("Kartendaten-Cache nicht geschrieben: %lld Bytes, mehr als die Grenze von %lld\n",
                    static_cast<long long>(bytes.size()), static_cast<long long>(kMaxBaseMapCacheBytes));
        return geometry;
    }
    QString error;
    // The name is cleared before the write. A failure of either is only printed, as the geometry
    // is complete without the cache.
    if (!makeWayForCache(cachePath, &error) || !writeFileAtomically(cachePath, bytes, &error))
        std::printf("Kartendaten-Cache nicht geschrieben: %s\n", error.toUtf8().constData());
    return geometry;
}

}  // namespace orvalis
