#include "support/MatrixMapping.hpp"

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace orvalis {

namespace {

// One field of /proc/meminfo in bytes; 0 when unknown.
size_t memInfoBytes(const char *format)
{
    std::FILE *file = std::fopen("/proc/meminfo", "r");
    if (!file)
        return 0;
    char line[128];
    size_t kibibytes = 0;
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long value = 0;
        if (std::sscanf(line, format, &value) == 1) {
            kibibytes = size_t(value);
            break;
        }
    }
    std::fclose(file);
    return kibibytes * 1024;
}

}  // namespace

size_t freeMemoryBytes() { return memInfoBytes("MemFree: %llu kB"); }

size_t availableMemoryBytes() { return memInfoBytes("MemAvailable: %llu kB"); }

unsigned MatrixMapping::defaultHelpers()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(cores > 2 ? cores - 2 : 0u, 0u, 4u);
}

MatrixMapping::MatrixMapping(void *block, size_t bytes, unsigned helpers, std::chrono::milliseconds helpersAfter)
    : block_(static_cast<char *>(block)),
      bytes_(bytes),
      stretches_((bytes + stretchBytes - 1) / stretchBytes),
      states_(std::make_unique<std::atomic<uint32_t>[]>(stretches_)),
      helpersAfter_(helpersAfter)
{
    for (size_t s = 0; s < stretches_; ++s)
        states_[s].store(open, std::memory_order_relaxed);
    // Advice only: refused, the block takes plain pages.
    if (prefersHugePages(bytes, availableMemoryBytes()))
        madvise(block, bytes, MADV_HUGEPAGE);
    helpers = unsigned(std::min<size_t>(helpers, stretches_ / 2));
    for (unsigned h = 0; h < helpers; ++h) {
        try {
            helpers_.emplace_back([this] { help(); });
        } catch (const std::system_error &) {
            break;  // fewer helpers: the owner maps what they leave
        }
    }
}

MatrixMapping::~MatrixMapping() { finish(); }

void MatrixMapping::map(size_t stretch)
{
    const size_t begin = stretch * stretchBytes;
    const size_t end = std::min(bytes_, begin + stretchBytes);
    // Written a page at a time from user space: MADV_POPULATE_WRITE was faster on one thread,
    // but it holds the process's memory-map lock while it runs, and every other thread's mmap
    // or munmap (a malloc of a large block, the window's buffers) waited up to 16 ms behind it;
    // these faults take only their own mapping's lock.
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    for (size_t at = begin; at < end; at += page)
        static_cast<volatile char *>(block_)[at] = 0;
}

void MatrixMapping::help()
{
    // Below the program's other threads, so that the window's first frames go first; the owner
    // maps what the helpers have not reached. Refused, a helper only competes more.
    setpriority(PRIO_PROCESS, id_t(gettid()), helperNiceness);
    // In short sleeps, so that a load that ends meanwhile need not wait for the pause.
    const auto start = std::chrono::steady_clock::now() + helpersAfter_;
    while (std::chrono::steady_clock::now() < start && !stopping_.load(std::memory_order_relaxed))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    while (!stopping_.load(std::memory_order_relaxed)) {
        const size_t stretch = next_.fetch_add(1, std::memory_order_relaxed);
        if (stretch >= stretches_)
            return;
        uint32_t expected = open;
        if (!states_[stretch].compare_exchange_strong(expected, taken, std::memory_order_relaxed))
            continue;  // the owner has reached it
        map(stretch);
        states_[stretch].store(mapped, std::memory_order_release);
        states_[stretch].notify_all();
    }
}

void MatrixMapping::reach(size_t end)
{
    const size_t last = std::min(stretches_, (std::min(end, bytes_) + stretchBytes - 1) / stretchBytes);
    for (; reached_ < last; ++reached_) {
        std::atomic<uint32_t> &state = states_[reached_];
        uint32_t seen = open;
        if (state.compare_exchange_strong(seen, mapped, std::memory_order_acquire)) {
            map(reached_);
            continue;
        }
        while (seen != mapped) {
            state.wait(seen, std::memory_order_acquire);
            seen = state.load(std::memory_order_acquire);
        }
    }
}

void MatrixMapping::finish()
{
    if (finished_)
        return;
    finished_ = true;
    stopping_.store(true, std::memory_order_relaxed);
    for (std::thread &helper : helpers_)
        helper.join();
    helpers_.clear();
}

void mapInMatrixBlock(void *block, size_t bytes)
{
    MatrixMapping mapping(block, bytes);
    mapping.reach(bytes);
    mapping.finish();
}

void releaseMatrixPages(void *begin, void *end)
{
    const auto page = uintptr_t(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(begin) + page - 1) / page * page;
    const uintptr_t to = reinterpret_cast<uintptr_t>(end) / page * page;
    if (from < to)
        madvise(reinterpret_cast<void *>(from), to - from, MADV_DONTNEED);
}

}  // namespace orvalis
