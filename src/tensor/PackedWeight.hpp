#pragma once

#include "tensor/Tensor.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace orvalis::tensor {

// A linear layer's weight [out, in], reordered once into the blocked layout that oneDNN's
// product kernels read without packing it again at every product. Runs on the calling OpenMP
// team (on the calling thread alone inside a parallel region). Thread-safe.
class PackedWeight {
public:
    // What happens to x · weightᵀ + bias before it is stored.
    enum class Output { store, gelu, accumulate };

    // Null when the weight has no storage or oneDNN cannot take it; the caller then uses the
    // plain weight.
    static std::unique_ptr<PackedWeight> pack(const Tensor &weight);
    ~PackedWeight();
    PackedWeight(const PackedWeight &) = delete;
    PackedWeight &operator=(const PackedWeight &) = delete;

    // y[rows, out] = x[rows, in] · weightᵀ + bias, stored as is, through the tanh-approximated
    // GELU, or added to what y holds. Rows are contiguous. False (y untouched) when oneDNN has
    // no product for this row count on the packed layout.
    [[nodiscard]] bool apply(const float *x, int64_t rows, const float *bias, float *y, Output output) const;

    // oneDNN's name of the kernel apply runs for this row count and output, such as
    // "brg:avx512_core".
    std::string kernelFor(int64_t rows, Output output) const;
    int64_t in() const { return in_; }
    int64_t out() const { return out_; }

    // Hands the pages of a packed weight's source back to the system when they are read-only
    // (a mapped file's, read again from the file if touched); writable storage is left alone.
    static void releaseSource(const Tensor &source);

private:
    struct State;
    PackedWeight(int64_t in, int64_t out, std::unique_ptr<State> state);
    int64_t in_, out_;
    std::unique_ptr<State> state_;
};

}  // namespace orvalis::tensor
