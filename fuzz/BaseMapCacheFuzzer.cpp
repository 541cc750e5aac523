// The map's base-layer cache as it lies in the cache folder. The stamp is taken from the input
// itself, so that the fuzzer gets past it; a cache that decodes has finite points only.

#include "platform/BaseMapData.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint64_t stamp = 0;
    if (size >= 16)
        std::memcpy(&stamp, data + 8, sizeof stamp);
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<orvalis::BaseMapGeometry> geometry = orvalis::decodeBaseMap(bytes, stamp);
    if (!geometry)
        return 0;
    // What decodes encodes to the same bytes.
    if (orvalis::encodeBaseMap(*geometry, stamp) != bytes)
        std::abort();
    for (int zoom = 0; zoom < 12; ++zoom)
        if (const orvalis::BaseMapBand *band = geometry->bandForZoom(zoom))
            for (const orvalis::BaseMapFeature &feature : band->features)
                for (const orvalis::BaseMapRing &ring : feature.rings)
                    if (ring.xy.size() < 6 || !std::isfinite(ring.bounds.width()))
                        std::abort();
    return 0;
}
