// Neurons and layers of the feed-forward network, with their pseudo-random initial weights.
#pragma once

#include <cstdint>
#include <vector>

#include "hashnet/export.h"

namespace hashnet {

/// An ordered list of single-precision values: a neuron's weights, the input or output list of an
/// evaluation, or the flat list of all weights of a network.
using weight_list = std::vector<float>;

/// One unit of the network: a weight for each input and one more for the bias.
///
/// Construction draws every weight from the C library's `rand`, which the component never seeds:
/// seed it yourself (`std::srand`) before building for repeatable weights. A weight is the float
/// nearest (a - b) / 32767 for two consecutive values a and b, each brought to 0 ... 32767 (its
/// top 15 bits where `RAND_MAX` is larger), so it lies in -1 ... 1; the same seed and topology
/// give the same weights on the same C library. On Windows the C runtime keeps the generator's
/// state per thread, so a seed set in one thread does not reach another; on glibc the state is
/// one for the whole process.
struct HASHNET_API neuron {
  /// Number of weights: the inputs the neuron was built for, plus one for the bias.
  std::int32_t input_count;
  /// Weight k belongs to input k; the last, index input_count - 1, is the bias weight.
  weight_list weights;

  /// Builds a neuron for `inputs` inputs (bias not counted), drawing weight 0 first and the bias
  /// weight last, two generator values each. For fewer than -1 inputs `input_count` is stored
  /// negative and no weight is drawn. `inputs` = INT32_MAX, whose weight count no 32-bit count
  /// can hold, ends the process as memory exhaustion does.
  explicit neuron(std::int32_t inputs);

  /// Copies count and weights; memory exhaustion ends the process ("out of memory", status 1).
  /// A moved-from neuron keeps its count and holds no weights.
  neuron(const neuron& other);
  neuron& operator=(const neuron& other);
  neuron(neuron&&) noexcept = default;
  neuron& operator=(neuron&&) noexcept = default;
  ~neuron() = default;
};

/// A row of neurons that all read the same inputs.
struct HASHNET_API layer {
  /// The neurons, in the order they were built (and their weights drawn).
  std::vector<neuron> neurons;
  /// Number of neurons the layer was built with, stored as given even when negative.
  std::int32_t neuron_count;
  /// Number of inputs each neuron was built for, bias not counted.
  std::int32_t inputs_per_neuron;

  /// Builds `count` neurons (none for 0 or less) for `inputs` inputs each, neuron 0 first.
  layer(std::int32_t count, std::int32_t inputs);

  /// Copies both counts and every neuron; memory exhaustion ends the process. A moved-from layer
  /// keeps its counts and holds no neurons.
  layer(const layer& other);
  layer& operator=(const layer& other);
  layer(layer&&) noexcept = default;
  layer& operator=(layer&&) noexcept = default;
  ~layer() = default;
};

}  // namespace hashnet
