// The base map conversion over small DCW-shaped netCDF files written by the test.

#include "platform/BaseMapData.hpp"
#include "support/WebMercator.hpp"
#include "testing/FifoGuard.hpp"
#include "testing/ProcessMemory.hpp"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace orvalis::test {

namespace {

// One country or state, written by writeDcw as a pair of variables named after its code. The rings
// may differ in length, as they are joined into one array. The two flags spoil the latitude in
// ways the conversion has to refuse.
struct Outline {
    std::string code;
    // Rings of (lon, lat) pairs.
    std::vector<std::vector<std::pair<double, double>>> rings;
    bool latitudeAsFloat = false;  // a variable of the wrong type
    bool withoutLatitude = false;
};

// Quantises each outline the way the DCW file does: offsets from min in steps of 1/scale.
void writeDcw(const QString &path, const std::vector<Outline> &outlines)
{
    int file = 0;
    // The classic netCDF format has no unsigned short, so the file is made as netCDF-4. NC_CLOBBER
    // lets a test replace a source it wrote earlier.
    ASSERT_EQ(nc_create(QFile::encodeName(path).constData(), NC_CLOBBER | NC_NETCDF4, &file), NC_NOERR);
    struct Written {
        // -1 marks a variable that was not defined; the second pass skips a latitude left that
        // way.
        int lon = -1, lat = -1;
        std::vector<unsigned short> lonValues, latValues;
    };
    // Writing takes two passes: the first defines dimensions, variables and attributes and keeps
    // the values here, the second stores them once nc_enddef has closed the definitions.
    std::vector<Written> written(outlines.size());
    for (size_t o = 0; o < outlines.size(); ++o) {
        const Outline &outline = outlines[o];
        // Starting values far outside any coordinate, so the first point replaces all four.
        double minLon = 1e9, maxLon = -1e9, minLat = 1e9, maxLat = -1e9;
        for (const auto &ring : outline.rings)
            for (const auto &[lon, lat] : ring) {
                minLon = std::min(minLon, lon), maxLon = std::max(maxLon, lon);
                minLat = std::min(minLat, lat), maxLat = std::max(maxLat, lat);
            }
        // The span is spread over 0 to 65534, which keeps 65535 free as the ring mark. For DE, 6
        // to 15 degrees give 65534 / 9, about 7281.6 steps per degree. The lower bound of 1e-9
        // avoids a division by zero when all points share a coordinate.
        const double lonScale = 65534 / std::max(maxLon - minLon, 1e-9);
        const double latScale = 65534 / std::max(maxLat - minLat, 1e-9);
        Written &w = written[o];
        for (const auto &ring : outline.rings) {
            // A longitude of 65535 opens a ring. The 0 beside it carries no position but keeps
            // both arrays equally long, as they share one dimension.
            w.lonValues.push_back(65535);
            w.latValues.push_back(0);
            for (const auto &[lon, lat] : ring) {
                // Rounding instead of cutting off keeps the error to half a step, about 0.00007
                // degrees for DE.
                w.lonValues.push_back(static_cast<unsigned short>(std::lround((lon - minLon) * lonScale)));
                w.latValues.push_back(static_cast<unsigned short>(std::lround((lat - minLat) * latScale)));
            }
        }
        // Three boxes of five points, each with its mark, give DE a length of 18.
        int dimension = 0;
        ASSERT_EQ(nc_def_dim(file, (outline.code + "_length").c_str(), w.lonValues.size(), &dimension), NC_NOERR);
        ASSERT_EQ(nc_def_var(file, (outline.code + "_lon").c_str(), NC_USHORT, 1, &dimension, &w.lon), NC_NOERR);
        nc_put_att_double(file, w.lon, "min", NC_DOUBLE, 1, &minLon);
        nc_put_att_double(file, w.lon, "scale", NC_DOUBLE, 1, &lonScale);
        if (outline.withoutLatitude)
            continue;
        ASSERT_EQ(nc_def_var(file, (outline.code + "_lat").c_str(), outline.latitudeAsFloat ? NC_FLOAT : NC_USHORT, 1,
                             &dimension, &w.lat),
                  NC_NOERR);
        nc_put_att_double(file, w.lat, "min", NC_DOUBLE, 1, &minLat);
        nc_put_att_double(file, w.lat, "scale", NC_DOUBLE, 1, &latScale);
    }
    ASSERT_EQ(nc_enddef(file), NC_NOERR);
    for (size_t o = 0; o < outlines.size(); ++o) {
        nc_put_var_ushort(file, written[o].lon, written[o].lonValues.data());
        // A float latitude is defined but gets no values, since its type alone must be enough for
        // a refusal.
        if (written[o].lat >= 0 && !outlines[o].latitudeAsFloat)
            nc_put_var_ushort(file, written[o].lat, written[o].latValues.data());
    }
    ASSERT_EQ(nc_close(file), NC_NOERR);
}

// A closed ring, counterclockwise from the south-west corner, with the first point repeated as the
// fifth.
std::vector<std::pair<double, double>> box(double west, double south, double east, double north)
{
    return {{west, south}, {east, south}, {east, north}, {west, north}, {west, south}};
}

// A country with an island and a lake, one of its states, and an outline east of 180°.
std::vector<Outline> excerpt()
{
    // Longitudes run on past 180 instead of jumping to -180: 181 means 179 degrees west, and 186
    // to 190 mean 174 to 170 degrees west.
    return {
        {"DE", {box(6, 47, 15, 55), box(13, 54.2, 13.1, 54.3), box(9, 50, 9.1, 50.1)}},
        {"USCA", {box(-124, 32.5, -114, 42)}},
        {"FJ", {box(177, -19, 181, -16)}},
        {"KI", {box(186, -5, 190, -1)}},
    };
}

// The pointer leads into band and is good only while its features stay unchanged. It is null for a
// code the band lacks, so callers assert it before use.
const BaseMapFeature *featureOf(const BaseMapBand &band, const char *code)
{
    for (const BaseMapFeature &feature : band.features)
        if (feature.code == code)
            return &feature;
    return nullptr;
}

}  // namespace

