// Neurons and layers of the feed-forward network, with their pseudo-random initial weights.
#pragma once

#include <cstdint>
#include <vector>

namespace net {

/// An ordered list of single-precision values: a neuron's weights, the input or output list of an
/// evaluation, or the flat list of all weights of a network.
using weight_list = std::vector<float>;

/// The next value of the C library's generator `rand`, brought to the range 0 ... 32767.
std::int32_t next_generator_value();

/// The weight made of two generator values: (a - b) / 32767, rounded once to single precision.
float weight_from_values(std::int32_t a, std::int32_t b);

/// Draws one initial weight from two consecutive generator values, the first minus the second.
float draw_weight();

/// One unit of the network: a weight for each input and one more for the bias.
struct neuron {
  /// Number of weights: the inputs the neuron was built for, plus one for the bias.
  std::int32_t input_count;
  /// Weight k belongs to input k; the last, index input_count - 1, is the bias weight.
  weight_list weights;

  /// Builds a neuron for `inputs` inputs (bias not counted), drawing weight 0 first and the bias
  /// weight last, two generator values each. For fewer than -1 inputs `input_count` is stored
  /// negative and no weight is drawn. `inputs` = INT32_MAX, whose weight count no 32-bit count
  /// can hold, ends the process as memory exhaustion does.
  explicit neuron(std::int32_t inputs);
};

/// A row of neurons that all read the same inputs.
struct layer {
  /// The neurons, in the order they were built (and their weights drawn).
  std::vector<neuron> neurons;
  /// Number of neurons the layer was built with, stored as given even when negative.
  std::int32_t neuron_count;
  /// Number of inputs each neuron was built for, bias not counted.
  std::int32_t inputs_per_neuron;

  /// Builds `count` neurons (none for 0 or less) for `inputs` inputs each, neuron 0 first.
  layer(std::int32_t count, std::int32_t inputs);
};

}  // namespace net
