#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace orvalis::tensor {

using Shape = std::vector<int64_t>;

std::string shapeText(const Shape &shape);
// Product of the sizes; throws std::invalid_argument on negative sizes or overflow.
int64_t elementCount(const Shape &shape);

// A row-major float32 array. Copies share the storage (like a view); clone() copies the
// values. The storage is either owned (zero-filled on creation), borrowed read-only from an
// owner such as a memory-mapped file, or absent (a placeholder that knows only its shape).
class Tensor {
public:
    Tensor() = default;
    explicit Tensor(Shape shape);  // zero-filled
    Tensor(Shape shape, std::vector<float> values);

    // Owned storage whose values are left as they come: for results that overwrite every value.
    static Tensor uninitialized(Shape shape);
    // Shape only, no storage: parameters before their weights arrive.
    static Tensor placeholder(Shape shape);
    // Read-only values owned by `owner`, which the tensor keeps alive.
    static Tensor borrowed(Shape shape, const float *data, std::shared_ptr<const void> owner);

    const Shape &shape() const { return shape_; }
    int rank() const { return int(shape_.size()); }
    // Size of an axis; negative axes count from the end.
    int64_t dim(int axis) const;
    int64_t size() const { return size_; }
    bool hasStorage() const { return data_ != nullptr || size_ == 0; }
    bool isWritable() const { return writable_; }

    // Throws std::logic_error for a placeholder.
    const float *data() const;
    // Throws std::logic_error for a placeholder or read-only storage.
    float *mutableData();

    // Same storage, new shape (one size may be -1 and is inferred).
    Tensor reshaped(Shape shape) const;
    Tensor clone() const;
    std::vector<float> values() const;

private:
    Shape shape_;
    int64_t size_ = 0;
    std::shared_ptr<const void> owner_;
    const float *data_ = nullptr;
    bool writable_ = false;
};

}  // namespace orvalis::tensor
