#pragma once

// Allocator for large float matrices: blocks of 4 MiB and more are aligned to 2 MiB and mapped
// in at once (one call into the kernel instead of a page fault for every page the first writes
// touch, which costs seconds for a matrix of some hundred MiB on a virtual machine), a few MiB at
// a time so that other threads can map memory in between; resize() leaves new elements
// uninitialised, since the caller overwrites them at once. The block is mapped in with plain
// pages: making huge pages at once costs several times as long (compaction when the page cache
// fills the memory, and even with free memory to spare). Only while free memory holds the block
// twice is it marked for huge pages afterwards, which the kernel's background thread assembles.
// A caller that fills a new block itself can have it mapped in meanwhile on another thread (see
// DeferredMatrixMapping).

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <limits>
#include <type_traits>
#include <utility>

namespace orvalis {

// Free memory in bytes as the kernel reports it (not counting the page cache); 0 when unknown.
inline size_t freeMemoryBytes()
{
    std::FILE *file = std::fopen("/proc/meminfo", "r");
    if (!file)
        return 0;
    char line[128];
    size_t kibibytes = 0;
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long value = 0;
        if (std::sscanf(line, "MemFree: %llu kB", &value) == 1) {
            kibibytes = size_t(value);
            break;
        }
    }
    std::fclose(file);
    return kibibytes * 1024;
}

// Whether a block of `bytes` should ask for huge pages with `freeBytes` of memory free.
inline bool prefersHugePages(size_t bytes, size_t freeBytes) { return freeBytes / 2 >= bytes; }

// Maps in a large block of MatrixAllocator a few MiB at a time (see there). Safe beside writes
// to the block from other threads. Older kernels refuse the advice: pages fault in as written.
inline void mapInMatrixBlock(void *block, size_t bytes)
{
    const bool huge = prefersHugePages(bytes, freeMemoryBytes());
#ifdef MADV_POPULATE_WRITE
    // In steps: one call holds the address space's lock for the whole block, and every other
    // thread that maps memory meanwhile (the window's first frame) waits for it.
    constexpr size_t step = size_t(8) << 20;
    for (size_t at = 0; at < bytes; at += step)
        madvise(static_cast<char *>(block) + at, std::min(step, bytes - at), MADV_POPULATE_WRITE);
#endif
    if (huge)
        madvise(block, bytes, MADV_HUGEPAGE);
}

// While one is alive, the blocks that MatrixAllocator allocates on this thread are left for the
// caller to map in with MatrixAllocator::mapIn.
class DeferredMatrixMapping {
public:
    DeferredMatrixMapping() : outer_(active()) { active() = true; }
    ~DeferredMatrixMapping() { active() = outer_; }
    DeferredMatrixMapping(const DeferredMatrixMapping &) = delete;
    DeferredMatrixMapping &operator=(const DeferredMatrixMapping &) = delete;

    static bool &active()
    {
        thread_local bool deferred = false;
        return deferred;
    }

private:
    bool outer_;
};

template <typename T> struct MatrixAllocator {
    static_assert(std::is_trivial_v<T>);
    using value_type = T;

    MatrixAllocator() = default;
    template <typename U> MatrixAllocator(const MatrixAllocator<U> &) noexcept {}

    T *allocate(size_t n)
    {
        if (n > std::numeric_limits<size_t>::max() / sizeof(T) - hugePage)
            throw std::bad_array_new_length();
        void *p = nullptr;
        if (isLarge(n)) {
            p = std::aligned_alloc(hugePage, blockBytes(n));
            if (p && !DeferredMatrixMapping::active())
                mapInMatrixBlock(p, blockBytes(n));
        } else {
            p = std::malloc(n ? n * sizeof(T) : 1);
        }
        if (!p)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    // Maps in a block of `n` elements allocated while DeferredMatrixMapping was alive; nothing
    // for a small block, which is not mapped in apart.
    static void mapIn(T *p, size_t n)
    {
        if (p && isLarge(n))
            mapInMatrixBlock(p, blockBytes(n));
    }
    void deallocate(T *p, size_t) noexcept { std::free(p); }

    // Default-initialise: no zeroing of elements that are about to be overwritten.
    template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <typename U, typename... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U> friend bool operator==(const MatrixAllocator &, const MatrixAllocator<U> &) { return true; }

private:
    static constexpr size_t hugePage = size_t(2) << 20;
    static bool isLarge(size_t n) { return n * sizeof(T) >= 2 * hugePage; }
    static size_t blockBytes(size_t n) { return (n * sizeof(T) + hugePage - 1) / hugePage * hugePage; }
};

}  // namespace orvalis