TEST(BaseMapData, ConvertsOutlinesIntoMercatorBands)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dcw.nc");
    writeDcw(path, excerpt());
    const BaseMapGeometry geometry = convertDcw(path);

    ASSERT_EQ(geometry.bands.size(), baseMapBandZooms().size());
    // Bands run from coarse to fine, so the last one keeps the most detail.
    const BaseMapBand &finest = geometry.bands.back();
    EXPECT_EQ(finest.maxZoom, baseMapBandZooms().back());

    const BaseMapFeature *de = featureOf(finest, "DE");
    ASSERT_TRUE(de);
    EXPECT_FALSE(de->isState);
    ASSERT_EQ(de->rings.size(), 3u);  // mainland, island, lake
    // A full turn is 1 in x, so 1e-5 is 0.0036 degrees, well above the quantising step of about
    // 0.00014 for DE.
    EXPECT_NEAR(de->bounds.left(), mercatorX(6), 1e-5);
    EXPECT_NEAR(de->bounds.right(), mercatorX(15), 1e-5);
    // Mercator y grows southwards, so the top edge belongs to the northern latitude.
    EXPECT_NEAR(de->bounds.top(), mercatorY(55), 1e-5);
    EXPECT_NEAR(de->bounds.bottom(), mercatorY(47), 1e-5);

    const BaseMapFeature *state = featureOf(finest, "USCA");
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->isState);

    // Fiji crosses the antimeridian and runs on past x = 1; Kiribati lies east of it and
    // moves one turn west.
    const BaseMapFeature *fj = featureOf(finest, "FJ");
    ASSERT_TRUE(fj);
    // 181 degrees lie at 361 / 360, about 1.003: an outline across the line stays in one piece and
    // is not split.
    EXPECT_GT(fj->bounds.right(), 1.0);
    EXPECT_NEAR(fj->bounds.left(), mercatorX(177), 1e-5);
    const BaseMapFeature *ki = featureOf(finest, "KI");
    ASSERT_TRUE(ki);
    // 186 - 360 is -174, which puts the left edge near x = 6 / 360, about 0.017.
    EXPECT_NEAR(ki->bounds.left(), mercatorX(186 - 360), 1e-5);
    EXPECT_LT(ki->bounds.right(), 1.0);

    // The coarsest band drops the island and the lake (under a pixel at zoom 1), keeps the land.
    const BaseMapFeature *coarse = featureOf(geometry.bands.front(), "DE");
    ASSERT_TRUE(coarse);
    EXPECT_EQ(coarse->rings.size(), 1u);
}

