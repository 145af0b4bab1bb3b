#include "hashnet/network.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/arithmetic.h"
#include "net/c_library_exp.h"
#include "net/evaluation.h"
#include "net/out_of_memory.h"
#include "net/walk.h"

namespace hashnet {

namespace {

// Calls visit(first, count) for each neuron's run of weights, in weight-list order. The one
// traversal behind count_weights, export_weights and import_weights.
template <typename Network, typename Visit>
void for_each_weight_run(Network& net, Visit visit) {
  for (std::size_t i = 0; i < walk::layers(net); ++i) {
    auto& l = net.layers[i];
    for (std::size_t j = 0; j < walk::neurons(l); ++j) {
      auto& n = l.neurons[j];
      visit(n.weights.data(), walk::weights(n));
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

}  // namespace

network::network() : network(2, 2, 2, 3) {}

network::network(std::int32_t inputs, std::int32_t outputs, std::int32_t hidden_layers,
                 std::int32_t neurons_per_hidden)
    : input_count(inputs),
      output_count(outputs),
      hidden_layer_count(hidden_layers),
      neurons_per_hidden_layer(neurons_per_hidden) {
  exit_on_exhaustion([&] { build_layers(); });
}

network::network(const network& other)
    : input_count(other.input_count),
      output_count(other.output_count),
      hidden_layer_count(other.hidden_layer_count),
      neurons_per_hidden_layer(other.neurons_per_hidden_layer),
      layers(exit_on_exhaustion([&] { return other.layers; })) {}

network& network::operator=(const network& other) {
  exit_on_exhaustion([&] { layers = other.layers; });
  input_count = other.input_count;
  output_count = other.output_count;
  hidden_layer_count = other.hidden_layer_count;
  neurons_per_hidden_layer = other.neurons_per_hidden_layer;
  return *this;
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
  return exit_on_exhaustion([&] {
    weight_list out;
    reserve_or_exit(out, total_weights(*this));
    for_each_weight_run(*this, [&](const float* first, std::size_t count) {
      out.insert(out.end(), first, first + count);
    });
    return out;
  });
}

void network::import_weights(const weight_list& weights) {
  if (weights.size() < total_weights(*this)) return;
  // If `weights` is a neuron's own sequence, the run written into it is its entries from 0 on,
  // taken from positions at or after them, and later runs read positions after that run:
  // nothing is overwritten before it is read. memmove keeps the one overlapping run defined.
  const float* next = weights.data();
  for_each_weight_run(*this, [&](float* first, std::size_t count) {
    if (count != 0) std::memmove(first, next, count * sizeof(float));
    next += count;
  });
}

weight_list network::feed_forward(const weight_list& inputs) const {
  if (input_count < 0 || inputs.size() != static_cast<std::size_t>(input_count)) return {};
  return exit_on_exhaustion([&] { return evaluation::run(*this, inputs); });
}

float network::logistic(float activation, float response) {
  const double q = -static_cast<double>(activation) / static_cast<double>(response);
  const float y = static_cast<float>(1.0 / (1.0 + c_library_exp(q)));
  // Which NaN the division leaves depends on the operands' NaN and on the processor (x86 makes
  // new ones negative, aarch64 positive): every NaN becomes the one the interface promises. The
  // test is on the bits, which no compiler setting about NaN can take away. Every path of the
  // evaluation sends its NaN sums here, so this is the only place a NaN result is formed.
  std::uint32_t b;
  std::memcpy(&b, &y, sizeof b);
  if ((b & 0x7fffffffu) <= 0x7f800000u) return y;
  const std::uint32_t quiet = arithmetic::result_nan_bits;
  float nan;
  std::memcpy(&nan, &quiet, sizeof nan);
  return nan;
}

}  // namespace hashnet
