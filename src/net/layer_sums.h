// The weighted sums of a layer's neurons, computed several neurons at a time.
#pragma once

#include <cstddef>

#include "hashnet/neuron.h"

namespace hashnet::layer_sums {

/// The ways of computing the sums; all give the same bits. Each has its row (`row_of`), which
/// says what it is and needs.
enum class kernel { chains, portable, pairs, avx, fma, avx512 };

/// Every kernel, in the order of the enumerators and of the kernels' rows: the plainest first.
inline constexpr kernel all_kernels[] = {kernel::chains, kernel::portable, kernel::pairs,
                                         kernel::avx,    kernel::fma,      kernel::avx512};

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
const char* name(kernel k);

/// Whether the processor this runs on can use `k`.
bool available(kernel k);

/// The first processor feature of `k`'s row that this processor (or its system) does not give,
/// or nullptr where `k` is available.
const char* missing_feature(kernel k);

/// The fastest kernel the processor this runs on can use on wide layers: the last available one
/// among the rows marked for wide layers.
kernel fastest_available();

/// The kernel `compute` takes for `count` neurons of `inputs` inputs on this processor, by
/// measured latency (the thresholds are named constants in layer_sums.cpp): one chain per neuron
/// for the narrowest layers (`chains_below_inputs`), two neurons per register for the rest up to
/// `widest_two_lane_layer` neurons, the AVX kernel up to `widest_four_lane_layer`, and
/// `fastest_available()` above (and wherever a kernel named here is missing). Always an
/// available one.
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
