/*
 * Implements tensors as a shape plus a pointer kept alive by a type-erased shared owner. Owned
 * storage comes from a pool of recycled buffers or from a caller's vector, borrowed storage from
 * elsewhere, and a placeholder has none. Copies and reshapes share the owner, so a write through
 * one shows in the others. A pooled buffer goes back to the pool when its last tensor is gone, on
 * whichever thread that happens, hence the pool's mutex.
 */
#include "tensor/Tensor.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>

namespace orvalis::tensor {

namespace {
// Large buffers are kept for reuse once their tensors are gone: a model pass makes and drops
// the same sizes layer after layer, and fresh pages from the system cost a fault each.
constexpr size_t kPooledFromBytes = size_t(256) << 10;
// Limit on the idle bytes held in the pool; buffers in use do not count.
constexpr size_t kPoolBytes = size_t(128) << 20;
constexpr size_t kAlignment = 64;

class BufferPool {
public:
    static BufferPool &instance()
    {
        static auto *pool = new BufferPool;  // never destroyed: tensors may outlive static destruction
        return *pool;
    }

    // Reuses a buffer only on an exact match of the byte size, so none is larger than its tensor
    // needs. A recycled buffer still holds its old values.
    float *take(size_t bytes)
    {
        if (bytes >= kPooledFromBytes) {
            const std::lock_guard lock(mutex_);
            if (const auto found = free_.find(bytes); found != free_.end()) {
                float *buffer = found->second;
                free_.erase(found);
                held_ -= bytes;
                return buffer;
            }
        }
        // The size is rounded up to a multiple of the alignment, as aligned_alloc expects: 100
        // bytes become 163 / 64 * 64 = 128.
        void *buffer = std::aligned_alloc(kAlignment, (bytes + kAlignment - 1) / kAlignment * kAlignment);
        if (!buffer)
            throw std::bad_alloc();
        return static_cast<float *>(buffer);
    }

