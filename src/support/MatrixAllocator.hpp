#pragma once

// Allocator for large float matrices: blocks of 4 MiB and more are aligned to 2 MiB, marked for
// transparent huge pages and mapped in at once (one call into the kernel instead of a page fault
// for every page the first writes touch, which costs seconds for a matrix of some hundred MiB on
// a virtual machine), and resize() leaves new elements uninitialised, since the caller
// overwrites them at once.

#include <sys/mman.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <limits>
#include <type_traits>
#include <utility>

namespace orvalis {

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
                madvise(p, rounded, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
                madvise(p, rounded, MADV_POPULATE_WRITE);  // older kernels refuse it: faults as before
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
