#pragma once

#include <cstdint>

namespace orvalis::tensor {

// Softmax of each of `rows` rows of `width` values, in place.
void softmaxRowsInPlace(float *values, int64_t rows, int64_t width);
// The same after adding `mask` (width additive values shared by all rows, or null) to each row.
void maskedSoftmaxRowsInPlace(float *values, int64_t rows, int64_t width, const float *mask);

}  // namespace orvalis::tensor
