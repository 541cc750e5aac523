/*
 * Replaces the global allocation operators with malloc and free and checks a per-thread size limit
 * before each new. The constructor sets that limit, allocate() compares each request with it, and
 * the destructor puts the earlier limit back. The nothrow forms take the same path and turn the
 * exception into null.
 */
#include "FailingAllocations.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

thread_local std::size_t failingFrom = SIZE_MAX;
thread_local int refusals = 0;

void *allocate(std::size_t size)
{
    if (size >= failingFrom) {
        ++refusals;
        throw std::bad_alloc();
    }
    // malloc(0) may return null, which would look like exhausted memory, while operator new owes
    // its caller a non-null pointer.
    if (void *memory = std::malloc(size == 0 ? 1 : size))
        return memory;
    throw std::bad_alloc();
}

void *allocateOrNull(std::size_t size) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

}  // namespace

namespace orvalis::test {

// Keeping the earlier limit lets objects nest, provided they end in reverse order on the same
// thread.
FailingAllocations::FailingAllocations(std::size_t bytes) : previous_(failingFrom) { failingFrom = bytes; }

FailingAllocations::~FailingAllocations() { failingFrom = previous_; }

int FailingAllocations::refused() { return refusals; }

}  // namespace orvalis::test

void *operator new(std::size_t size) { return allocate(size); }
void *operator new[](std::size_t size) { return allocate(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocateOrNull(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocateOrNull(size); }
void operator delete(void *memory) noexcept { std::free(memory); }
void operator delete[](void *memory) noexcept { std::free(memory); }
void operator delete(void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void *memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
void operator delete[](void *memory, const std::nothrow_t &) noexcept { std::free(memory); }
