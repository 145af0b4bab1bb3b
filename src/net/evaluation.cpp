// The road of one evaluation, file by file:
//   network::feed_forward (network.cpp) checks the inputs' count and calls run below, inside
//     exit_on_exhaustion (out_of_memory.h);
//   run reads the processor (cpu_features.h) and the rounding mode once, into a plan: the
//     kernels' basis (layer_sums.h) and the activation variants' (fast_logistic.h), and the body
//     of the evaluation that fits them (with_fma, without_fma or literal, below);
//   that body, evaluation_body.inc compiled once per body, walks the layers (walk.h): a narrow
//     layer (narrow_layer below) by a body of its own width, its chains and its activations one
//     at a time inline; any other layer's sums by layer_sums::kernel_for's kernel (layer_sums.cpp
//     and its block body, layer_sums_block.inc; the narrowest as chains inline), then its
//     activations, the vector blocks of fast_logistic::share_for through apply_blocks
//     (fast_logistic.cpp, fast_logistic_block.inc) and the sums after them one at a time, inline
//     (fast_logistic_one_sum.h), each falling back to network::logistic (network.cpp,
//     c_library_exp.h) where its guard does not clear it.
#include "net/evaluation.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "net/arithmetic.h"
#include "net/fast_logistic.h"
#include "net/fast_logistic_one_sum.h"
#include "net/layer_sums.h"
#include "net/walk.h"

