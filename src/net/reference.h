// The plain evaluation of a network, kept as the reference that the fast one is tested and
// measured against.
#pragma once

#include "net/network.h"

namespace net {

/// The same result as network::feed_forward, bit for bit, by the most literal route: one neuron
/// at a time, one term at a time, fresh lists for every layer.
weight_list reference_feed_forward(const network& n, weight_list inputs);

}  // namespace net
