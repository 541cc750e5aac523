#pragma once

#include <cstdint>

namespace orvalis::tensor {

// Softmax of each of `rows` rows of `width` values, in place; the sum is taken in double.
void softmaxRowsInPlace(float *values, int64_t rows, int64_t width);

}  // namespace orvalis::tensor
