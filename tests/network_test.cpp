#include "net/network.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "test_support.h"

namespace {

using test::bits;

struct layer_shape {
  std::int32_t neuron_count;
  std::int32_t inputs_per_neuron;
  std::size_t neurons;  // in the sequence
  bool operator==(const layer_shape& o) const {
    return neuron_count == o.neuron_count && inputs_per_neuron == o.inputs_per_neuron &&
           neurons == o.neurons;
  }
};

std::vector<layer_shape> shape_of(const net::network& n) {
  std::vector<layer_shape> shape;
  for (const net::layer& l : n.layers) {
    shape.push_back({l.neuron_count, l.inputs_per_neuron, l.neurons.size()});
    for (const net::neuron& u : l.neurons) {
      EXPECT_EQ(u.input_count, l.inputs_per_neuron + 1);
      EXPECT_EQ(u.weights.size(), u.input_count > 0 ? static_cast<std::size_t>(u.input_count) : 0);
    }
  }
  return shape;
}

// All weights, neuron by neuron and layer by layer, read straight from the fields.
std::vector<float> concatenated_weights(const net::network& n) {
  std::vector<float> all;
  for (const net::layer& l : n.layers) {
    for (const net::neuron& u : l.neurons)
      all.insert(all.end(), u.weights.begin(), u.weights.end());
  }
  return all;
}

std::vector<float> positions(std::size_t count) {
  std::vector<float> list(count);
  std::iota(list.begin(), list.end(), 0.0f);
  return list;
}

struct Topology {
  std::int32_t inputs, outputs, hidden, width;
  std::vector<layer_shape> layers;
  std::int32_t weights;
};

const Topology kTopologies[] = {
    {2, 2, 2, 3, {{3, 2, 3}, {3, 3, 3}, {2, 3, 2}}, 29},  // the default
    {4, 1, 1, 5, {{5, 4, 5}, {1, 5, 1}}, 31},
    {2, 2, 3, 3, {{3, 2, 3}, {3, 3, 3}, {3, 3, 3}, {2, 3, 2}}, 41},
    {2, 2, 2, 0, {{0, 2, 0}, {0, 0, 0}, {2, 0, 2}}, 2},  // output neurons hold only a bias
    {0, 1, 1, 2, {{2, 0, 2}, {1, 2, 1}}, 5},
    {2, 0, 2, 3, {{3, 2, 3}, {3, 3, 3}, {0, 3, 0}}, 21},
    {3, 2, 0, 9, {{2, 3, 2}}, 8},  // no hidden layer: the output layer reads the inputs
    {3, 2, -1, 4, {}, 0},          // negative: no layer at all
    {2, 2, 1, -3, {{-3, 2, 0}, {2, -3, 2}}, 0},
};

TEST(Network, DefaultTopology) {
  std::srand(11);
  const net::network d;
  std::srand(11);
  const net::network given(2, 2, 2, 3);
  EXPECT_EQ(d.input_count, 2);
  EXPECT_EQ(d.output_count, 2);
  EXPECT_EQ(d.hidden_layer_count, 2);
  EXPECT_EQ(d.neurons_per_hidden_layer, 3);
  EXPECT_EQ(bits(d.export_weights()), bits(given.export_weights()));
  EXPECT_EQ(d.count_weights(), 29);
}

TEST(Network, TopologiesBuildTheirLayersAndDrawEveryWeightInListOrder) {
  for (const Topology& t : kTopologies) {
    SCOPED_TRACE(::testing::Message()
                 << t.inputs << "," << t.outputs << "," << t.hidden << "," << t.width);
    const auto values = test::generator_values(31, 2 * 41 + 8);
    const net::network n(t.inputs, t.outputs, t.hidden, t.width);
    EXPECT_EQ(n.input_count, t.inputs);
    EXPECT_EQ(n.output_count, t.outputs);
    EXPECT_EQ(n.hidden_layer_count, t.hidden);
    EXPECT_EQ(n.neurons_per_hidden_layer, t.width);
    EXPECT_TRUE(shape_of(n) == t.layers);
    EXPECT_EQ(n.count_weights(), t.weights);

    const auto w = static_cast<std::size_t>(t.weights);
    EXPECT_EQ(bits(n.export_weights()), bits(test::weights_from(values, w)));
    EXPECT_EQ(bits(concatenated_weights(n)), bits(test::weights_from(values, w)));
    EXPECT_EQ(test::next_values(4), test::slice(values, 2 * w, 4));  // two values per weight
  }
}

TEST(WeightList, PositionsFollowLayersNeuronsAndWeights) {
  net::network n;
  n.import_weights(positions(29));
  const std::vector<std::vector<std::vector<float>>> expected = {
      {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}},  // 2, 5 and 8 are bias weights
      {{9, 10, 11, 12}, {13, 14, 15, 16}, {17, 18, 19, 20}},
      {{21, 22, 23, 24}, {25, 26, 27, 28}},  // 28: bias of the second output neuron
  };
  ASSERT_EQ(n.layers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(n.layers[i].neurons.size(), expected[i].size());
    for (std::size_t j = 0; j < expected[i].size(); ++j) {
      EXPECT_EQ(bits(n.layers[i].neurons[j].weights), bits(expected[i][j])) << i << "/" << j;
    }
  }
}

