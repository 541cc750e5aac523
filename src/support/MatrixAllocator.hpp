#pragma once

// Allocator for large float matrices: blocks of 4 MiB and more are aligned to 2 MiB and mapped
// in at once (one call into the kernel instead of a page fault for every page the first writes
// touch, which costs seconds for a matrix of some hundred MiB on a virtual machine), a few MiB at
// a time so that other threads can map memory in between; resize() leaves new elements
// uninitialised, since the caller overwrites them at once. The block is marked for transparent
// huge pages only while free memory holds it twice over: when the page cache fills the memory,
// huge pages would have to be made by compacting memory, which costs more than they save.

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

template <typename T> struct MatrixAllocator {
    static_assert(std::is_trivial_v<T>);
    using value_type = T;

    MatrixAllocator() = default;
    template <typename U> MatrixAllocator(const MatrixAllocator<U> &) noexcept {}

    T *allocate(size_t n)
    {
        constexpr size_t hugePage = size_t(2) << 20;
        if (n > std::numeric_limits<size_t>::max() / sizeof(T) - hugePage)
            throw std::bad_array_new_length();
        const size_t bytes = n * sizeof(T);
        void *p = nullptr;
        if (bytes >= 2 * hugePage) {
            const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
            p = std::aligned_alloc(hugePage, rounded);
            if (p) {
                if (prefersHugePages(rounded, freeMemoryBytes()))
                    madvise(p, rounded, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
                // In steps: one call holds the address space's lock for the whole block, and every
                // other thread that maps memory meanwhile (the window's first frame) waits for it.
                // Older kernels refuse the advice: the pages fault in as they are written.
                constexpr size_t step = 4 * hugePage;
                for (size_t at = 0; at < rounded; at += step)
                    madvise(static_cast<char *>(p) + at, std::min(step, rounded - at), MADV_POPULATE_WRITE);
#endif
            }
        } else {
            p = std::malloc(bytes ? bytes : 1);
        }
        if (!p)
            throw std::bad_alloc();
        return static_cast<T *>(p);
    }
    void deallocate(T *p, size_t) noexcept { std::free(p); }

    // Default-initialise: no zeroing of elements that are about to be overwritten.
    template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <typename U, typename... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U> friend bool operator==(const MatrixAllocator &, const MatrixAllocator<U> &) { return true; }
};

}  // namespace orvalis
