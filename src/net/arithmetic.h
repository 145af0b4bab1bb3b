// The rounding rule of the sums and the fixed operands around it: how one term is added, what a
// bias weight multiplies, the response the activation is called with, and the bits of its NaN.
// Shared by the evaluation, its kernels and the reference evaluation, so that all of them round
// alike by construction. Internal to the component.
#pragma once

#include <cstdint>

namespace hashnet::arithmetic {

/// The input value that each neuron's bias weight multiplies.
inline constexpr float bias_input = -1.0f;
/// The response passed to `logistic` by the evaluation.
inline constexpr float activation_response = 1.0f;
/// The bits of every NaN that `logistic`, and so the evaluation, gives: the positive quiet NaN
/// with an empty payload.
inline constexpr std::uint32_t result_nan_bits = 0x7fc00000u;

/// One step of a weighted sum: weight times input plus the sum so far, formed in double (the
/// product of two floats is exact there) and rounded to float.
inline float add_term(float sum, float weight, double input) {
  return static_cast<float>(static_cast<double>(weight) * input + static_cast<double>(sum));
}

}  // namespace hashnet::arithmetic
