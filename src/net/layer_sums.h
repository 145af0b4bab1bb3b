// The weighted sums of a layer's neurons, computed several neurons at a time.
#pragma once

#include <cstddef>

#include "hashnet/neuron.h"

namespace hashnet::layer_sums {

/// The ways of computing the sums; all give the same bits.
enum class kernel {
  chains,    // one chain per neuron, which the processor overlaps by itself: for narrow layers
  portable,  // independent chains in plain C++: the baseline every build has
  pairs,     // two neurons per SSE2 register, the shortest vector step: for narrow layers on x86
  avx,       // four neurons per AVX register, where the processor has AVX
  fma,       // the same with AVX2 and fused multiply-adds in double
  avx512,    // eight neurons per AVX-512 register of doubles, with fused multiply-adds
};

/// Every kernel, the plainest first.
inline constexpr kernel all_kernels[] = {kernel::chains, kernel::portable, kernel::pairs,
                                         kernel::avx,    kernel::fma,      kernel::avx512};

/// The kernel's name, as the enumerator is spelled.
const char* name(kernel k);

/// Whether the processor this runs on can use `k`.
bool available(kernel k);

/// The first processor feature `k` needs that this processor (or its system) does not give, or
/// nullptr where `k` is available.
const char* missing_feature(kernel k);

/// The fastest kernel the processor this runs on can use on wide layers.
kernel fastest_available();

/// The kernel `compute` takes for `count` neurons of `inputs` inputs on this processor, by
/// measured latency: one chain per neuron for 1 neuron, 2 of fewer than 23 inputs, 3 of fewer
/// than 11 and 4 or 5 of fewer than 3; two neurons per register for the rest up to 14 neurons;
/// the AVX kernel from 15 to 20; `fastest_available()` from 21 (and wherever a kernel named here
/// is missing). Always an available one.
kernel kernel_for(std::size_t count, std::size_t inputs);

/// For each of the first `count` neurons of `l`, its weighted sum over the layer inputs `x`
/// (`available_inputs` of them, already widened to double), written to `sums[j]`: bit for bit
/// what a neuron-at-a-time evaluation gives. Independent neurons advance together so that
/// their rounding chains overlap; each neuron still adds its own terms in order. Uses
/// `kernel_for(count, available_inputs)`.
void compute(const layer& l, std::size_t count, const double* x, std::size_t available_inputs,
             float* sums);

/// The same with a given kernel, which must be available.
void compute_with(kernel k, const layer& l, std::size_t count, const double* x,
                  std::size_t available_inputs, float* sums);

}  // namespace hashnet::layer_sums
