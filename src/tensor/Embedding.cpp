/*
 * Builds a tensor by copying one table row per id, in the order of the ids; repeated ids copy the
 * same row again.
 */
#include "tensor/Embedding.hpp"

#include <algorithm>
#include <stdexcept>

namespace orvalis::tensor {

Tensor embeddingLookup(const Tensor &table, const std::vector<int32_t> &ids, Shape shape)
{
    if (table.rank() != 2)
        throw std::invalid_argument("embedding table must be [rows, width]");
    if (elementCount(shape) != int64_t(ids.size()))
        throw std::invalid_argument("embedding: id count does not match shape " + shapeText(shape));
    const int64_t rows = table.dim(0);
    const int64_t width = table.dim(1);
    // Checks every id before allocating, since the copy below does no bounds checks. With 10 rows,
    // 0 to 9 pass and -1 or 10 throws.
    for (int32_t id : ids)
        if (id < 0 || id >= rows)
            throw std::out_of_range("token id " + std::to_string(id) + " outside the embedding table of " +
                                    std::to_string(rows) + " rows");
    shape.push_back(width);
    Tensor out(std::move(shape));
    const float *source = table.data();
    float *target = out.mutableData();
    for (size_t i = 0; i < ids.size(); ++i)
        std::copy_n(source + int64_t(ids[i]) * width, width, target + int64_t(i) * width);
    return out;
}

}  // namespace orvalis::tensor
