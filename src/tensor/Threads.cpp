#include "tensor/Threads.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdlib>

namespace orvalis::tensor {

int modelThreadCount()
{
    if (const char *set = std::getenv("OMP_NUM_THREADS"); set && *set)
        return omp_get_max_threads();
    // A quarter of the cores, at least one, stays with the rest of the desktop: a team on every
    // core waits at each of its barriers for the thread that shares its core with someone else.
    const int cores = std::max(1, omp_get_num_procs());
    return std::max(1, cores - std::max(1, cores / 4));
}

void useModelThreads() { omp_set_num_threads(modelThreadCount()); }

SingleOpenMpThread::SingleOpenMpThread() : before_(omp_get_max_threads()) { omp_set_num_threads(1); }

SingleOpenMpThread::~SingleOpenMpThread() { omp_set_num_threads(before_); }

}  // namespace orvalis::tensor
