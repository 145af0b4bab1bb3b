// The neuroevolution workload of the benchmark: genomes (flat weight lists in the order of
// export_weights) bred by tournament selection and gaussian mutation, and a genome's fitness,
// its network's squared error over fixed samples, computed by the component and by FANN from
// the same list.
#pragma once

#include <floatfann.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "hashnet/network.h"
#include "topologies.h"

namespace bench::evolution {

using genome = std::vector<float>;

/// One input list and the outputs the search aims at for it.
struct sample {
  std::vector<float> inputs;
  std::vector<double> targets;
};

/// `count` input lists with values in [-1, 1), from a fixed generator, and for each the targets
/// of a smooth function of them with values in (0.1, 0.9): output j is 0.5 + 0.4 sin(j + 1 +
/// the sum of input i times (i + 1) / inputs).
inline std::vector<sample> samples_for(const topology& t, std::size_t count) {
  std::mt19937 draw(20240611);
  std::vector<sample> out(count);
  for (sample& s : out) {
    double phase = 0;
    for (std::int32_t i = 0; i < t.inputs; ++i) {
      const auto x = static_cast<float>(static_cast<double>(draw()) / 2147483648.0 - 1.0);
      s.inputs.push_back(x);
      phase += static_cast<double>(x) * (i + 1) / t.inputs;
    }
    for (std::int32_t j = 0; j < t.outputs; ++j)
      s.targets.push_back(0.5 + 0.4 * std::sin(j + 1 + phase));
  }
  return out;
}

/// The squared error of `outputs` against a sample's targets (infinite where the network gave
/// no list of that length).
inline double squared_error(const float* outputs, std::size_t count, const sample& s) {
  if (count != s.targets.size()) return HUGE_VAL;
  double error = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const double d = static_cast<double>(outputs[j]) - s.targets[j];
    error += d * d;
  }
  return error;
}

/// A genome's fitness by the component: its weights imported into `n` (a network of the
/// genome's topology), then one feed_forward per sample. Lower is fitter.
inline double fitness(hashnet::network& n, const genome& g, const std::vector<sample>& samples) {
  n.import_weights(g);
  double error = 0;
  for (const sample& s : samples) {
    const std::vector<float> out = n.feed_forward(s.inputs);
    error += squared_error(out.data(), out.size(), s);
  }
  return error;
}

/// FANN's network of topology `t`, fully connected, with the logistic activation: FANN's
/// sigmoid is 1 / (1 + e^(-2 s x)), so steepness s = 0.5 in every layer.
inline fann* fann_for(const topology& t) {
  std::vector<unsigned> layers = {static_cast<unsigned>(t.inputs)};
  for (std::int32_t i = 0; i < t.hidden; ++i) layers.push_back(static_cast<unsigned>(t.width));
  layers.push_back(static_cast<unsigned>(t.outputs));
  fann* ann = fann_create_standard_array(static_cast<unsigned>(layers.size()), layers.data());
  fann_set_activation_function_hidden(ann, FANN_SIGMOID);
  fann_set_activation_function_output(ann, FANN_SIGMOID);
  fann_set_activation_steepness_hidden(ann, 0.5f);
  fann_set_activation_steepness_output(ann, 0.5f);
  return ann;
}

/// Where each of FANN's connections, in FANN's order (that of fann_get_connection_array, which
/// is the order of the weights fann_run reads), finds its weight in a genome. FANN's bias neuron
/// gives +1 where the component's bias term takes the bias weight times -1, so a bias weight
/// goes to FANN negated.
struct fann_order {
  std::vector<std::uint32_t> position;
  std::vector<float> sign;  // -1 for a bias weight, +1 for the others
};

/// The order of `ann`, a network from fann_for. Each connection runs from a neuron of layer
/// L - 1 (or its bias neuron) to a neuron of layer L, FANN numbering all neurons of all layers in
/// one sequence, each layer's bias neuron after its own.
inline fann_order fann_order_for(fann* ann) {
  const unsigned layer_count = fann_get_num_layers(ann);
  std::vector<unsigned> sizes(layer_count), biases(layer_count), first(layer_count + 1, 0);
  fann_get_layer_array(ann, sizes.data());
  fann_get_bias_array(ann, biases.data());
  for (unsigned l = 0; l < layer_count; ++l) first[l + 1] = first[l] + sizes[l] + biases[l];
  // The genome: layer by layer (the component's layer L - 1 is FANN's L), neuron by neuron, each
  // neuron's weights for its inputs and then its bias weight.
  std::vector<std::uint32_t> start(layer_count, 0);
  for (unsigned l = 1; l + 1 < layer_count; ++l)
    start[l + 1] = start[l] + sizes[l] * (sizes[l - 1] + 1);
  std::vector<fann_connection> connections(fann_get_total_connections(ann));
  fann_get_connection_array(ann, connections.data());
  fann_order order;
  for (const fann_connection& c : connections) {
    unsigned to_layer = 1;
    while (c.to_neuron >= first[to_layer + 1]) ++to_layer;
    const unsigned neuron = c.to_neuron - first[to_layer];
    const unsigned from = c.from_neuron - first[to_layer - 1];
    const unsigned inputs = sizes[to_layer - 1];
    order.position.push_back(start[to_layer] + neuron * (inputs + 1) + std::min(from, inputs));
    order.sign.push_back(from == inputs ? -1.0f : 1.0f);
  }
  return order;
}

