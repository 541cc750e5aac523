#include "tensor/PackedWeight.hpp"

#include "tensor/Gemm.hpp"

#include <dnnl.hpp>

#include <omp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <mutex>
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
    static const dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

dnnl::stream &threadStream()
{
    thread_local dnnl::stream stream(cpu());
    return stream;
}

dnnl::matmul::primitive_desc describe(int64_t rows, int64_t in, int64_t out, dnnl::memory::desc weights,
                                      PackedWeight::Output output)
{
    dnnl::post_ops post;
    if (output == PackedWeight::Output::gelu)
        post.append_eltwise(1.0f, dnnl::algorithm::eltwise_gelu_tanh, 0.0f, 0.0f);
    else if (output == PackedWeight::Output::accumulate)
        post.append_sum(1.0f);
    dnnl::primitive_attr attributes;
    attributes.set_post_ops(post);
    const dnnl::memory::desc source({rows, in}, f32, tag::ab);
    const dnnl::memory::desc bias({1, out}, f32, tag::ab);
    const dnnl::memory::desc destination({rows, out}, f32, tag::ab);
    return dnnl::matmul::primitive_desc(dnnl::matmul::desc(source, weights, bias, destination), attributes, cpu());
}
}  // namespace

struct PackedWeight::State {
    dnnl::memory weights;
    std::string kernel;
    std::mutex mutex;
    // A product keeps the thread count it was made for, so that is part of its key.
    std::map<std::tuple<int64_t, Output, int>, dnnl::matmul> products;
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
        const auto probe = describe(256, in, out, dnnl::memory::desc({in, out}, f32, tag::any), Output::store);
        auto state = std::make_unique<State>();
        state->weights = dnnl::memory(probe.weights_desc(), cpu());
        state->kernel = probe.impl_info_str();
        // weight [out, in] row-major is the product's [in, out] operand with its axes swapped.
        dnnl::memory plain(dnnl::memory::desc({in, out}, f32, tag::ba), cpu(), const_cast<float *>(weight.data()));
        dnnl::reorder(plain, state->weights).execute(threadStream(), plain, state->weights);
        threadStream().wait();
        return std::unique_ptr<PackedWeight>(new PackedWeight(in, out, std::move(state)));
    } catch (const dnnl::error &) {
        return nullptr;
    }
}

const std::string &PackedWeight::kernel() const { return state_->kernel; }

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
    dnnl::matmul product;
    {
        const std::lock_guard lock(state_->mutex);
        const auto key = std::make_tuple(rows, output, omp_in_parallel() ? 1 : omp_get_max_threads());
        auto found = state_->products.find(key);
        if (found == state_->products.end()) {
            try {
                const auto description = describe(rows, in_, out_, state_->weights.get_desc(), output);
                if (state_->products.size() >= kKeptProducts)
                    state_->products.clear();
                found = state_->products.emplace(key, dnnl::matmul(description)).first;
            } catch (const dnnl::error &) {
                return false;
            }
        }
        product = found->second;
    }
    const auto &engine = cpu();
    dnnl::memory source({{rows, in_}, f32, tag::ab}, engine, const_cast<float *>(x));
    dnnl::memory biasMemory({{1, out_}, f32, tag::ab}, engine, const_cast<float *>(bias));
    dnnl::memory destination({{rows, out_}, f32, tag::ab}, engine, y);
    dnnl::stream &stream = threadStream();
    product.execute(stream, {{DNNL_ARG_SRC, source},
                             {DNNL_ARG_WEIGHTS, state_->weights},
                             {DNNL_ARG_BIAS, biasMemory},
                             {DNNL_ARG_DST, destination}});
    stream.wait();
    return true;
}

}  // namespace orvalis::tensor
