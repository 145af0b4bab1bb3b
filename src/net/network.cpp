#include "net/network.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <utility>

#include "out_of_memory.h"

namespace net {

namespace {

// The input value that each neuron's bias weight multiplies, and the response of the activation.
constexpr float bias_input = -1.0f;
constexpr float activation_response = 1.0f;

// `wanted` as a size, but at most `available`: a count of 0 or less gives nothing.
std::size_t clamp_to_size(long long wanted, std::size_t available) {
  if (wanted <= 0) return 0;
  return static_cast<unsigned long long>(wanted) < available ? static_cast<std::size_t>(wanted)
                                                             : available;
}

// What the weight list and evaluation walk: layer indices 0 ... hidden_layer_count, each layer's
// neurons up to its neuron_count and each neuron's weights up to its input_count, but never past
// the end of a sequence.
std::size_t walked_layers(const network& n) {
  return clamp_to_size(static_cast<long long>(n.hidden_layer_count) + 1, n.layers.size());
}
std::size_t walked_neurons(const layer& l) {
  return clamp_to_size(l.neuron_count, l.neurons.size());
}
std::size_t walked_weights(const neuron& n) {
  return clamp_to_size(n.input_count, n.weights.size());
}

// Calls visit(first, count) for each neuron's run of weights, in weight-list order. The one
// traversal behind count_weights, export_weights and import_weights.
template <typename Network, typename Visit>
void for_each_weight_run(Network& net, Visit visit) {
  for (std::size_t i = 0; i < walked_layers(net); ++i) {
    auto& l = net.layers[i];
    for (std::size_t j = 0; j < walked_neurons(l); ++j) {
      auto& n = l.neurons[j];
      visit(n.weights.data(), walked_weights(n));
    }
  }
}

unsigned long long total_weights(const network& net) {
  unsigned long long total = 0;
  for_each_weight_run(net, [&](const float*, std::size_t count) { total += count; });
  return total;
}

// Weights of a planned layer of `count` neurons with `inputs` inputs each, as its constructor
// would build them.
unsigned long long planned_weights(std::int32_t count, std::int32_t inputs) {
  const long long per_neuron = static_cast<long long>(inputs) + 1;
  if (count <= 0 || per_neuron <= 0) return 0;
  return static_cast<unsigned long long>(count) * static_cast<unsigned long long>(per_neuron);
}

// The weighted sum of one neuron over `inputs`: terms in ascending weight index, the bias term
// last, each formed in double and rounded to float before the next is added.
float weighted_sum(const neuron& n, const weight_list& inputs) {
  float sum = 0.0f;
  const long long input_terms = static_cast<long long>(n.input_count) - 1;
  const std::size_t terms = clamp_to_size(input_terms, std::min(n.weights.size(), inputs.size()));
  for (std::size_t k = 0; k < terms; ++k) {
    sum = static_cast<float>(static_cast<double>(n.weights[k]) * static_cast<double>(inputs[k]) +
                             static_cast<double>(sum));
  }
  if (input_terms >= 0 && static_cast<unsigned long long>(input_terms) < n.weights.size()) {
    const float bias = n.weights[static_cast<std::size_t>(input_terms)];
    sum = static_cast<float>(static_cast<double>(bias) * static_cast<double>(bias_input) +
                             static_cast<double>(sum));
  }
  return sum;
}

}  // namespace

network::network() : network(2, 2, 2, 3) {}

network::network(std::int32_t inputs, std::int32_t outputs, std::int32_t hidden_layers,
                 std::int32_t neurons_per_hidden)
    : input_count(inputs),
      output_count(outputs),
      hidden_layer_count(hidden_layers),
      neurons_per_hidden_layer(neurons_per_hidden) {
  build_layers();
}

void network::build_layers() {
  if (hidden_layer_count < 0) return;
  const std::int32_t hidden = hidden_layer_count;
  const std::int32_t width = neurons_per_hidden_layer;

  // Without hidden layers the output layer reads the inputs itself.
  const std::int32_t output_inputs = hidden == 0 ? input_count : width;
  unsigned long long weights = planned_weights(output_count, output_inputs);
  if (hidden > 0) {
    weights += planned_weights(width, input_count);
    const unsigned long long per_inner = planned_weights(width, width);
    const unsigned long long inner = static_cast<unsigned long long>(hidden - 1);
    if (per_inner != 0 && inner > (static_cast<unsigned long long>(INT32_MAX) + 1) / per_inner) {
      out_of_memory();
    }
    weights += per_inner * inner;
  }
  // The flat weight list is counted in 32 bits; a network it could not count is refused.
  if (weights > static_cast<unsigned long long>(INT32_MAX)) out_of_memory();

  reserve_or_exit(layers, static_cast<unsigned long long>(hidden) + 1);
  if (hidden > 0) {
    layers.emplace_back(width, input_count);
    for (std::int32_t i = 1; i < hidden; ++i) layers.emplace_back(width, width);
  }
  layers.emplace_back(output_count, output_inputs);
}

std::int32_t network::count_weights() const {
  const unsigned long long total = total_weights(*this);
  // Only a caller who lengthened the sequences can pass the limit that construction keeps.
  return total > static_cast<unsigned long long>(INT32_MAX) ? INT32_MAX
                                                            : static_cast<std::int32_t>(total);
}

weight_list network::export_weights() const {
  weight_list out;
  reserve_or_exit(out, total_weights(*this));
  for_each_weight_run(*this, [&](const float* first, std::size_t count) {
    out.insert(out.end(), first, first + count);
  });
  return out;
}

void network::import_weights(weight_list weights) {
  if (weights.size() < total_weights(*this)) return;
  const float* next = weights.data();
  for_each_weight_run(*this, [&](float* first, std::size_t count) {
    std::copy(next, next + count, first);
    next += count;
  });
}

weight_list network::feed_forward(weight_list inputs) const {
  if (input_count < 0 || inputs.size() != static_cast<std::size_t>(input_count)) return {};
  weight_list outputs;
  for (std::size_t i = 0; i < walked_layers(*this); ++i) {
    // The outputs of each layer are the inputs of the next.
    if (i > 0) inputs = std::move(outputs);
    outputs = weight_list();
    const layer& l = layers[i];
    for (std::size_t j = 0; j < walked_neurons(l); ++j) {
      outputs.push_back(logistic(weighted_sum(l.neurons[j], inputs), activation_response));
    }
  }
  return outputs;
}

float network::logistic(float activation, float response) {
  const double q = -static_cast<double>(activation) / static_cast<double>(response);
  return static_cast<float>(1.0 / (1.0 + std::exp(q)));
}

}  // namespace net
