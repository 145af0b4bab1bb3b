// The plain evaluation of a network, kept as the reference that the fast one is tested and
// measured against.
#pragma once

#include "hashnet/network.h"

namespace hashnet {

/// One neuron's weighted sum over `inputs`: its terms one at a time in ascending weight index,
/// the bias term last, each rounded to float before the next is added.
float reference_weighted_sum(const neuron& n, const weight_list& inputs);

/// The same result as network::feed_forward, bit for bit, by the most literal route: one neuron
/// at a time, one term at a time, fresh lists for every layer.
weight_list reference_feed_forward(const network& n, weight_list inputs);

}  // namespace hashnet
