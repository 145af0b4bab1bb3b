// The weighted sums of a layer's neurons, computed several neurons at a time.
#pragma once

#include <cstddef>

#include "net/neuron.h"

namespace net::layer_sums {

/// For each of the first `count` neurons of `l`, its weighted sum over the layer inputs `x`
/// (`available` of them, already widened to double), written to `sums[j]`: bit for bit what a
/// neuron-at-a-time evaluation gives. Independent neurons advance together so that their
/// rounding chains overlap; each neuron still adds its own terms in order.
void compute(const layer& l, std::size_t count, const double* x, std::size_t available,
             float* sums);

}  // namespace net::layer_sums
