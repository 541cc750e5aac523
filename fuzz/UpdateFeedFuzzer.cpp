// The update feed ("appcast.json"). A feed that decodes is encoded and decoded back unchanged.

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
    try {
        if (!(decodeUpdateInfo(encodeUpdateInfo(info)) == info))
            std::abort();
    } catch (const UpdateInfoDecodingError &) {
        std::abort();
    }
    return 0;
}
