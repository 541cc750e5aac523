#pragma once

#include "tensor/Tensor.hpp"

#include <cstdint>
#include <vector>

namespace orvalis::tensor {

// Rows of table [rows, width] for each id: result shape `shape` + [width].
// Throws std::out_of_range for an id outside the table.
Tensor embeddingLookup(const Tensor &table, const std::vector<int32_t> &ids, Shape shape);

}  // namespace orvalis::tensor
