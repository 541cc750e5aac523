#include "tensor/PackedWeight.hpp"

#include "tensor/CpuIsa.hpp"
#include "tensor/Gelu.hpp"
#include "tensor/Gemm.hpp"
#include "tensor/RowKernels.hpp"

#include <dnnl.hpp>

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <tuple>
#include <utility>

#ifndef MADV_PAGEOUT
#define MADV_PAGEOUT 21  // Linux 5.4
#endif

namespace orvalis::tensor {

namespace {
using tag = dnnl::memory::format_tag;
constexpr auto f32 = dnnl::memory::data_type::f32;
// Distinct row counts kept per weight and output; the vision tower's vary with the patches.
constexpr size_t kKeptProducts = 24;

const dnnl::engine &cpu()
{
    static const dnnl::engine engine = [] {
        limitOneDnnOnce();
        return dnnl::engine(dnnl::engine::kind::cpu, 0);
    }();
    return engine;
}

dnnl::stream &threadStream()
{
    thread_local dnnl::stream stream(cpu());
    return stream;
}

dnnl::primitive_attr outputAttributes(PackedWeight::Output output)
{
    dnnl::post_ops post;
    if (output == PackedWeight::Output::gelu)
        post.append_eltwise(1.0f, dnnl::algorithm::eltwise_gelu_tanh, 0.0f, 0.0f);
    else if (output == PackedWeight::Output::accumulate)
        post.append_sum(1.0f);
    dnnl::primitive_attr attributes;
    attributes.set_post_ops(post);
    return attributes;
}

// The product as a matrix product: x [rows, in] · w [in, out].
dnnl::matmul::primitive_desc describeMatmul(int64_t rows, int64_t in, int64_t out, const dnnl::memory::desc &weights,
                                            PackedWeight::Output output)
{
    const dnnl::memory::desc source({rows, in}, f32, tag::ab);
    const dnnl::memory::desc bias({1, out}, f32, tag::ab);
    const dnnl::memory::desc destination({rows, out}, f32, tag::ab);
    return {dnnl::matmul::desc(source, weights, bias, destination), outputAttributes(output), cpu()};
}

// The same product as a 1 × 1 convolution over `rows` positions of `in` channels, channels last:
// the same memory as the rows. Where oneDNN has no blocked matrix-product kernel for the
// processor (before AVX-512 its matrix product repacks the weight at every call into freshly
// allocated pages), its direct 1 × 1 convolution kernels read a weight packed once.
dnnl::convolution_forward::primitive_desc describeConvolution(int64_t rows, int64_t in, int64_t out,
                                                              const dnnl::memory::desc &weights,
                                                              PackedWeight::Output output)
{
    const dnnl::memory::desc source({1, in, rows}, f32, tag::nwc);
    const dnnl::memory::desc bias({out}, f32, tag::x);
    const dnnl::memory::desc destination({1, out, rows}, f32, tag::nwc);
    return {dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                                            source, weights, bias, destination, {1}, {0}, {0}),
            outputAttributes(output), cpu()};
}

// A packed weight's memory, on huge pages where the kernel gives them: the products stream every
// weight once a pass, and with 4 KiB pages that costs a page walk every few rows of a block.
// Mapped to the weight's own length, not through MatrixAllocator, whose blocks round up to whole
// huge pages: a partly used last huge page would cost up to 2 MiB a weight.
class WeightMemory {
public:
    explicit WeightMemory(size_t bytes)
    {
        const size_t page = size_t(::sysconf(_SC_PAGESIZE));
        bytes_ = (bytes + page - 1) / page * page;
        // Placed on a huge page's boundary; only its last partial huge page stays on small pages.
        const size_t span = bytes_ + kHugePage;
        void *mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto begin = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (begin + kHugePage - 1) / kHugePage * kHugePage;
        if (aligned > begin)
            ::munmap(mapped, aligned - begin);
        if (const uintptr_t end = aligned + bytes_; end < begin + span)
            ::munmap(reinterpret_cast<void *>(end), begin + span - end);
        data_ = reinterpret_cast<void *>(aligned);
        if (bytes_ >= kHugePage)
            ::madvise(data_, bytes_, MADV_HUGEPAGE);  // a hint: without it the pages are small
    }
    ~WeightMemory() { ::munmap(data_, bytes_); }
    WeightMemory(const WeightMemory &) = delete;
    WeightMemory &operator=(const WeightMemory &) = delete;
    void *data() const { return data_; }

private:
    static constexpr size_t kHugePage = size_t(2) << 20;
    void *data_ = nullptr;
    size_t bytes_ = 0;
};

bool isBlockedKernel(const char *name)
{
    const std::string_view kernel(name);
    return kernel.find("gemm") == std::string_view::npos && !kernel.starts_with("ref");
}
}  // namespace

struct PackedWeight::State {
    bool convolution = false;
    std::unique_ptr<WeightMemory> memory;
    dnnl::memory weights;
    std::mutex mutex;
    // A product keeps the thread count it was made for, so that is part of its key.
    std::map<std::tuple<int64_t, Output, int>, dnnl::primitive> products;

    dnnl::primitive_desc describe(int64_t rows, int64_t in, int64_t out, Output output) const
    {
        if (convolution)
            return describeConvolution(rows, in, out, weights.get_desc(), output);
        return describeMatmul(rows, in, out, weights.get_desc(), output);
    }
};

