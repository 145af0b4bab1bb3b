// The evaluation behind network::feed_forward. Internal to the component.
#pragma once

#include "hashnet/network.h"
#include "net/fast_logistic.h"

namespace hashnet::evaluation {

/// The outputs of `net` for `inputs`, which hold input_count entries: `feed_forward`'s result.
/// The processor and its rounding mode are asked once, at the start; every layer's way (kernel,
/// activation variants, buffers) follows from that and from the counts read during the call.
/// Nothing is kept between calls.
weight_list run(const network& net, const weight_list& inputs);

/// The builds of the evaluation, which differ in how a layer's sums are activated where they go
/// one at a time, and in whether the vector blocks of fast_logistic take part.
enum class body {
  without_fma,  // the portable variant (x86) or the literal formula (elsewhere), beside the blocks
  with_fma,     // the one-sum variant with fused multiply-adds, inline, beside the blocks
  literal,      // the literal formula for every sum, no blocks: x86 rounding other than to nearest
};

/// The body `run` takes where the activation variants are `variants` (share_basis_for of the
/// processor's features) and where arithmetic rounds to nearest or not: the FMA body wherever the
/// one-sum FMA variant is there, the literal one under any other rounding mode on x86 (the
/// variants' guard keeps its results clear of the boundaries of rounding to nearest only), the
/// one without FMA otherwise and wherever the x86 variants are not built.
body body_for(fast_logistic::share_basis variants, bool rounds_to_nearest);

/// `run` as it goes on a processor without fused multiply-adds, on any processor: the one-sum
/// activation of the portable variant (x86) or the literal formula, or under a rounding mode
/// other than to nearest the literal body, as `run` takes it. For the tests.
weight_list run_without_fma(const network& net, const weight_list& inputs);

}  // namespace hashnet::evaluation
