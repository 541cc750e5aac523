#pragma once

// Mapping in a large block of fresh memory before it is written. On a virtual machine a page
// costs twice: once when the kernel maps it in, and again at the program's first access to it
// (the hypervisor's own page table), some microseconds each. Written a page at a time, 461 MB
// took 0.30 s on one thread and 0.085 s spread over four.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace orvalis {

// Free memory in bytes as the kernel reports it (not counting the page cache); 0 when unknown.
size_t freeMemoryBytes();
// Memory the kernel can give without swapping: free memory and the page cache it can drop.
size_t availableMemoryBytes();

// Whether a block of `bytes` should ask for huge pages with `availableBytes` of memory to be had.
inline bool prefersHugePages(size_t bytes, size_t availableBytes) { return availableBytes / 2 >= bytes; }

// Maps in a block 2 MiB at a time from helper threads, front to back, while its owner writes it
// front to back: the owner calls reach() before it writes, which waits for a stretch a helper is
// mapping and maps a stretch no helper has taken yet itself. Helpers only write to stretches the
// owner has not reached, so the owner's data stays. Each stretch is written once a page from
// user space; helpers run at a lower priority than the owner. While the memory to be had (free
// or a page cache the kernel can drop) holds the block twice, it takes huge pages from its first
// write on: here a huge page costs about what a plain page does even when the kernel has to
// reclaim and compact the page cache for it, so the vector index's 461 MB took 0.17 s on one
// thread instead of 1.3 s, and start-up's index about 0.5 s instead of 0.5 to 1.8 s. Otherwise
// (memory held by programs) the block takes plain pages.
// With no helper thread to be had the owner maps every stretch itself. Helpers may be asked to
// begin only some time after the owner (see helpersAfter).
class MatrixMapping {
public:
    MatrixMapping(void *block, size_t bytes, unsigned helpers = defaultHelpers(),
                  std::chrono::milliseconds helpersAfter = {});
    // Stops the helpers and waits for them.
    ~MatrixMapping();
    MatrixMapping(const MatrixMapping &) = delete;
    MatrixMapping &operator=(const MatrixMapping &) = delete;

    // Returns once the block's first `end` bytes are mapped in and no helper writes to them.
    void reach(size_t end);
    // Stops the helpers and waits for them; the owner may then free the block.
    void finish();

    // Helpers beside the owner: more than four gain nothing on this machine, whose hypervisor
    // maps one page at a time.
    static unsigned defaultHelpers();
    static constexpr size_t stretchBytes = size_t(2) << 20;
    // For a block read in while the window draws (the vector index, from start-up on): the
    // helpers' page faults keep cores of the process busy, and every mprotect of the window's
    // thread (the QML engine's heap grows so) then waits for those cores to flush their TLBs.
    // Beginning this much later, the first gallery page came about a tenth sooner with a full
    // page cache, and the index about 10 ms later.
    static constexpr std::chrono::milliseconds firstFramesPause{40};

private:
    enum State : uint32_t { open, taken, mapped };
    static constexpr int helperNiceness = 10;
    void help();
    void map(size_t stretch);

    char *block_;
    size_t bytes_;
    size_t stretches_;
    std::unique_ptr<std::atomic<uint32_t>[]> states_;
    std::atomic<size_t> next_{0};
    std::atomic<bool> stopping_{false};
    std::chrono::milliseconds helpersAfter_;
    size_t reached_ = 0;  // stretches the owner has reached, owner only
    std::vector<std::thread> helpers_;
    bool finished_ = false;
};

// Maps in a whole block at once with helpers, before anyone writes to it.
void mapInMatrixBlock(void *block, size_t bytes);

// Gives the whole pages within [begin, end) of a mapped-in block back to the system; they read
// as zeros when next touched.
void releaseMatrixPages(void *begin, void *end);

}  // namespace orvalis