TEST(BaseMapData, RejectsBrokenSources)
{
    QTemporaryDir dir;
    struct Case {
        const char *name;
        std::vector<Outline> outlines;
        MapDataError::Kind kind;
    };
    Outline noLatitude{"DE", {box(6, 47, 15, 55)}};
    noLatitude.withoutLatitude = true;
    Outline floatLatitude{"DE", {box(6, 47, 15, 55)}};
    floatLatitude.latitudeAsFloat = true;
    const std::vector<Case> cases{
        {"no latitude", {noLatitude}, MapDataError::Kind::malformed},
        {"latitude of another type", {floatLatitude}, MapDataError::Kind::malformed},
        {"no outlines", {}, MapDataError::Kind::malformed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromUtf8(c.name) + ".nc");
        writeDcw(path, c.outlines);
        // The kind has to be compared as well as the throw itself, hence try and catch; getting
        // past the call is a failure.
        try {
            convertDcw(path);
            ADD_FAILURE() << "no error";
        } catch (const MapDataError &error) {
            EXPECT_EQ(error.kind(), c.kind);
        }
    }
    QFile text(dir.filePath("text.nc"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not netCDF");
    text.close();
    // Neither of these opens as netCDF, which makes them unreadable; malformed is kept for files
    // that open but lack usable outlines.
    for (const QString &path : {text.fileName(), dir.filePath("missing.nc")}) {
        try {
            convertDcw(path);
            ADD_FAILURE() << "no error for " << path.toStdString();
        } catch (const MapDataError &error) {
            EXPECT_EQ(error.kind(), MapDataError::Kind::unreadable);
            EXPECT_FALSE(error.errorDescription().isEmpty());
        }
    }
}

TEST(BaseMapData, SimplifiesWithinTolerance)
{
    // A square whose bottom edge has a 0.01 bump and a 0.3 spike.
    const std::vector<float> ring{0, 0, 0.25f, 0.01f, 0.5f, 0, 0.75f, 0.3f, 1, 0, 1, 1, 0, 1, 0, 0};
    // Coordinates alternate x, y. At 0.05 the bump, 0.01 off the edge, goes and the spike stays.
    // (0.5, 0) stays too: it lies about 0.19 from the straight line between the corner (0, 0) and
    // the spike.
    const std::vector<float> coarse = simplifyRing(ring, 0.05);
    EXPECT_EQ(coarse, (std::vector<float>{0, 0, 0.5f, 0, 0.75f, 0.3f, 1, 0, 1, 1, 0, 1, 0, 0}));
    EXPECT_EQ(simplifyRing(ring, 0.001), ring);
    // Even a tolerance wider than the square keeps a third point; start and end are the same, so
    // two would leave no shape.
    EXPECT_EQ(simplifyRing(ring, 10).size() / 2, 3u);  // start, farthest corner, end
}

TEST(BaseMapData, CacheRoundTripsAndRefusesDamage)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dcw.nc");
    writeDcw(path, excerpt());
    const BaseMapGeometry geometry = convertDcw(path);
    // 42 is the stamp of the source, stored in the bytes; decoding must be given the same number.
    const QByteArray bytes = encodeBaseMap(geometry, 42);

    const std::optional<BaseMapGeometry> decoded = decodeBaseMap(bytes, 42);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->bands.size(), geometry.bands.size());
    for (size_t b = 0; b < geometry.bands.size(); ++b) {
        // The sizes are asserted, not just expected, because the loops index both sides and could
        // run past the shorter one.
        ASSERT_EQ(decoded->bands[b].features.size(), geometry.bands[b].features.size());
        for (size_t f = 0; f < geometry.bands[b].features.size(); ++f) {
            const BaseMapFeature &a = geometry.bands[b].features[f], &d = decoded->bands[b].features[f];
            EXPECT_EQ(a.code, d.code);
            EXPECT_EQ(a.isState, d.isState);
            EXPECT_EQ(a.bounds, d.bounds);
            ASSERT_EQ(a.rings.size(), d.rings.size());
            for (size_t r = 0; r < a.rings.size(); ++r)
                EXPECT_EQ(a.rings[r].xy, d.rings[r].xy);
        }
    }

    EXPECT_FALSE(decodeBaseMap(bytes, 43)) << "another source";
    // 0, 7 and 20 end before the first feature count at byte 24; the others cut into the records.
    // Each has to give nothing, not the part read so far.
    for (qsizetype cut : {qsizetype(0), qsizetype(7), qsizetype(20), bytes.size() / 2, bytes.size() - 1})
        EXPECT_FALSE(decodeBaseMap(bytes.left(cut), 42)) << "cut at " << cut;
    // Bytes left over after the last record are refused just as missing ones are.
    QByteArray trailing = bytes + "x";
    EXPECT_FALSE(decodeBaseMap(trailing, 42));
    QByteArray hugeCount = bytes;
    hugeCount[16] = '\xff';  // band count
    EXPECT_FALSE(decodeBaseMap(hugeCount, 42));
}

