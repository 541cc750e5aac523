// Linked into the executables only. libgomp reads its wait policy once, when it is loaded, and
// by default a thread that waits at a barrier spins for milliseconds before it sleeps: beside
// one other busy process the spinning team keeps every core taken and a preempted member stalls
// the rest. When the environment sets neither OMP_WAIT_POLICY nor GOMP_SPINCOUNT, the program
// starts itself again with a passive policy. This runs among the executable's pre-initialisers,
// before the constructor of any shared library, so the first start does nothing besides; when
// the restart fails the program goes on with the policy it has.

#include <unistd.h>

#include <cstring>
#include <iterator>

namespace {

bool isSet(char **environment, const char *name)
{
    const size_t length = std::strlen(name);
    for (char **entry = environment; *entry; ++entry)
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return true;
    return false;
}

void restartWithPassiveWaits(int, char **argv, char **environment)
{
    if (!environment || isSet(environment, "OMP_WAIT_POLICY") || isSet(environment, "GOMP_SPINCOUNT"))
        return;
    static char policy[] = "OMP_WAIT_POLICY=PASSIVE";
    static char *extended[4096];
    size_t count = 0;
    while (environment[count])
        if (++count + 2 > std::size(extended))
            return;
    std::memcpy(extended, environment, count * sizeof(char *));
    extended[count] = policy;
    extended[count + 1] = nullptr;
    execve("/proc/self/exe", argv, extended);
}

[[gnu::used, gnu::section(".preinit_array")]] void (*const restart)(int, char **, char **) = restartWithPassiveWaits;

}  // namespace
