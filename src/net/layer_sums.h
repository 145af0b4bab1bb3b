// The weighted sums of a layer's neurons, computed several neurons at a time.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "hashnet/neuron.h"
#include "net/arithmetic.h"
#include "net/cpu_features.h"
#include "net/walk.h"

// The vector kernels: GCC's and clang's target attributes and intrinsics, on x86 built for SSE2
// (the 32-bit build is compiled for it too), which the two-neuron kernel takes as its baseline.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define HASHNET_HAVE_X86_KERNELS 1
#endif

namespace hashnet::layer_sums {

/// The ways of computing the sums; all give the same bits (the chains kernel but for the sign
/// of a zero sum, see chain_sum). Each has its row (`row_of`), which says what it is and needs.
enum class kernel { chains, portable, pairs, avx, avx2_fma, avx512 };

/// Every kernel, in the order of the enumerators and of the kernels' rows: the plainest first.
inline constexpr kernel all_kernels[] = {kernel::chains, kernel::portable, kernel::pairs,
                                         kernel::avx,    kernel::avx2_fma, kernel::avx512};

/// One kernel, in one place: everything the component and its tests know of it is taken from
/// its row, which in layer_sums.cpp also holds its entry point.
struct kernel_row {
  kernel id;
  const char* name;         // as the enumerator is spelled
  const char* description;  // what it does, and where it is meant for
  // The processor features it needs, comma-separated as the target attribute of its code and
  // __builtin_cpu_supports spell them, in the order they are asked; "" for none.
  const char* features;
  // Whether `fastest_available` may take it: later rows are preferred to earlier ones.
  bool for_wide_layers;
};

/// The row of `k`.
kernel_row row_of(kernel k);

/// The kernel's name, from its row.
inline const char* name(kernel k) { return row_of(k).name; }

/// Whether the processor this runs on can use `k`.
bool available(kernel k);

/// The first processor feature of `k`'s row that this processor (or its system) does not give,
/// or nullptr where `k` is available.
const char* missing_feature(kernel k);

/// The fastest kernel the processor this runs on can use on wide layers: the last available one
/// among the rows marked for wide layers.
kernel fastest_available();

/// What the choice of a kernel asks of the processor, read once per evaluation.
struct choice_basis {
  kernel four_lane;  // avx2_fma, or avx, where available; else fastest
  kernel fastest;    // fastest_available()
};

/// The basis of every set of features, indexed by the set: made from the kernels' rows when the
/// component is compiled, read-only.
extern const std::array<choice_basis, cpu::set_count> bases;

/// The basis on a processor that gives `features` (cpu::here()): one load, so that an
/// evaluation's plan costs no call (a call here, and the reload of its result through the stack,
/// shows in feed_forward on small networks: `network_bench --rounds=topologies`, bench/README.md
/// "One plan per evaluation").
inline choice_basis basis_for(cpu::set features) { return bases[features % cpu::set_count]; }

#ifdef HASHNET_HAVE_X86_KERNELS
inline constexpr kernel two_lane_kernel = kernel::pairs;
#else
inline constexpr kernel two_lane_kernel = kernel::portable;
#endif

// The thresholds of kernel_for, each stated here only.
// A neuron alone is always a chain; layers of 2 ... 7 neurons (in that order) are chains below
// this many inputs, wider layers never.
inline constexpr std::size_t chains_below_inputs[] = {23, 12, 7, 5, 3, 3};
inline constexpr std::size_t widest_chained_layer = 1 + std::size(chains_below_inputs);
// Layers up to this many neurons take the two-lane kernel, which needs nothing the build does
// not give, where they are not chains.
inline constexpr std::size_t widest_two_lane_layer = 14;
// Layers up to this many neurons, and wider than widest_two_lane_layer, take a four-lane kernel
// where the processor has one (the one with FMA first); wider ones the fastest available.
inline constexpr std::size_t widest_four_lane_layer = 20;

/// The kernel for `count` neurons of `inputs` inputs on a processor of basis `here`, by measured
/// latency: each threshold is where the `narrow_layer_kernel` benchmark and `network_bench
/// --rounds=widths --chained` (each call waiting for the one before, as layers do in an
/// evaluation; bench/README.md "Every width's kernel") see the next kernel overtake. Always an
/// available one.
///
/// Narrow layers of few inputs are chains: the processor overlaps independent chains by itself,
/// and a vector kernel's transposition and packing cost more than they save there. Longer chains
/// fall behind: the processor holds the waiting steps of only so many of them, and the next chain
/// starts late. Up to widest_two_lane_layer neurons the two-lane kernel's packed conversions win:
/// a scalar conversion writes half a register and waits on its last value, and a step of two
/// lanes is the shortest vector step.
///
/// Up to widest_four_lane_layer neurons a layer waits on the chain of its steps more than on the
/// conversion pipe, and a step of four lanes is shorter than one of eight: above
/// widest_two_lane_layer the four lanes a register of the AVX kernels take over from the
/// two-lane kernel, whose blocks of more than eight groups spill. The one with fused
/// multiply-adds goes first: at the narrowest of these widths it measures a little behind the
/// plain AVX kernel, within what one threshold more would not be worth, and ahead of it at the
/// widest. Above it the widest wins.
constexpr kernel kernel_for(std::size_t count, std::size_t inputs, const choice_basis& here) {
  if (count <= widest_two_lane_layer) {
    if (count <= 1 || (count <= widest_chained_layer && inputs < chains_below_inputs[count - 2])) {
      return kernel::chains;
    }
    return two_lane_kernel;
  }
  if (count <= widest_four_lane_layer) return here.four_lane;
  return here.fastest;
}

/// The same on this processor: what `compute` takes.
inline kernel kernel_here(std::size_t count, std::size_t inputs) {
  return kernel_for(count, inputs, basis_for(cpu::here()));
}

/// One neuron's sum on its own, each term added in order (arithmetic::add_term), but for its first
/// term, the product of two floats: `first` is input 0 as the float that x[0] was widened from.
/// The exact product rounded once to float is float(double(w) * x + 0.0f), the first step, but
/// for the sign of a zero product (-0 here, +0 there): the two sums differ at most as zeros of
/// opposite sign, whose activation is 0.5 either way, so no result of an evaluation can tell.
/// Starting from `first` saves the evaluation the widening of the previous layer's first
/// activation and a rounding on the way from one layer to the next.
inline float chain_sum(const neuron& n, const walk::terms& t, float first, const double* x) {
  const float* w = n.weights.data();
  float sum = 0.0f;
  std::size_t k = 0;
  if (t.inputs != 0) {
    sum = w[0] * first;
    k = 1;
  }
  for (; k < t.inputs; ++k) sum = arithmetic::add_term(sum, w[k], x[k]);
  if (t.has_bias) sum = arithmetic::add_term(sum, w[t.bias_index], arithmetic::bias_input);
  return sum;
}

/// The chains kernel: each of the first `count` neurons of `n` as a chain of its own
/// (chain_sum), over `available` inputs `x`, of which `first` is input 0 as a float. The one
/// body of the kernel: the evaluation calls it for its chained layers, the kernel's row
/// (compute_with) through it.
inline void chain_sums(const neuron* n, std::size_t count, float first, const double* x,
                       std::size_t available, float* sums) {
  for (std::size_t j = 0; j < count; ++j) {
    sums[j] = chain_sum(n[j], walk::terms_of(n[j], available), first, x);
  }
}

/// For each of the first `count` neurons of `l`, its weighted sum over the layer inputs `x`
/// (`available_inputs` of them, already widened to double from floats), written to `sums[j]`
/// with kernel `k`, which must be available: bit for bit what a neuron-at-a-time evaluation
/// gives (the chains kernel but for the sign of a zero sum, chain_sum). Independent neurons
/// advance together so that their rounding chains overlap; each neuron still adds its own terms
/// in order.
void compute_with(kernel k, const layer& l, std::size_t count, const double* x,
                  std::size_t available_inputs, float* sums);

/// The same with `kernel_here(count, available_inputs)`, which is the evaluation's choice too
/// (the evaluation reads the basis once per call).
inline void compute(const layer& l, std::size_t count, const double* x,
                    std::size_t available_inputs, float* sums) {
  compute_with(kernel_here(count, available_inputs), l, count, x, available_inputs, sums);
}

}  // namespace hashnet::layer_sums
