#pragma once

// The lines that tie a bench's figures to the code path that produced them: the processor and
// its vector extensions, the caps set in the environment, and the kernel set each library chose.

#include "support/OpenBlas.hpp"
#include "tensor/CpuIsa.hpp"

#include <cblas.h>
#include <dnnl.hpp>
#include <omp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace orvalis::bench {

// The vector width of OpenBLAS's kernel set.
inline tensor::CpuIsa openBlasIsa()
{
    const std::string core = openblas::coreName();
    for (const char *wide : {"SkylakeX", "Cooperlake", "SapphireRapids", "Zen4"})
        if (core == wide)
            return tensor::CpuIsa::avx512;
    return tensor::CpuIsa::avx2;
}

// The vector width of oneDNN's kernels, as capped now.
inline tensor::CpuIsa oneDnnIsa()
{
    tensor::limitOneDnnOnce();  // asking oneDNN fixes its cap
    const auto isa = dnnl::get_effective_cpu_isa();
    return isa == dnnl::cpu_isa::avx2 || isa == dnnl::cpu_isa::avx2_vnni || isa == dnnl::cpu_isa::avx
               ? tensor::CpuIsa::avx2
           : isa == dnnl::cpu_isa::sse41 ? tensor::CpuIsa::sse
                                         : tensor::CpuIsa::avx512;
}

inline std::string oneDnnVersion()
{
    const dnnl_version_t *v = dnnl_version();
    return std::to_string(v->major) + "." + std::to_string(v->minor) + "." + std::to_string(v->patch);
}

inline const char *environmentOr(const char *name, const char *fallback = "unset")
{
    const char *value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Which processor, which caps, which kernel sets; `more` names kernels of the bench's own code.
inline void printKernelChoice(const std::string &more = {})
{
    std::printf("processor: %s\n", tensor::processorDescription().c_str());
    std::printf("model kernels up to %s (ORVALIS_MAX_CPU_ISA %s); oneDNN %s, kernels up to %s "
                "(ONEDNN_MAX_CPU_ISA %s); OpenBLAS core %s (OPENBLAS_CORETYPE %s; %s); %d OpenMP threads; "
                "GLIBC_TUNABLES %s\n",
                tensor::isaName(tensor::maxCpuIsa()), environmentOr("ORVALIS_MAX_CPU_ISA"), oneDnnVersion().c_str(),
                tensor::isaName(oneDnnIsa()), environmentOr("ONEDNN_MAX_CPU_ISA"), openblas::coreName().c_str(),
                environmentOr("OPENBLAS_CORETYPE"), openblas_get_config(), omp_get_max_threads(),
                environmentOr("GLIBC_TUNABLES"));
    if (!more.empty())
        std::printf("%s\n", more.c_str());
}

}  // namespace orvalis::bench
