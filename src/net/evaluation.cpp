#include "net/evaluation.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "net/fast_logistic.h"
#include "net/fast_logistic_one_sum.h"
#include "net/layer_sums.h"
#include "net/walk.h"

namespace hashnet::evaluation {

namespace {

// How one call runs its layers, read from the processor once at its start: each layer's kernel
// and activation share follow from it and from the layer's counts.
struct plan {
  layer_sums::choice_basis kernels;
  fast_logistic::share_basis variants;
};

plan plan_here() {
  const cpu::set features = cpu::here();
  return {layer_sums::basis_for(features), fast_logistic::share_basis_for(features)};
}

// Working memory of one evaluation: the layer inputs, widened to double, and the layer's sums. On
// the stack while layers are narrow, so that a small network's evaluation allocates nothing but
// its result; moved to the heap when a wider one comes.
class evaluation_buffers {
 public:
  evaluation_buffers() = default;
  evaluation_buffers(const evaluation_buffers&) = delete;
  evaluation_buffers& operator=(const evaluation_buffers&) = delete;

  // Room for `width` inputs and sums, keeping the first `kept` inputs.
  void reserve(std::size_t width, std::size_t kept) {
    if (width > capacity_) grow(width, kept);
  }

  double* inputs() { return inputs_; }
  float* sums() { return sums_; }

 private:
  [[gnu::noinline]] void grow(std::size_t width, std::size_t kept) {
    std::vector<double> inputs(width);
    std::copy(inputs_, inputs_ + kept, inputs.begin());
    heap_inputs_.swap(inputs);
    heap_sums_.resize(width);
    inputs_ = heap_inputs_.data();
    sums_ = heap_sums_.data();
    capacity_ = width;
  }

  static constexpr std::size_t local_width = 64;
  double local_inputs_[local_width];
  float local_sums_[local_width];
  std::vector<double> heap_inputs_;
  std::vector<float> heap_sums_;
  double* inputs_ = local_inputs_;
  float* sums_ = local_sums_;
  std::size_t capacity_ = local_width;
};

#ifdef HASHNET_HAVE_VECTOR_ACTIVATION
// With fused multiply-adds: the one-sum FMA variant, inline.
namespace with_fma {
#define HASHNET_EVALUATION_TARGET __attribute__((target(FAST_LOGISTIC_FMA_FEATURES)))
HASHNET_EVALUATION_TARGET inline float one_sum(float sum) {
  float y;
  fast_logistic::fma::block(&sum, &y);
  return y;
}
#include "net/evaluation_body.inc"
#undef HASHNET_EVALUATION_TARGET
}  // namespace with_fma
#endif

// Without them: the portable variant where the vector activation is built (x86), which every
// processor there runs, and the literal formula elsewhere.
namespace plain {
#define HASHNET_EVALUATION_TARGET
inline float one_sum(float sum) {
#ifdef HASHNET_HAVE_VECTOR_ACTIVATION
  return fast_logistic::portable_one(sum);
#else
  return network::logistic(sum, walk::activation_response);
#endif
}
#include "net/evaluation_body.inc"
#undef HASHNET_EVALUATION_TARGET
}  // namespace plain

}  // namespace

weight_list run(const network& net, const weight_list& inputs) {
  const plan p = plan_here();
#ifdef HASHNET_HAVE_VECTOR_ACTIVATION
  if (p.variants.has(fast_logistic::variant::fma)) return with_fma::evaluate(net, inputs, p);
#endif
  return plain::evaluate(net, inputs, p);
}

#ifdef HASHNET_TEST_HOOKS
weight_list run_plain(const network& net, const weight_list& inputs) {
  return plain::evaluate(net, inputs, plan_here());
}
#endif

}  // namespace hashnet::evaluation
