// The vision tower (so400m, 256 patches, random weights) with one other process keeping a core
// busy beside it, against the same tower unloaded, at 1, 2 and all cores' threads and at the
// model's default. Passes alternate unloaded and loaded (A B A B) so that the machine's other
// load falls on both sides alike; the figures are medians. The busy process is a niced
// (19) endless loop, started before each loaded pass and ended after it.

#include "BenchSupport.hpp"
#include "RandomTower.hpp"

#include "support/OpenBlas.hpp"
#include "tensor/Threads.hpp"

#include <omp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace orvalis;

namespace {

constexpr double kLimit = 1.5;
constexpr int kRepeats = 5;

// A niced shell loop, spawned without forking this process: a fork would make every page the
// tower writes afterwards a copy-on-write fault for as long as the child lives.
class BusyProcess {
public:
    BusyProcess()
    {
        char *const arguments[] = {const_cast<char *>("nice"),
                                   const_cast<char *>("-n"),
                                   const_cast<char *>("19"),
                                   const_cast<char *>("sh"),
                                   const_cast<char *>("-c"),
                                   const_cast<char *>("while :; do :; done"),
                                   nullptr};
        if (posix_spawnp(&pid_, "nice", nullptr, nullptr, arguments, environ) != 0)
            pid_ = -1;
    }
    ~BusyProcess()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    BusyProcess(const BusyProcess &) = delete;
    BusyProcess &operator=(const BusyProcess &) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace

int main()
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    openblas::checkBuild();
    const int cores = int(std::thread::hardware_concurrency());
    const char *policy = std::getenv("OMP_WAIT_POLICY");
    const char *spin = std::getenv("GOMP_SPINCOUNT");
    std::printf("OpenBLAS kernel %s, %d cores, OMP_WAIT_POLICY=%s GOMP_SPINCOUNT=%s, model default %d threads\n",
                openblas::coreName().c_str(), cores, policy ? policy : "(unset)", spin ? spin : "(unset)",
                tensor::modelThreadCount());

    bench::RandomVisionTower tower;
    std::vector<int> counts = {1, 2, cores};
    if (tensor::modelThreadCount() != cores)
        counts.push_back(tensor::modelThreadCount());
    if (const char *only = std::getenv("ORVALIS_BENCH_THREADS"))
        counts = {std::atoi(only)};
    double allCoresUnloaded = 0, defaultLoaded = 0;
    for (const int threads : counts) {
        omp_set_num_threads(threads);
        tower.run();  // warm-up: pages, caches, the OpenMP team
        std::vector<double> unloaded, loaded;
        for (int i = 0; i < kRepeats; ++i) {
            unloaded.push_back(bench::medianSeconds([&] { tower.run(); }, 1));
            BusyProcess busy;
            loaded.push_back(bench::medianSeconds([&] { tower.run(); }, 1));
        }
        const std::string name = "vision tower, " + std::to_string(threads) + " threads, one busy process beside";
        const bool modelDefault = threads == tensor::modelThreadCount();
        bench::printRatio(name + (modelDefault ? " (model default)" : ""), bench::median(loaded),
                          bench::median(unloaded), modelDefault ? kLimit : 0);
        if (threads == cores)
            allCoresUnloaded = bench::median(unloaded);
        if (modelDefault)
            defaultLoaded = bench::median(loaded);
    }
    if (allCoresUnloaded > 0 && defaultLoaded > 0)
        bench::printRatio("vision tower, model default beside a busy process, against all cores unloaded",
                          defaultLoaded, allCoresUnloaded, kLimit);
    return 0;
}
