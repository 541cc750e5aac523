/*
 * Multiplies image sides in 64 bits, clamping at the limits where the product would overflow.
 */
#include "models/PixelCount.hpp"

#include <algorithm>
#include <limits>

namespace orvalis {

int64_t saturatedProduct(int64_t a, int64_t b)
{
    int64_t product = 0;
    // Overflow rules out a zero factor, so equal signs mean a positive product and the upper
    // limit.
    if (__builtin_mul_overflow(a, b, &product))
        return (a < 0) == (b < 0) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return product;
}

int64_t pixelCount(std::optional<int> width, std::optional<int> height)
{
    const int64_t w = std::max(0, width.value_or(0));
    const int64_t h = std::max(0, height.value_or(0));
    return saturatedProduct(w, h);
}

}  // namespace orvalis
