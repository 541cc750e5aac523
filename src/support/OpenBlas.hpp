#pragma once

#include <string>

namespace orvalis::openblas {

// True when the loaded OpenBLAS is the OpenMP build (the only one this program may use).
bool isOpenMPBuild();
// Name of the kernel set OpenBLAS chose at run time ("Haswell", "SkylakeX", …).
std::string coreName();
// Prints a warning to standard output when the loaded build is not the OpenMP one.
void checkBuild();

}  // namespace orvalis::openblas