PackedWeight::PackedWeight(int64_t in, int64_t out, std::unique_ptr<State> state)
    : in_(in),
      out_(out),
      state_(std::move(state))
{
}

PackedWeight::~PackedWeight() = default;

std::unique_ptr<PackedWeight> PackedWeight::pack(const Tensor &weight)
{
    if (weight.rank() != 2 || !weight.hasStorage() || weight.size() == 0)
        return nullptr;
    const int64_t out = weight.dim(0), in = weight.dim(1);
    try {
        // The layout chosen for one row count; it does not depend on the rows, which apply checks.
        auto state = std::make_unique<State>();
        const auto matmul = describeMatmul(256, in, out, dnnl::memory::desc({in, out}, f32, tag::any), Output::store);
        // weight [out, in] row-major is the matrix product's [in, out] operand with its axes
        // swapped, and the convolution's [out, in, 1] weight as it stands.
        dnnl::memory::desc plainDesc({in, out}, f32, tag::ba);
        dnnl::memory::desc packedDesc = matmul.weights_desc();
        if (!isBlockedKernel(matmul.impl_info_str())) {
            const auto convolution =
                describeConvolution(256, in, out, dnnl::memory::desc({out, in, 1}, f32, tag::any), Output::store);
            if (isBlockedKernel(convolution.impl_info_str())) {
                state->convolution = true;
                plainDesc = dnnl::memory::desc({out, in, 1}, f32, tag::oiw);
                packedDesc = convolution.weights_desc();
            }
        }
        state->memory = std::make_unique<WeightMemory>(packedDesc.get_size());
        state->weights = dnnl::memory(packedDesc, cpu(), state->memory->data());
        dnnl::memory plain(plainDesc, cpu(), const_cast<float *>(weight.data()));
        dnnl::reorder(plain, state->weights).execute(threadStream(), plain, state->weights);
        threadStream().wait();
        return std::unique_ptr<PackedWeight>(new PackedWeight(in, out, std::move(state)));
    } catch (const dnnl::error &) {
        return nullptr;
    } catch (const std::bad_alloc &) {
        return nullptr;  // the caller keeps the plain weight
    }
}

std::string PackedWeight::kernelFor(int64_t rows, Output output) const
{
    try {
        if (!state_->convolution)
            return state_->describe(rows, in_, out_, output).impl_info_str();
        const bool geluAfter = output == Output::gelu;
        return std::string("1x1 convolution ") +
               state_->describe(rows, in_, out_, geluAfter ? Output::store : output).impl_info_str() +
               (geluAfter ? std::string(" + GELU row kernel ") + rowKernels().name : std::string());
    } catch (const dnnl::error &) {
        return "none";
    }
}

void PackedWeight::releaseSource(const Tensor &source)
{
    if (source.isWritable() || !source.hasStorage() || source.size() == 0)
        return;
    // Only the pages wholly inside the tensor: its neighbours in the file may still be in use.
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<uintptr_t>(source.data());
    const uintptr_t end = begin + uintptr_t(source.size()) * sizeof(float);
    const uintptr_t first = (begin + page - 1) / page * page, last = end / page * page;
    if (first < last)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_PAGEOUT);
}

bool PackedWeight::apply(const float *x, int64_t rows, const float *bias, float *y, Output output) const
{
    if (rows == 0)
        return true;
    tracePackedProduct(*this, rows, x, int(output));
    // The 1 × 1 convolution's GELU in its output pass costs several times the row kernel's
    // separate pass over the result, so that one runs the GELU there.
    const bool geluAfter = state_->convolution && output == Output::gelu;
    if (geluAfter)
        output = Output::store;
    dnnl::primitive product;
    {
        const std::lock_guard lock(state_->mutex);
        const auto key = std::make_tuple(rows, output, omp_in_parallel() ? 1 : omp_get_max_threads());
        auto found = state_->products.find(key);
        if (found == state_->products.end()) {
            try {
                const auto description = state_->describe(rows, in_, out_, output);
                if (state_->products.size() >= kKeptProducts)
                    state_->products.clear();
                found = state_->products.emplace(key, dnnl::primitive(description)).first;
            } catch (const dnnl::error &) {
                return false;
            }
        }
        product = found->second;
    }
    const auto &engine = cpu();
    const bool convolution = state_->convolution;
    dnnl::memory source(convolution ? dnnl::memory::desc({1, in_, rows}, f32, tag::nwc)
                                    : dnnl::memory::desc({rows, in_}, f32, tag::ab),
                        engine, const_cast<float *>(x));
    dnnl::memory biasMemory(convolution ? dnnl::memory::desc({out_}, f32, tag::x)
                                        : dnnl::memory::desc({1, out_}, f32, tag::ab),
                            engine, const_cast<float *>(bias));
    dnnl::memory destination(convolution ? dnnl::memory::desc({1, out_, rows}, f32, tag::nwc)
                                         : dnnl::memory::desc({rows, out_}, f32, tag::ab),
                             engine, y);
    dnnl::stream &stream = threadStream();
    product.execute(stream, {{DNNL_ARG_SRC, source},
                             {DNNL_ARG_WEIGHTS, state_->weights},
                             {DNNL_ARG_BIAS, biasMemory},
                             {DNNL_ARG_DST, destination}});
    stream.wait();
    if (geluAfter)
        biasGeluRowsInPlace(y, rows, out_, nullptr);
    return true;
}

}  // namespace orvalis::tensor
