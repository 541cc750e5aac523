// The update feed ("appcast.json"). The program only decodes feeds (the bundle script writes
// them): a feed decodes or throws the decoding error, and a decoded one carries the valid,
// absolute download address that the download requests.

#include "services/update/UpdateInfo.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace orvalis;
    UpdateInfo info;
    try {
        info = decodeUpdateInfo(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)));
    } catch (const UpdateInfoDecodingError &) {
        return 0;
    }
    if (!info.downloadURL.isValid() || info.downloadURL.isRelative())
        std::abort();
    (void)info.supportsAutomaticInstallation();
    (void)info.buildOrZero();
    return 0;
}
