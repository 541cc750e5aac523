#pragma once

#include <string>

namespace orvalis::tensor {

// Vector extensions the model's kernels are written for, narrowest first.
enum class CpuIsa { sse, avx2, avx512 };

// The widest of them this processor runs.
CpuIsa processorIsa();
// The widest the model's kernels (the row kernels, oneDNN's products) may use: the processor's,
// or less when ORVALIS_MAX_CPU_ISA says so ("sse", "avx2" or "avx512"), read once.
CpuIsa maxCpuIsa();
const char *isaName(CpuIsa isa);

// Caps oneDNN's kernels at maxCpuIsa() unless ONEDNN_MAX_CPU_ISA is set; once per process,
// before oneDNN's first primitive.
void limitOneDnnOnce();

// The processor's model name and the vector extensions it reports, as in
// "AMD EPYC 9R45; sse4_2 avx avx2 fma avx512f avx512dq ...".
std::string processorDescription();

}  // namespace orvalis::tensor