TEST(WeightList, ImportTakesTheFirstCountEntriesAndIgnoresTheRest) {
  for (const Topology& t : kTopologies) {
    net::network n(t.inputs, t.outputs, t.hidden, t.width);
    const std::int32_t count = n.count_weights();
    const auto exported = n.export_weights();
    n.import_weights(exported);
    EXPECT_EQ(bits(n.export_weights()), bits(exported));

    std::vector<float> longer = positions(static_cast<std::size_t>(count) + 1);
    n.import_weights(longer);
    longer.pop_back();
    EXPECT_EQ(bits(n.export_weights()), bits(longer));
    EXPECT_EQ(n.count_weights(), count);
  }
}

TEST(WeightList, ShortListIsRefusedWhole) {
  net::network n;
  const auto before = n.export_weights();
  n.import_weights(positions(28));
  EXPECT_EQ(bits(n.export_weights()), bits(before));
  n.import_weights({});
  EXPECT_EQ(bits(n.export_weights()), bits(before));
}

TEST(WeightList, ListsShareNothingWithTheNetwork) {
  net::network n;
  auto exported = n.export_weights();
  const auto before = exported;
  exported[0] = 99.0f;
  EXPECT_EQ(bits(n.export_weights()), bits(before));

  auto mine = positions(29);
  n.import_weights(mine);
  mine[3] = -99.0f;
  EXPECT_EQ(bits(n.export_weights()), bits(positions(29)));

  const net::network copy = n;
  n.import_weights(before);
  EXPECT_EQ(bits(copy.export_weights()), bits(positions(29)));
}

// The list may be one of the network's own weight sequences, lengthened by the caller: the
// result is what importing a copy of it gives.
TEST(WeightList, ImportFromTheNetworksOwnWeightsActsOnACopy) {
  for (std::size_t own = 0; own < 3; ++own) {
    net::network n(1, 3, 0, 0);  // one layer of three neurons with two weights each
    std::vector<float>& list = n.layers[0].neurons[own].weights;
    list = positions(7);
    net::network expected = n;
    expected.import_weights(std::vector<float>(list));
    n.import_weights(list);
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(bits(n.layers[0].neurons[j].weights), bits(expected.layers[0].neurons[j].weights))
          << "list of neuron " << own << ", neuron " << j;
    }
  }
}

// A caller may change the public fields; every walk stays inside the sequences that exist.
TEST(WeightList, WalksOnlyWhatExistsWhenTheCountsNoLongerMatch) {
  struct Case {
    const char* change;
    void (*apply)(net::network&);
    std::int32_t count;  // weights visited afterwards
  };
  const Case cases[] = {
      {"more hidden layers", [](net::network& n) { n.hidden_layer_count = 50; }, 29},
      {"fewer hidden layers", [](net::network& n) { n.hidden_layer_count = 1; }, 21},
      {"more neurons", [](net::network& n) { n.layers[1].neuron_count = 9; }, 29},
      {"fewer neurons", [](net::network& n) { n.layers[2].neuron_count = 1; }, 25},
      {"more weights", [](net::network& n) { n.layers[0].neurons[1].input_count = 70; }, 29},
      {"fewer weights", [](net::network& n) { n.layers[0].neurons[1].input_count = 1; }, 27},
      {"negative count", [](net::network& n) { n.layers[0].neurons[0].input_count = -3; }, 26},
      {"shorter weights", [](net::network& n) { n.layers[2].neurons[0].weights.resize(1); }, 26},
      {"no neurons", [](net::network& n) { n.layers[1].neurons.clear(); }, 17},
      {"no layers", [](net::network& n) { n.layers.clear(); }, 0},
  };
  for (const Case& c : cases) {
    net::network n;
    c.apply(n);
    EXPECT_EQ(n.count_weights(), c.count) << c.change;
    EXPECT_EQ(n.export_weights().size(), static_cast<std::size_t>(c.count)) << c.change;
    n.import_weights(positions(static_cast<std::size_t>(c.count)));
    EXPECT_EQ(bits(n.export_weights()), bits(positions(static_cast<std::size_t>(c.count))))
        << c.change;
  }
}

}  // namespace
