#pragma once

// Allocations that fail on purpose. This test program replaces the global operator new (and
// delete) with plain malloc and free, so that a test can make every allocation of at least a
// given size fail on its own thread, inside the libraries too (dlib's readers). The program
// loses the sanitizer's new/delete mismatch checks; malloc and free stay checked.

#include <cstddef>

namespace orvalis::test {

// While it lives, every allocation through operator new of at least `bytes` on the calling
// thread throws std::bad_alloc.
class FailingAllocations {
public:
    explicit FailingAllocations(std::size_t bytes);
    ~FailingAllocations();
    FailingAllocations(const FailingAllocations &) = delete;
    FailingAllocations &operator=(const FailingAllocations &) = delete;

    // How many allocations were refused so far.
    static int refused();

private:
    std::size_t previous_;
};

}  // namespace orvalis::test
