// Linked into the executables only. libgomp reads its wait policy once, when it is loaded, and
// by default a thread that waits at a barrier spins for milliseconds before it sleeps: beside
// one other busy process the spinning team keeps every core taken and a preempted member stalls
// the rest. Sleeping at once costs as much the other way: every product of a pass then wakes the
// team through the kernel (on a virtual machine a halted core's wake-up is slow), which made the
// text tower's pass at 8 threads 1.4 times as long. So a waiting thread spins 10,000 rounds
// (libgomp's default is 300,000; these are a fraction of a millisecond), enough to bridge the
// gaps inside a pass, and then sleeps. When the environment sets neither OMP_WAIT_POLICY nor
// GOMP_SPINCOUNT, the program starts itself again with that spin count. OpenBLAS too picks its
// kernels when it is loaded: when ORVALIS_MAX_CPU_ISA caps the model's kernels at AVX2 or SSE
// and OPENBLAS_CORETYPE is not set, the restart sets the core of that width as well. This runs
// among the executable's pre-initialisers, before the constructor of any shared library, so the
// first start does nothing besides; when the restart fails the program goes on with the settings
// it has.

#include <unistd.h>

#include <cstring>
#include <iterator>

namespace {

const char *valueOf(char **environment, const char *name)
{
    const size_t length = std::strlen(name);
    for (char **entry = environment; *entry; ++entry)
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    return nullptr;
}

bool startsWithNoCase(const char *text, const char *prefix)
{
    for (; *prefix; ++text, ++prefix)
        if ((*text | 0x20) != *prefix)
            return false;
    return true;
}

// OpenBLAS's core for the cap ORVALIS_MAX_CPU_ISA sets, when it narrows what this processor runs.
char *openBlasCoreForLimit(char **environment)
{
    static char haswell[] = "OPENBLAS_CORETYPE=Haswell";
    static char nehalem[] = "OPENBLAS_CORETYPE=Nehalem";
    const char *limit = valueOf(environment, "ORVALIS_MAX_CPU_ISA");
    if (!limit || valueOf(environment, "OPENBLAS_CORETYPE"))
        return nullptr;
    __builtin_cpu_init();
    if (startsWithNoCase(limit, "avx2") && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx2"))
        return haswell;
    if (startsWithNoCase(limit, "sse") && __builtin_cpu_supports("avx"))
        return nehalem;
    return nullptr;
}

void restartWithShortSpins(int, char **argv, char **environment)
{
    if (!environment)
        return;
    static char policy[] = "GOMP_SPINCOUNT=10000";
    char *added[2] = {};
    size_t adding = 0;
    if (!valueOf(environment, "OMP_WAIT_POLICY") && !valueOf(environment, "GOMP_SPINCOUNT"))
        added[adding++] = policy;
    if (char *core = openBlasCoreForLimit(environment))
        added[adding++] = core;
    if (adding == 0)
        return;
    static char *extended[4096];
    size_t count = 0;
    while (environment[count])
        if (++count + adding + 1 > std::size(extended))
            return;
    std::memcpy(extended, environment, count * sizeof(char *));
    std::memcpy(extended + count, added, adding * sizeof(char *));
    extended[count + adding] = nullptr;
    execve("/proc/self/exe", argv, extended);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const restart)(int, char **, char **) = restartWithShortSpins;

}  // namespace
