// What every walk over a network visits (layers, neurons, the terms of a neuron's sum): shared
// by the weight list, the evaluation and its plain reference, so that all of them agree by
// construction. The rounding of one term is arithmetic.h's. Internal to the component.
#pragma once

#include <algorithm>
#include <cstddef>

#include "hashnet/network.h"

namespace hashnet::walk {

/// `wanted` as a size, but at most `available`: a count of 0 or less gives nothing.
inline std::size_t clamp_to_size(long long wanted, std::size_t available) {
  if (wanted <= 0) return 0;
  return static_cast<unsigned long long>(wanted) < available ? static_cast<std::size_t>(wanted)
                                                             : available;
}

/// Layer indices 0 ... hidden_layer_count, as far as the layers exist.
inline std::size_t layers(const network& n) {
  return clamp_to_size(static_cast<long long>(n.hidden_layer_count) + 1, n.layers.size());
}
/// A layer's neurons up to its neuron_count, as far as they exist.
inline std::size_t neurons(const layer& l) {
  return clamp_to_size(l.neuron_count, l.neurons.size());
}
/// A neuron's weights up to its input_count, as far as they exist.
inline std::size_t weights(const neuron& n) {
  return clamp_to_size(n.input_count, n.weights.size());
}

/// The terms of one neuron's weighted sum over `available` layer inputs: input term k pairs
/// weight k with input k, for k < input_count - 1 where both exist; the bias term uses weight
/// input_count - 1 where it exists.
struct terms {
  std::size_t inputs;
  bool has_bias;
  std::size_t bias_index;
};

inline terms terms_of(const neuron& n, std::size_t available) {
  const long long input_terms = static_cast<long long>(n.input_count) - 1;
  const bool has_bias =
      input_terms >= 0 && static_cast<unsigned long long>(input_terms) < n.weights.size();
  return {clamp_to_size(input_terms, std::min(n.weights.size(), available)), has_bias,
          has_bias ? static_cast<std::size_t>(input_terms) : 0};
}

}  // namespace hashnet::walk