    // bytes must be the figure passed to take(), since it is the key for the next reuse. A buffer
    // that would push the pool over its limit is freed instead.
    void give(float *buffer, size_t bytes)
    {
        if (bytes >= kPooledFromBytes) {
            const std::lock_guard lock(mutex_);
            if (held_ + bytes <= kPoolBytes) {
                free_.emplace(bytes, buffer);
                held_ += bytes;
                return;
            }
        }
        std::free(buffer);
    }

private:
    std::mutex mutex_;
    std::multimap<size_t, float *> free_;
    size_t held_ = 0;
};

std::shared_ptr<float> pooledStorage(int64_t count)
{
    // At least one byte is requested, so a tensor without elements still gets a real buffer. The
    // deleter remembers the size, which the pointer alone cannot tell.
    const size_t bytes = std::max<size_t>(size_t(count) * sizeof(float), 1);
    return {BufferPool::instance().take(bytes), [bytes](float *buffer) { BufferPool::instance().give(buffer, bytes); }};
}
}  // namespace

std::string shapeText(const Shape &shape)
{
    std::string text = "[";
    for (size_t i = 0; i < shape.size(); ++i) {
        if (i)
            text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + "]";
}

// An empty shape counts as 1, a scalar. Dividing the limit by the next size tests for overflow
// before the multiplication happens; a size of zero skips that division.
int64_t elementCount(const Shape &shape)
{
    int64_t count = 1;
    for (int64_t size : shape) {
        if (size < 0)
            throw std::invalid_argument("negative size in shape " + shapeText(shape));
        if (size != 0 && count > std::numeric_limits<int64_t>::max() / size)
            throw std::invalid_argument("shape too large: " + shapeText(shape));
        count *= size;
    }
    return count;
}

Tensor::Tensor(Shape shape) : Tensor(uninitialized(std::move(shape)))
{
    // Needed even for large buffers, which may come from the pool with earlier values in them.
    std::memset(const_cast<float *>(data_), 0, size_t(size_) * sizeof(float));
}

Tensor Tensor::uninitialized(Shape shape)
{
    Tensor t;
    t.size_ = elementCount(shape);
    t.shape_ = std::move(shape);
    auto storage = pooledStorage(t.size_);
    t.data_ = storage.get();
    t.owner_ = std::move(storage);
    t.writable_ = true;
    return t;
}

// shape_ is declared before size_, so it is already filled when elementCount reads it.
Tensor::Tensor(Shape shape, std::vector<float> values) : shape_(std::move(shape)), size_(elementCount(shape_))
{
    if (int64_t(values.size()) != size_)
        throw std::invalid_argument("value count does not match shape " + shapeText(shape_));
    auto storage = std::make_shared<std::vector<float>>(std::move(values));
    data_ = storage->data();
    owner_ = std::move(storage);
    writable_ = true;
}

Tensor Tensor::placeholder(Shape shape)
{
    Tensor t;
    t.size_ = elementCount(shape);
    t.shape_ = std::move(shape);
    return t;
}

// writable_ stays false, so mutableData() refuses the result and its copies. The caller vouches
// that data holds as many values as the shape says.
Tensor Tensor::borrowed(Shape shape, const float *data, std::shared_ptr<const void> owner)
{
    Tensor t;
    t.size_ = elementCount(shape);
    t.shape_ = std::move(shape);
    t.data_ = data;
    t.owner_ = std::move(owner);
    return t;
}

int64_t Tensor::dim(int axis) const
{
    const int r = rank();
    // For rank 3, axis -1 becomes 2 and -3 becomes 0; -4 becomes -1 and is refused.
    const int a = axis < 0 ? axis + r : axis;
    if (a < 0 || a >= r)
        throw std::out_of_range("axis " + std::to_string(axis) + " outside shape " + shapeText(shape_));
    return shape_[size_t(a)];
}

const float *Tensor::data() const
{
    // A tensor with no elements may return null; only missing values are an error.
    if (!data_ && size_ > 0)
        throw std::logic_error("tensor " + shapeText(shape_) + " has no values (weights not loaded)");
    return data_;
}

float *Tensor::mutableData()
{
    // Covers placeholders too, since they never become writable.
    if (!writable_)
        throw std::logic_error("tensor " + shapeText(shape_) + " is read-only");
    return const_cast<float *>(data_);
}

Tensor Tensor::reshaped(Shape shape) const
{
    int inferred = -1;
    int64_t known = 1;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == -1) {
            if (inferred >= 0)
                throw std::invalid_argument("reshape with more than one inferred size");
            inferred = int(i);
        } else {
            if (shape[i] < 0)
                throw std::invalid_argument("negative size in reshape " + shapeText(shape));
            known *= shape[i];
        }
    }
    if (inferred >= 0) {
        // The known sizes must divide the element count: 24 values as [-1, 6] give 4, while [-1,
        // 5] is refused. With a zero among them the missing size could not be determined.
        if (known == 0 || size_ % known != 0)
            throw std::invalid_argument("cannot reshape " + shapeText(shape_) + " to " + shapeText(shape));
        shape[size_t(inferred)] = size_ / known;
    }
    if (elementCount(shape) != size_)
        throw std::invalid_argument("cannot reshape " + shapeText(shape_) + " to " + shapeText(shape));
    // Copying shares the owner and keeps the read-only state; no values move.
    Tensor t = *this;
    t.shape_ = std::move(shape);
    return t;
}

Tensor Tensor::clone() const
{
    // The copy is writable even when the source is read-only. Cloning a placeholder with elements
    // throws in data().
    Tensor t(shape_);
    if (size_ > 0)
        std::copy_n(data(), size_, t.mutableData());
    return t;
}

std::vector<float> Tensor::values() const
{
    const float *p = data();
    return std::vector<float>(p, p + size_);
}

}  // namespace orvalis::tensor
