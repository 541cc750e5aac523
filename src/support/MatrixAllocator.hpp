#pragma once

// Allocator for large float matrices: blocks of 4 MiB and more are aligned to 2 MiB and mapped
// in at once on a few threads (see MatrixMapping), instead of a page fault for every page the
// first writes touch, which costs seconds for a matrix of some hundred MiB on a virtual machine;
// resize() leaves new elements uninitialised, since the caller overwrites them at once. A caller
// that fills a new block itself can have it mapped in while it writes (see
// DeferredMatrixMapping).

#include "support/MatrixMapping.hpp"

#include <cstddef>
#include <cstdlib>
#include <new>
#include <limits>
#include <type_traits>
#include <utility>

namespace orvalis {

// While one is alive, the blocks that MatrixAllocator allocates on this thread are left for the
// caller to map in, with a MatrixMapping (or mapInMatrixBlock) over MatrixAllocator::blockBytes.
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
    void deallocate(T *p, size_t) noexcept { std::free(p); }

    // Default-initialise: no zeroing of elements that are about to be overwritten.
    template <typename U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <typename U, typename... Args> void construct(U *p, Args &&...args)
    {
        ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
    }

    template <typename U> friend bool operator==(const MatrixAllocator &, const MatrixAllocator<U> &) { return true; }

    // Whether a block of `n` elements is one of the large ones, mapped in apart.
    static bool isLarge(size_t n) { return n * sizeof(T) >= 2 * hugePage; }
    static size_t blockBytes(size_t n) { return (n * sizeof(T) + hugePage - 1) / hugePage * hugePage; }

private:
    static constexpr size_t hugePage = size_t(2) << 20;
};

}  // namespace orvalis
