#pragma once

#include "support/CpuIsa.hpp"

namespace orvalis::tensor {

using orvalis::CpuIsa;
using orvalis::isaName;
using orvalis::maxCpuIsa;
using orvalis::processorDescription;
using orvalis::processorIsa;

// Caps oneDNN's kernels at maxCpuIsa() unless ONEDNN_MAX_CPU_ISA is set; once per process,
// before oneDNN's first primitive.
void limitOneDnnOnce();

}  // namespace orvalis::tensor
