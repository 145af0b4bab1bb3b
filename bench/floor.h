// The floor of an exact evaluation: a network whose shape is known when the program is compiled,
// evaluated with the component's own arithmetic and nothing around it, as a yardstick for
// feed_forward in the benchmark. Not part of the component.
//
// Each neuron's sum is a chain (layer_sums::chain_sum's order: input 0 as a float times its
// weight, then arithmetic::add_term for every further input and the bias last), and each
// activation the one-sum path the evaluation applies one sum at a time on this processor (the
// variant with fused multiply-adds where the processor has them, the portable one elsewhere, the
// literal formula where neither is built), each falling back to network::logistic where its guard
// does not clear the sum. No walk over the counts, no plan, no kernel or share chosen per layer:
// the loops are over the shape's constants, and the result is a new list, as feed_forward's is.
// The weights are read from a network of that shape on every call, through its layers and
// neurons. Under rounding to nearest only (the evaluation reads the mode; the floor does not).
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "hashnet/network.h"
#include "net/arithmetic.h"
#include "net/fast_logistic.h"
#include "net/fast_logistic_one_sum.h"

#if defined(__GNUC__) && !defined(__clang__)
#define BENCH_FLOOR_SCALAR __attribute__((optimize("no-tree-slp-vectorize", "no-tree-vectorize")))
#else
#define BENCH_FLOOR_SCALAR
#endif

namespace bench::floor {

/// A shape as template arguments: inputs, outputs, hidden layers, neurons per hidden layer.
template <std::int32_t Inputs, std::int32_t Outputs, std::int32_t Hidden, std::int32_t Width>
struct shape {
  static_assert(Inputs >= 1 && Outputs >= 1 && Hidden >= 0 && (Hidden == 0 || Width >= 1));
  static constexpr std::size_t inputs = Inputs;
  static constexpr std::size_t outputs = Outputs;
  static constexpr std::size_t hidden = Hidden;
  static constexpr std::size_t width = Width;
  // The inputs of the output layer.
  static constexpr std::size_t last_inputs = Hidden == 0 ? inputs : width;
  // The widest list of layer inputs.
  static constexpr std::size_t widest = inputs > width ? inputs : width;
};

#ifdef HASHNET_HAVE_X86_ACTIVATION
// With fused multiply-adds: the one-sum FMA variant, inline.
namespace with_fma {
#define BENCH_FLOOR_TARGET __attribute__((target(FAST_LOGISTIC_ONE_SUM_FMA_FEATURES)))
BENCH_FLOOR_TARGET BENCH_FLOOR_SCALAR inline float one_sum(float sum) {
  float y;
  hashnet::fast_logistic::one_sum_fma::block(&sum, &y);
  return y;
}
#include "floor_body.inc"
#undef BENCH_FLOOR_TARGET
}  // namespace with_fma
#endif

// Without them: the portable variant where the x86 variants are built, the literal formula
// elsewhere.
namespace without_fma {
#define BENCH_FLOOR_TARGET
BENCH_FLOOR_SCALAR inline float one_sum(float sum) {
#ifdef HASHNET_HAVE_X86_ACTIVATION
  return hashnet::fast_logistic::portable_one(sum);
#else
  return hashnet::network::logistic(sum, hashnet::arithmetic::activation_response);
#endif
}
#include "floor_body.inc"
#undef BENCH_FLOOR_TARGET
}  // namespace without_fma

/// Whether this processor runs the floor's FMA body, as the evaluation's choice of its one-sum
/// path goes: asked once, outside the timed calls.
inline bool uses_fma() {
#ifdef HASHNET_HAVE_X86_ACTIVATION
  return hashnet::fast_logistic::available(hashnet::fast_logistic::variant::one_sum_fma);
#else
  return false;
#endif
}

/// The outputs of `net`, a network of shape `S` as built, for `in` (S::inputs entries), by the
/// body `fma` names (uses_fma()).
template <typename S>
std::vector<float> evaluate(bool fma, const hashnet::network& net, const float* in) {
#ifdef HASHNET_HAVE_X86_ACTIVATION
  if (fma) return with_fma::evaluate<S>(net, in);
#else
  (void)fma;
#endif
  return without_fma::evaluate<S>(net, in);
}

/// Whether `net` has shape `S` as built: the floor reads its weights without looking at counts.
template <typename S>
bool fits(const hashnet::network& net) {
  const std::size_t layers = S::hidden + 1;
  if (net.layers.size() != layers) return false;
  for (std::size_t i = 0; i < layers; ++i) {
    const std::size_t count = i < S::hidden ? S::width : S::outputs;
    const std::size_t inputs = i == 0 ? S::inputs : (i < S::hidden ? S::width : S::last_inputs);
    if (net.layers[i].neurons.size() != count) return false;
    for (const hashnet::neuron& n : net.layers[i].neurons) {
      if (n.weights.size() != inputs + 1) return false;
    }
  }
  return true;
}

/// The shapes the benchmark has a floor for, in one list for the benchmark and its test.
using shapes =
    std::tuple<shape<2, 2, 2, 3>, shape<5, 3, 2, 7>, shape<12, 3, 1, 7>, shape<4, 2, 2, 10>,
               shape<8, 4, 1, 16>, shape<4, 2, 2, 16>, shape<8, 4, 2, 20>>;

/// Calls visit(S{}) for the shape S of `shapes` that is (inputs, outputs, hidden, width), if
/// there is one; gives back whether there was.
template <typename Visit, std::size_t... I>
bool visit_shape_of(std::int32_t inputs, std::int32_t outputs, std::int32_t hidden,
                    std::int32_t width, Visit&& visit, std::index_sequence<I...>) {
  bool found = false;
  const auto one = [&](auto s) {
    using S = decltype(s);
    if (found || S::inputs != static_cast<std::size_t>(inputs) ||
        S::outputs != static_cast<std::size_t>(outputs) ||
        S::hidden != static_cast<std::size_t>(hidden) ||
        S::width != static_cast<std::size_t>(width)) {
      return;
    }
    found = true;
    visit(s);
  };
  (one(std::tuple_element_t<I, shapes>{}), ...);
  return found;
}

template <typename Visit>
bool visit_shape(std::int32_t inputs, std::int32_t outputs, std::int32_t hidden, std::int32_t width,
                 Visit&& visit) {
  return visit_shape_of(inputs, outputs, hidden, width, visit,
                        std::make_index_sequence<std::tuple_size_v<shapes>>{});
}

}  // namespace bench::floor
