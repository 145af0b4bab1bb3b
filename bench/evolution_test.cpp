// The neuroevolution workload's two contenders evaluate the same weights: a genome put into FANN
// lands on the connections it means, and FANN's outputs for it are the component's but for
// FANN's own rounding.
#include "evolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "hashnet/network.h"

namespace {

namespace evo = bench::evolution;

struct fann_owner {
  fann* ann;
  explicit fann_owner(const bench::topology& t) : ann(evo::fann_for(t)) {}
  fann_owner(const fann_owner&) = delete;
  fann_owner& operator=(const fann_owner&) = delete;
  ~fann_owner() { fann_destroy(ann); }
};

struct order_case {
  bench::topology t;
  // FANN's connections (from neuron, to neuron, weight) for the genome 1, 2, 3, ...: FANN numbers
  // the neurons of all layers in one sequence, each layer's bias neuron after its own neurons,
  // and takes +1 from the bias neuron where the component's bias term is the weight times -1.
  std::vector<fann_connection> expected;
};

const order_case kOrderCases[] = {
    // Inputs 0 1, bias 2; hidden 3 4, bias 5; hidden 6 7, bias 8; output 9.
    {{2, 1, 2, 2},
     {{0, 3, 1},
      {1, 3, 2},
      {2, 3, -3},
      {0, 4, 4},
      {1, 4, 5},
      {2, 4, -6},
      {3, 6, 7},
      {4, 6, 8},
      {5, 6, -9},
      {3, 7, 10},
      {4, 7, 11},
      {5, 7, -12},
      {6, 9, 13},
      {7, 9, 14},
      {8, 9, -15}}},
    // Inputs 0 1 2, bias 3; hidden 4 5, bias 6; outputs 7 8.
    {{3, 2, 1, 2},
     {{0, 4, 1},
      {1, 4, 2},
      {2, 4, 3},
      {3, 4, -4},
      {0, 5, 5},
      {1, 5, 6},
      {2, 5, 7},
      {3, 5, -8},
      {4, 7, 9},
      {5, 7, 10},
      {6, 7, -11},
      {4, 8, 12},
      {5, 8, 13},
      {6, 8, -14}}},
};

TEST(evolution, a_genome_lands_on_the_connections_it_means) {
  for (const order_case& c : kOrderCases) {
    SCOPED_TRACE(testing::Message() << "topology (" << c.t.inputs << "," << c.t.outputs << ","
                                    << c.t.hidden << "," << c.t.width << ")");
    fann_owner f(c.t);
    evo::genome g(c.expected.size());
    for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<float>(i + 1);
    ASSERT_EQ(hashnet::network(c.t.inputs, c.t.outputs, c.t.hidden, c.t.width).count_weights(),
              static_cast<std::int32_t>(g.size()));
    evo::set_fann_weights(f.ann, evo::fann_order_for(f.ann), g);
    std::vector<fann_connection> got(fann_get_total_connections(f.ann));
    ASSERT_EQ(got.size(), c.expected.size());
    fann_get_connection_array(f.ann, got.data());
    std::map<std::pair<unsigned, unsigned>, float> weight_of;
    for (const fann_connection& k : got) weight_of[{k.from_neuron, k.to_neuron}] = k.weight;
    for (const fann_connection& e : c.expected) {
      const auto it = weight_of.find({e.from_neuron, e.to_neuron});
      ASSERT_NE(it, weight_of.end()) << e.from_neuron << " -> " << e.to_neuron;
      EXPECT_EQ(it->second, e.weight) << e.from_neuron << " -> " << e.to_neuron;
    }
  }
}

// For genomes of the workload's shapes, from the first and the last generation of its search,
// FANN's outputs on every sample against feed_forward's. FANN sums in float in its own order,
// with its own sigmoid, so that its outputs are off by a few units in the last place of a float
// near 1; a weight on the wrong connection, a bias of the wrong sign or a sigmoid of the wrong
// steepness moves an output by orders of magnitude more.
TEST(evolution, fann_gives_the_components_outputs_but_for_its_rounding) {
  constexpr float tolerance = 4e-7f;
  const evo::settings settings;
  for (const bench::topology& t : {bench::topology{5, 3, 2, 7}, bench::topology{4, 2, 2, 16}}) {
    SCOPED_TRACE(testing::Message() << "topology (" << t.inputs << "," << t.outputs << ","
                                    << t.hidden << "," << t.width << ")");
    std::vector<evo::sample> samples = evo::samples_for(t, 64);
    const auto search = evo::search(t, samples, 3, settings, 1);
    hashnet::network n(t.inputs, t.outputs, t.hidden, t.width);
    fann_owner f(t);
    const evo::fann_order order = evo::fann_order_for(f.ann);
    for (const auto* generation : {&search.front(), &search.back()}) {
      for (std::size_t i : {std::size_t{0}, std::size_t{1}, generation->size() - 1}) {
        const evo::genome& g = (*generation)[i];
        n.import_weights(g);
        evo::set_fann_weights(f.ann, order, g);
        for (evo::sample& s : samples) {
          const std::vector<float> ours = n.feed_forward(s.inputs);
          const fann_type* theirs = fann_run(f.ann, s.inputs.data());
          ASSERT_EQ(ours.size(), static_cast<std::size_t>(t.outputs));
          for (std::size_t j = 0; j < ours.size(); ++j) {
            EXPECT_NEAR(theirs[j], ours[j], tolerance) << "genome " << i << ", output " << j;
          }
        }
        const double error = evo::fitness(n, g, samples);
        EXPECT_NEAR(evo::fann_fitness(f.ann, order, g, samples), error, 1e-5 * error);
      }
    }
  }
}

// The search is the same sequence on every run (so that both contenders evaluate the same
// genomes), and it breeds: the second generation is not the first.
TEST(evolution, the_search_repeats_itself_and_moves) {
  const bench::topology t{5, 3, 2, 7};
  const std::vector<evo::sample> samples = evo::samples_for(t, 64);
  const evo::settings settings;
  const auto a = evo::search(t, samples, 3, settings, 7);
  const auto b = evo::search(t, samples, 3, settings, 7);
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(a.front().size(), settings.population);
  EXPECT_EQ(a, b);
  EXPECT_NE(a[0], a[1]);
  EXPECT_NE(a[1], a[2]);
}

}  // namespace