namespace hashnet::evaluation {

namespace {

#ifdef HASHNET_HAVE_X86_ACTIVATION
// Whether every rounding that enters an activation is to nearest, which the variants' guard
// assumes: it keeps d clear of the midpoints between floats, the boundaries of rounding to
// nearest, and not of the floats themselves, those of the directed modes. On x86 the SSE
// arithmetic of the sums, of 1 / (1 + e) and of the narrowing to float rounds by MXCSR's
// rounding control (bits 13 and 14, 0 for to nearest), and so does the C library's exp on
// x86-64, SSE2 code there. On 32-bit x86 that exp (msvcrt's, glibc's) runs on the x87 unit,
// which rounds by its own control word (bits 10 and 11): it is read too, so that where either
// unit rounds otherwise every activation is the literal formula, logistic's bits by definition,
// and no bound on the error of an exp rounded another way is needed. One read of each control
// register per evaluation, nothing per neuron.
inline bool rounds_to_nearest() {
  constexpr unsigned sse_rounding_control = 0x6000u;
  bool nearest = (_mm_getcsr() & sse_rounding_control) == 0;
#ifdef __i386__
  constexpr unsigned x87_rounding_control = 0x0c00u;
  unsigned short x87_control;
  __asm__ volatile("fnstcw %0" : "=m"(x87_control));
  nearest = nearest && (x87_control & x87_rounding_control) == 0;
#endif
  return nearest;
}
#endif

// How one call runs its layers, read from the processor and its rounding mode once at its
// start: each layer's kernel and activation share follow from it and from the layer's counts.
// The weighted sums take the same kernels in every rounding mode: each kernel's step is the
// scalar one (an exact product, one rounded add, one rounded narrowing) in every lane, and so
// rounds as the reference does whatever the mode.
struct plan {
  layer_sums::choice_basis kernels;
  fast_logistic::share_basis variants;  // none under the literal body
  body way;
};

plan plan_here() {
  const cpu::set features = cpu::here();
  const fast_logistic::share_basis variants = fast_logistic::share_basis_for(features);
#ifdef HASHNET_HAVE_X86_ACTIVATION
  const body way = body_for(variants, rounds_to_nearest());
#else
  const body way = body_for(variants, true);
#endif
  return {layer_sums::basis_for(features),
          way == body::literal ? fast_logistic::share_basis{0} : variants, way};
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

// The fewest sums for which any share takes a vector block: below it a layer's activations all
// go one at a time, whatever the processor.
constexpr std::size_t fewest_blocked() {
  std::size_t fewest = ~std::size_t{0};
  for (const fast_logistic::variant_row& row : fast_logistic::variant_rows) {
    if (row.lanes > 1 && row.blocks_from < fewest) fewest = row.blocks_from;
  }
  return fewest;
}

// Layers narrower than this may take the narrow bodies: below the fewest sums a share blocks,
// and at most seven neurons, the widest the narrow bodies are written for.
constexpr std::size_t narrowest_wide_layer = std::min<std::size_t>(fewest_blocked(), 8);
// Narrow layers over fewer inputs than this are chains whatever kernel_for says of them.
constexpr std::size_t narrow_inputs_below = 8;

// Whether a layer of `count` neurons over `available` inputs goes by the narrow bodies of
// evaluation_body.inc, which give what sum_layer and activate give with less around them: at
// least one neuron and fewer than narrowest_wide_layer, so that its activations go one at a time
// under every share, and its sums chains, either because kernel_for chooses them whatever the
// basis at these widths or because there are fewer than narrow_inputs_below inputs. kernel_for
// measures a layer's sums alone, one layer waiting on the one before; in a whole evaluation of
// such a layer the chains also go beside the activations of the layer's first sums, while the
// two-lane kernel gives its sums two at a time (the topology rounds measure both: bench/README.md,
// "Small networks at the floor").
constexpr bool narrow_layer(std::size_t count, std::size_t available) {
  constexpr layer_sums::choice_basis any{layer_sums::kernel::portable,
                                         layer_sums::kernel::portable};
  static_assert(narrowest_wide_layer <= layer_sums::widest_two_lane_layer,
                "narrow layers are chosen for without the processor's basis");
  return count != 0 && count < narrowest_wide_layer &&
         (available < narrow_inputs_below ||
          layer_sums::kernel_for(count, available, any) == layer_sums::kernel::chains);
}

#ifdef HASHNET_HAVE_X86_ACTIVATION
// With fused multiply-adds: the one-sum FMA variant, inline.
namespace with_fma {
#define HASHNET_EVALUATION_TARGET __attribute__((target(FAST_LOGISTIC_ONE_SUM_FMA_FEATURES)))
HASHNET_EVALUATION_TARGET inline float one_sum(float sum) {
  float y;
  fast_logistic::one_sum_fma::block(&sum, &y);
  return y;
}
#include "net/evaluation_body.inc"
#undef HASHNET_EVALUATION_TARGET
}  // namespace with_fma
#endif

// Without them: the portable variant where the x86 variants are built, which every
// processor there runs, and the literal formula elsewhere.
namespace without_fma {
#define HASHNET_EVALUATION_TARGET
inline float one_sum(float sum) {
#ifdef HASHNET_HAVE_X86_ACTIVATION
  return fast_logistic::portable_one(sum);
#else
  return network::logistic(sum, arithmetic::activation_response);
#endif
}
#include "net/evaluation_body.inc"
#undef HASHNET_EVALUATION_TARGET
}  // namespace without_fma

#ifdef HASHNET_HAVE_X86_ACTIVATION
// Under a rounding mode other than to nearest: the literal formula for every sum, one at a time
// (the plan gives no vector blocks).
namespace literal {
#define HASHNET_EVALUATION_TARGET
inline float one_sum(float sum) { return network::logistic(sum, arithmetic::activation_response); }
#include "net/evaluation_body.inc"
#undef HASHNET_EVALUATION_TARGET
}  // namespace literal
#endif

}  // namespace

body body_for(fast_logistic::share_basis variants, bool rounds_to_nearest) {
#ifdef HASHNET_HAVE_X86_ACTIVATION
  if (!rounds_to_nearest) return body::literal;
  return variants.has(fast_logistic::variant::one_sum_fma) ? body::with_fma : body::without_fma;
#else
  (void)variants, (void)rounds_to_nearest;
  return body::without_fma;
#endif
}

weight_list run(const network& net, const weight_list& inputs) {
  const plan p = plan_here();
#ifdef HASHNET_HAVE_X86_ACTIVATION
  if (p.way == body::with_fma) return with_fma::evaluate(net, inputs, p);
  if (p.way == body::literal) return literal::evaluate(net, inputs, p);
#endif
  return without_fma::evaluate(net, inputs, p);
}

weight_list run_without_fma(const network& net, const weight_list& inputs) {
  const plan p = plan_here();
#ifdef HASHNET_HAVE_X86_ACTIVATION
  if (p.way == body::literal) return literal::evaluate(net, inputs, p);
#endif
  return without_fma::evaluate(net, inputs, p);
}

}  // namespace hashnet::evaluation
