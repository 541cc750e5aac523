#pragma once

#include <string>

namespace orvalis {

// Vector extensions the hand-written kernels are written for, narrowest first.
enum class CpuIsa { sse, avx2, avx512 };

// The widest of them this processor runs.
CpuIsa processorIsa();
// The widest the kernels (the model's row kernels and oneDNN's products, the face detector's)
// may use: the processor's, or less when ORVALIS_MAX_CPU_ISA says so ("sse", "avx2" or
// "avx512"), read once.
CpuIsa maxCpuIsa();
const char *isaName(CpuIsa isa);

// The processor's model name and the vector extensions it reports, as in
// "AMD EPYC 9R45; sse4_2 avx avx2 fma avx512f avx512dq ...".
std::string processorDescription();

}  // namespace orvalis
