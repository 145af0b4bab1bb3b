// The evaluation behind network::feed_forward. Internal to the component.
#pragma once

#include "hashnet/network.h"

namespace hashnet::evaluation {

/// The outputs of `net` for `inputs`, which hold input_count entries: `feed_forward`'s result.
/// The processor is asked once, at the start; every layer's way (kernel, activation variants,
/// buffers) follows from that and from the counts read during the call. Nothing is kept between
/// calls.
weight_list run(const network& net, const weight_list& inputs);

/// `run` as it goes on a processor without fused multiply-adds, on any processor: the one-sum
/// activation of the portable variant (x86) or the literal formula. For the tests
/// (HASHNET_TEST_HOOKS).
weight_list run_plain(const network& net, const weight_list& inputs);

}  // namespace hashnet::evaluation