/// Puts genome `g` into `ann` in `order`: FANN's weights as one array, as fann_run reads them.
/// (FANN's fann_set_weight_array searches the network's connections for each weight it is given,
/// so that setting a whole list that way costs in the square of its length.)
inline void set_fann_weights(fann* ann, const fann_order& order, const genome& g) {
  fann_type* w = ann->weights;
  for (std::size_t k = 0; k < order.position.size(); ++k)
    w[k] = order.sign[k] * g[order.position[k]];
}

/// A genome's fitness by FANN: its weights put into `ann` in `order`, then one fann_run per
/// sample (whose inputs fann_run only reads).
inline double fann_fitness(fann* ann, const fann_order& order, const genome& g,
                           std::vector<sample>& samples) {
  set_fann_weights(ann, order, g);
  const auto outputs = static_cast<std::size_t>(fann_get_num_output(ann));
  double error = 0;
  for (sample& s : samples) error += squared_error(fann_run(ann, s.inputs.data()), outputs, s);
  return error;
}

/// The search's settings: genomes per generation, genomes in a tournament, how many of the
/// fittest go on unchanged, the chance that a weight moves and the deviation of a move.
struct settings {
  std::size_t population = 200;
  std::size_t tournament = 3;
  std::size_t elite = 2;
  double mutation_rate = 0.2;
  double mutation_step = 0.3;
};

/// The generator of a search, and its uniform and gaussian deviates.
class random {
 public:
  explicit random(std::uint32_t seed) : draw_(seed) {}
  /// In [0, 1).
  double uniform() { return static_cast<double>(draw_()) / 4294967296.0; }
  /// A standard normal deviate (Box-Muller).
  double gaussian() {
    const double u = 1.0 - uniform();  // in (0, 1], so that the logarithm is finite
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * uniform());
  }
  std::size_t below(std::size_t n) {
    return static_cast<std::size_t>(uniform() * static_cast<double>(n));
  }

 private:
  std::mt19937 draw_;
};

/// The next generation from `parents` and their fitness (lower is fitter): the `elite` fittest
/// unchanged, then each other child the winner of a tournament, mutated.
inline std::vector<genome> bred(const std::vector<genome>& parents,
                                const std::vector<double>& error, const settings& s, random& r) {
  std::vector<std::size_t> rank(parents.size());
  std::iota(rank.begin(), rank.end(), std::size_t{0});
  std::stable_sort(rank.begin(), rank.end(),
                   [&](std::size_t a, std::size_t b) { return error[a] < error[b]; });
  std::vector<genome> children;
  for (std::size_t i = 0; i < std::min(s.elite, parents.size()); ++i)
    children.push_back(parents[rank[i]]);
  while (children.size() < parents.size()) {
    std::size_t best = r.below(parents.size());
    for (std::size_t i = 1; i < s.tournament; ++i) {
      const std::size_t other = r.below(parents.size());
      if (error[other] < error[best]) best = other;
    }
    genome child = parents[best];
    for (float& w : child) {
      if (r.uniform() < s.mutation_rate) w += static_cast<float>(s.mutation_step * r.gaussian());
    }
    children.push_back(std::move(child));
  }
  return children;
}

/// The populations of `generations` successive generations of a search of topology `t` seeded
/// with `seed`: the first with weights uniform in [-1, 1), each next one bred from the one
/// before by the component's fitness, which is exact, so that the sequence is the same on every
/// run.
inline std::vector<std::vector<genome>> search(const topology& t,
                                               const std::vector<sample>& samples,
                                               std::size_t generations, const settings& s,
                                               std::uint32_t seed) {
  hashnet::network n(t.inputs, t.outputs, t.hidden, t.width);
  const auto weights = static_cast<std::size_t>(n.count_weights());
  random r(seed);
  std::vector<std::vector<genome>> out;
  std::vector<genome> population(s.population, genome(weights));
  for (genome& g : population) {
    for (float& w : g) w = static_cast<float>(2 * r.uniform() - 1);
  }
  std::vector<double> error(population.size());
  while (out.size() < generations) {
    out.push_back(population);
    if (out.size() == generations) break;
    for (std::size_t i = 0; i < population.size(); ++i)
      error[i] = fitness(n, population[i], samples);
    population = bred(population, error, s, r);
  }
  return out;
}

}  // namespace bench::evolution