TEST(BaseMapData, LoadWritesTheCacheAndRenewsItForAnotherSource)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("dcw.nc");
    const QString cache = dir.filePath("cache/basemap.bin");
    writeDcw(path, excerpt());
    // The folder cache/ does not exist yet, so loading has to create it along with the file.
    const BaseMapGeometry first = loadBaseMap(path, cache);
    ASSERT_TRUE(QFile::exists(cache));
    EXPECT_EQ(loadBaseMap(path, cache).pointCount(), first.pointCount());

    // The cache is read, not the source: a changed cache with the same stamp shows through.
    QFile file(cache);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray cached = file.readAll();
    file.close();
    // The stamp has a fixed width, so encoding with 0 gives the same length, which is all that is
    // compared.
    EXPECT_EQ(cached.size(), encodeBaseMap(first, 0).size());

    // A new source (other size and time) is converted again.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<Outline> smaller = excerpt();
    // Drops KI, so a lower point count proves that the new source was converted and the old cache
    // not used.
    smaller.pop_back();
    writeDcw(path, smaller);
    EXPECT_LT(loadBaseMap(path, cache).pointCount(), first.pointCount());

    // A good cache lies there at this moment, but it does not make up for a missing source.
    EXPECT_THROW(loadBaseMap(dir.filePath("missing.nc"), cache), MapDataError);
}

