#include "tensor/CpuIsa.hpp"

#include <dnnl.hpp>

#include <cstdlib>
#include <mutex>

namespace orvalis::tensor {

void limitOneDnnOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (const char *set = std::getenv("ONEDNN_MAX_CPU_ISA"); (set && *set) || maxCpuIsa() == processorIsa())
            return;
        const auto cap = maxCpuIsa() == CpuIsa::avx2 ? dnnl::cpu_isa::avx2 : dnnl::cpu_isa::sse41;
        // Refused only once oneDNN has made a kernel; its products then keep the processor's width.
        (void)dnnl::set_max_cpu_isa(cap);
    });
}

}  // namespace orvalis::tensor
