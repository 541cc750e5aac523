// Whole weight files: the header length, the JSON header and the tensor data. Every tensor
// handed back is read to its end.

#include "tensor/Safetensors.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One file in memory, rewritten for each input.
    static const int fd = ::memfd_create("model.safetensors", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || ::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != ssize_t(size))
        return 0;
    try {
        float sum = 0;
        for (const auto &[name, tensor] : orvalis::tensor::loadSafetensors(path)) {
            const float *values = tensor.data();
            for (int64_t i = 0; i < tensor.size(); ++i)
                sum += values[i];
        }
        volatile float sink = sum;
        (void)sink;
    } catch (const orvalis::tensor::SafetensorsError &) {
    }
    return 0;
}