namespace {

// Overwrites the 32-bit count at offset of a cache.
void setCount(QByteArray &bytes, qsizetype offset, uint32_t count)
{
    // memcpy because the offset need not be aligned for a 32-bit value. The non-const data()
    // detaches the array first, so a copy of the good bytes can be changed without touching the
    // original.
    std::memcpy(bytes.data() + offset, &count, sizeof count);
}

// Empty if the file cannot be opened, which then fails the comparison with the good bytes.
QByteArray readWhole(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A new file at path, whatever stood there.
void writeWhole(const QString &path, const QByteArray &bytes)
{
    // Removing first matters when a link stands at path: opening it would write into its target.
    QFile::remove(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

}  // namespace

TEST(BaseMapData, DamagedCachesAreRefusedAndRebuilt)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("dcw.nc");
    const QString cache = dir.filePath("cache/basemap.bin");
    writeDcw(source, excerpt());
    const size_t points = loadBaseMap(source, cache).pointCount();
    // The source stays untouched from here on, so this stamp fits throughout and a refusal comes
    // from the damage alone.
    const uint64_t stamp = baseMapSourceStamp(source);
    const QByteArray good = readWhole(cache);
    ASSERT_TRUE(readBaseMapCache(cache, stamp));

    // Offsets of the first band's feature count and its first feature's ring count.
    constexpr qsizetype featureCountAt = 8 + 8 + 4 + 4;
    // The feature count (4 bytes) is followed by the length of the code (1), the code itself and
    // one more byte, then the ring count: for DE 24 + 4 + 1 + 2 + 1 = 32. The cast to uint8_t
    // keeps a length above 127 from turning negative.
    const qsizetype ringCountAt = featureCountAt + 4 + 1 + qsizetype(uint8_t(good[featureCountAt + 4])) + 1;
    struct Case {
        const char *name;
        std::function<void()> damage;
    };
    // Makes a damage step out of a change to the bytes, starting from a fresh copy of good at each
    // call. change is captured by value because the returned function outlives the parameter.
    const auto rewritten = [&](const std::function<void(QByteArray &)> &change) {
        return [&, change] {
            QByteArray bytes = good;
            change(bytes);
            writeWhole(cache, bytes);
        };
    };
    const Case cases[] = {
        {"feature count", rewritten([](QByteArray &b) { setCount(b, featureCountAt, uint32_t(b.size() / 8)); })},
        {"ring count", rewritten([&](QByteArray &b) { setCount(b, ringCountAt, uint32_t(b.size() / 30)); })},
        {"truncated", rewritten([](QByteArray &b) { b.chop(b.size() / 3); })},
        {"oversized",
         [&] {
             QFile file(cache);
             ASSERT_TRUE(file.resize(kMaxBaseMapCacheBytes + 1));  // sparse: the good bytes, then zeros
         }},
        {"FIFO", [&] { ASSERT_TRUE(makeFifo(cache)); }},
        {"link to /dev/zero",
         [&] {
             // /dev/zero has no end, so a reader that waits for one would not come back.
             QFile::remove(cache);
             ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), cache));
         }},
        {"directory",
         [&] {
             QFile::remove(cache);
             ASSERT_TRUE(QDir().mkpath(cache));
             writeWhole(cache + "/inside.txt", "kept");
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Puts a good cache back, so that each case sees its own damage only.
        writeWhole(cache, good);
        c.damage();
        bool refused = false;
        // A plain open of a FIFO for reading waits for a writer, so the call must first be shown
        // to return at all. Its result comes out through refused.
        EXPECT_TRUE(returnsWithoutWriter(cache, [&] { refused = !readBaseMapCache(cache, stamp); }));
        EXPECT_TRUE(refused);
        size_t loaded = 0;
        EXPECT_TRUE(returnsWithoutWriter(cache, [&] { loaded = loadBaseMap(source, cache).pointCount(); }));
        // Damage costs no more than a new conversion: the points are the same, and below the file
        // equals the good one byte for byte.
        EXPECT_EQ(loaded, points);
        EXPECT_FALSE(QFileInfo(cache).isSymLink());
        EXPECT_EQ(readWhole(cache), good) << "the cache is written anew";
        EXPECT_TRUE(readBaseMapCache(cache, stamp)) << "the next start reads it";
    }
    // The directory was moved aside whole; a second one goes beside it.
    EXPECT_EQ(readWhole(cache + ".old/inside.txt"), "kept");
    // The last load left a regular file here, which has to go before a directory can take its
    // name. As .old is taken by now, this one must become .old-2.
    QFile::remove(cache);
    ASSERT_TRUE(QDir().mkpath(cache));
    EXPECT_EQ(loadBaseMap(source, cache).pointCount(), points);
    EXPECT_TRUE(QFileInfo(cache + ".old-2").isDir());
    EXPECT_EQ(readWhole(cache), good);
}

TEST(BaseMapData, DamagedCountsAllocateNoMoreThanGoodBytes)
{
    // One ring of many points, so that the good geometry's memory stands well above the noise.
    BaseMapGeometry geometry;
    // These references stay valid because nothing more is added to bands, features or rings.
    BaseMapFeature &feature = geometry.bands.emplace_back().features.emplace_back();
    feature.code = "XX";
    BaseMapRing &ring = feature.rings.emplace_back();
    // 250,000 points of two 4-byte floats make 2,000,000 bytes of coordinates.
    for (int i = 0; i < 250000; ++i) {
        ring.xy.push_back(std::sin(i * 0.001f));
        ring.xy.push_back(std::cos(i * 0.001f));
    }
    const QByteArray good = encodeBaseMap(geometry, 7);
    // This is the yardstick: damaged bytes may raise the peak by at most twice as much plus 1024
    // kB. A negative result means the peak cannot be measured, and the test is skipped.
    const int64_t goodRise = peakRiseKilobytes([&] { ASSERT_TRUE(decodeBaseMap(good, 7)); });
    if (goodRise < 0)
        GTEST_SKIP() << "the peak resident size cannot be reset here";

    // The 2 is the length of the code "XX", so the ring count lies at 32.
    constexpr qsizetype featureCountAt = 8 + 8 + 4 + 4, ringCountAt = featureCountAt + 4 + 1 + 2 + 1;
    struct Case {
        const char *name;
        qsizetype offset;
        uint32_t count;
    };
    const qsizetype size = good.size();
    // A feature takes at least 6 bytes (code length, one more byte, ring count) and a ring at
    // least 28 (point count and three points of 8). One less than the number that fits would pass
    // a plain check against the bytes left, so memory must not be set aside on the strength of the
    // count alone.
    const Case cases[] = {
        {"feature count at the bytes' length", featureCountAt, uint32_t(size - 100)},
        {"feature count the bytes could hold", featureCountAt, uint32_t((size - featureCountAt - 4) / 6 - 1)},
        {"ring count at the bytes' length", ringCountAt, uint32_t(size - 100)},
        {"ring count the bytes could hold", ringCountAt, uint32_t((size - ringCountAt - 4) / 28 - 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray damaged = good;
        setCount(damaged, c.offset, c.count);
        const int64_t rise = peakRiseKilobytes([&] { EXPECT_FALSE(decodeBaseMap(damaged, 7)); });
        EXPECT_LE(rise, 2 * goodRise + 1024) << "good bytes raise the peak by " << goodRise << " kB";
    }

    // Crafted bytes of the good length whose every count fits what is left: many records that
    // are small in the file and large in memory, and counts at the edge of 32 bits.
    const auto u32 = [](uint32_t value) { return QByteArray(reinterpret_cast<const char *>(&value), 4); };
    // Four bytes of count and eight per point, so three points take 28 bytes.
    const auto zeroRing = [&](uint32_t points) { return u32(points) + QByteArray(qsizetype(points) * 8, '\0'); };
    // Read as a feature, six zero bytes are a code of length 0, one further byte and a ring count
    // of 0.
    const QByteArray emptyFeature(6, '\0');
    // The same header with a ring count of 1, so a ring has to follow it.
    const QByteArray oneRingFeature = QByteArray(2, '\0') + u32(1);
    // How many records of a length fit after the feature count and a prefix.
    const auto fitting = [&](qsizetype prefix, qsizetype record) {
        return uint32_t((size - featureCountAt - 4 - prefix) / record);
    };
    // The first band's header, a feature count, a prefix and count copies of a record.
    const auto band = [&](uint32_t featureCount, const QByteArray &prefix, const QByteArray &record, uint32_t count) {
        // The first 24 bytes are taken from good, so stamp and band count are right and decoding
        // gets as far as the records.
        QByteArray bytes = good.left(featureCountAt) + u32(featureCount) + prefix;
        for (uint32_t i = 0; i < count; ++i)
            bytes.append(record);
        return bytes;
    };
    const QByteArray smallRing = zeroRing(3);
    // Around 333,000 features fit into the two million bytes, each far larger as an object than
    // its 6 bytes here.
    const uint32_t smallFeatures = fitting(0, 6);
    const uint32_t ringFeatures = fitting(0, 6 + smallRing.size());
    // The prefix of 6 is the header of the one feature that holds these rings.
    const uint32_t smallRings = fitting(6, smallRing.size());
    // For the point count the prefix is 10: the 6 bytes of the feature header and the 4 of the
    // count. A value of 2^32 - 1 wraps to 0 in 32 bits as soon as one is added, so a limit
    // computed in that width could be passed by mistake.
    const struct {
        const char *name;
        QByteArray bytes;
    } craftedCases[] = {
        {"features of six zero bytes", band(smallFeatures, {}, emptyFeature, smallFeatures)},
        {"features of one three-point ring", band(ringFeatures, {}, oneRingFeature + smallRing, ringFeatures)},
        {"a feature of many three-point rings", band(1, QByteArray(2, '\0') + u32(smallRings), smallRing, smallRings)},
        {"point count of 2^32 - 1", band(1, oneRingFeature + u32(0xffffffffu), QByteArray(8, '\0'), fitting(10, 8))},
        {"feature count of 2^32 - 1", band(0xffffffffu, {}, emptyFeature, smallFeatures)},
        {"ring count of 2^32 - 1", band(1, QByteArray(2, '\0') + u32(0xffffffffu), smallRing, smallRings)},
    };
    for (const auto &c : craftedCases) {
        SCOPED_TRACE(c.name);
        const int64_t rise = peakRiseKilobytes([&] { EXPECT_FALSE(decodeBaseMap(c.bytes, 7)); });
        EXPECT_LE(rise, 2 * goodRise + 1024) << "good bytes raise the peak by " << goodRise << " kB";
    }
}

}  // namespace orvalis::test
