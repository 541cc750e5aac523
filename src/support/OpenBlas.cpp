/*
 * Asks the loaded OpenBLAS how it was built and which kernels it chose; checkBuild only prints its
 * warning and returns.
 */
#include "support/OpenBlas.hpp"

#include <cblas.h>

#include <cstdio>

namespace orvalis::openblas {

bool isOpenMPBuild() { return openblas_get_parallel() == 2; }

std::string coreName()
{
    const char *name = openblas_get_corename();
    // Constructing a std::string from a null pointer is undefined.
    return name ? std::string(name) : std::string();
}

void checkBuild()
{
    if (!isOpenMPBuild())
        std::fprintf(stdout,
                     "Warnung: OpenBLAS ist nicht der OpenMP-Build (parallel=%d); Matrixprodukte sind langsam.\n",
                     openblas_get_parallel());
}

}  // namespace orvalis::openblas
