#include "hashnet/network.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <numeric>
#include <utility>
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

std::vector<layer_shape> shape_of(const hashnet::network& n) {
  std::vector<layer_shape> shape;
  for (const hashnet::layer& l : n.layers) {
    shape.push_back({l.neuron_count, l.inputs_per_neuron, l.neurons.size()});
    for (const hashnet::neuron& u : l.neurons) {
      EXPECT_EQ(u.input_count, l.inputs_per_neuron + 1);
      EXPECT_EQ(u.weights.size(), u.input_count > 0 ? static_cast<std::size_t>(u.input_count) : 0);
    }
  }
  return shape;
}

// All weights, neuron by neuron and layer by layer, read straight from the fields.
std::vector<float> concatenated_weights(const hashnet::network& n) {
  std::vector<float> all;
  for (const hashnet::layer& l : n.layers) {
    for (const hashnet::neuron& u : l.neurons)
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
  const hashnet::network d;
  std::srand(11);
  const hashnet::network given(2, 2, 2, 3);
  EXPECT_EQ(d.input_count, 2);
  EXPECT_EQ(d.output_count, 2);
  EXPECT_EQ(d.hidden_layer_count, 2);
  EXPECT_EQ(d.neurons_per_hidden_layer, 3);
  EXPECT_EQ(bits(d.export_weights()), bits(given.export_weights()));
  EXPECT_EQ(d.count_weights(), 29);
}

// The default network's 29 weights after a few seeds, per C library, so that any change in how
// weights are drawn (the generator values taken, their order, the formula, its rounding) shows.
// Worked out apart from the component: each library's generator written out by hand (glibc's
// additive feedback generator, top 15 of its 31 bits; msvcrt's linear congruential one,
// seed * 214013 + 2531011, bits 16 ... 30), each weight the float nearest (a - b) / 32767 in
// rationals.
TEST(Network, DefaultTopologyWeightsAfterKnownSeeds) {
  struct Case {
    unsigned seed;
    std::vector<std::uint32_t> weights;
  };
#ifdef _WIN32
  const Case cases[] = {
      {1, {0xbf0ff520, 0xbf1d8d3b, 0x3dd751af, 0xbf0bb117, 0x3d9c2138, 0xbf2f515f,
           0x3e49b193, 0x3e93f928, 0xbe8bcd18, 0xbc984131, 0x3f0af716, 0x3dea51d5,
           0xbebce97a, 0xbd21e144, 0xbbb10162, 0xbefe5dfd, 0x3dca1194, 0xbf0cf71a,
           0xbc9e013c, 0x3e5f29be, 0x3e18e132, 0x3cf741ef, 0x3ecb4597, 0x3e6831d0,
           0x3f27134e, 0xbd831106, 0xbb3e017c, 0x3e6051c1, 0xbcfe81fd}},
      {2, {0xbf63e7c8, 0x3e481990, 0x3e99a933, 0xbeb90572, 0xbe6dd9dc, 0xbf30d162,
           0x3ebc3978, 0x3edfd1c0, 0xbc8a8115, 0xbf2e3f5c, 0xbf14cd2a, 0x3eb7996f,
           0xbe85850b, 0x3ddd21ba, 0x3f2d6f5b, 0xbd4de19c, 0x3f3d2b7a, 0x3cfcc1fa,
           0x3f203f40, 0x3da85151, 0x3f1b7537, 0xbe829905, 0xbf0ac716, 0x3cf801f0,
           0xbecf7d9f, 0xbeed49db, 0x3d01a103, 0x3d4a2194, 0xbe60a9c1}},
      {42, {0xbbe101c2, 0xbebe6d7d, 0x3dc84191, 0x3c3a0174, 0x3edb61b7, 0x3d99b133,
            0x3e47218e, 0xbf233346, 0x3e69a1d3, 0xbe26694d, 0xbf0b3f16, 0x3dfef1fe,
            0x3d86610d, 0x3bf501ea, 0xbc07010e, 0x3f4fb39f, 0x3eb2cd66, 0xbf35936b,
            0xbf10b721, 0xbeb1f164, 0xbd996133, 0x3eab7d57, 0xbdd6f1ae, 0xbf5441a9,
            0x3e8fbd1f, 0xbee26dc5, 0x3ed38da7, 0xbf3d2f7a, 0x3e7d99fb}},
  };
#elif defined(__GLIBC__)
  // The same on x86-64 and aarch64.
  const Case cases[] = {
      {1, {0x3ee441c9, 0xbc7b81f7, 0x3f36cf6e, 0xbeddb5bb, 0xbe8d691b, 0xbe1b1936,
           0xbe183130, 0x3d13a127, 0xbda7114e, 0xbeee45dd, 0xbe6801d0, 0xbf2abf55,
           0xbe7a21f4, 0x3cabc158, 0x3f47db90, 0xbea7054e, 0x3ea21944, 0x3de801d0,
           0xbef559eb, 0xbef529ea, 0xbe7901f2, 0xbefb8df7, 0xbd8da11b, 0xbde3f1c8,
           0xbf612dc2, 0x3ee141c3, 0xbef129e2, 0x3f0a9715, 0x3d34c16a}},
      {2, {0xbddea1bd, 0xbd05e10c, 0xbd96d12e, 0x3f222944, 0xbd6341c7, 0x3f31e564,
           0x3e4e899d, 0x3f114523, 0xbf2a6955, 0x3f113522, 0x3d24c14a, 0x3f29cf54,
           0xbefc0df8, 0x3f086311, 0x3d6de1dc, 0xbe22c146, 0x3df761ef, 0x3f38f972,
           0xbef061e1, 0xbef2ade5, 0x3c088111, 0xbf002700, 0xbf28bb51, 0x3e89f914,
           0x3e59d1b4, 0x3eb53d6a, 0xbee8ddd2, 0x3d242148, 0x3d67a1cf}},
      {42, {0xbe97d130, 0x3e894913, 0xbd33c168, 0xbe6889d1, 0x3e8db11b, 0xbecd019a,
            0x3e3a8175, 0xbf27694f, 0xbef045e1, 0xbe36e96e, 0x3f434f87, 0xbd83a107,
            0x3c988131, 0x3dcc3198, 0x3e5981b3, 0xbf0e0b1c, 0xbd53e1a8, 0x3e07510f,
            0xbf2c5359, 0x3eeec9de, 0x3f10a521, 0x3d5181a3, 0x3dc29185, 0x3eda31b4,
            0x3ec45d89, 0xbf1ce33a, 0x3c440188, 0x3dbae176, 0x3e193932}},
  };
#else
  const Case cases[] = {{0, {}}};
  GTEST_SKIP() << "no known values for this C library";
#endif
  for (const Case& c : cases) {
    std::srand(c.seed);
    const hashnet::network n;
    EXPECT_EQ(bits(n.export_weights()), c.weights) << "seed " << c.seed;
  }
}

TEST(Network, TopologiesBuildTheirLayersAndDrawEveryWeightInListOrder) {
  for (const Topology& t : kTopologies) {
    SCOPED_TRACE(::testing::Message()
                 << t.inputs << "," << t.outputs << "," << t.hidden << "," << t.width);
    const auto values = test::generator_values(31, 2 * 41 + 8);
    const hashnet::network n(t.inputs, t.outputs, t.hidden, t.width);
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

// What a copy of a network must hold: the source's four numbers, every layer's counts and every
// neuron's count and weights, so that it lists and evaluates exactly as the source does.
void expect_same_network(const hashnet::network& copy, const hashnet::network& source) {
  EXPECT_EQ(copy.input_count, source.input_count);
  EXPECT_EQ(copy.output_count, source.output_count);
  EXPECT_EQ(copy.hidden_layer_count, source.hidden_layer_count);
  EXPECT_EQ(copy.neurons_per_hidden_layer, source.neurons_per_hidden_layer);
  ASSERT_EQ(copy.layers.size(), source.layers.size());
  for (std::size_t i = 0; i < source.layers.size(); ++i) {
    const hashnet::layer& c = copy.layers[i];
    const hashnet::layer& s = source.layers[i];
    EXPECT_EQ(c.neuron_count, s.neuron_count) << "layer " << i;
    EXPECT_EQ(c.inputs_per_neuron, s.inputs_per_neuron) << "layer " << i;
    ASSERT_EQ(c.neurons.size(), s.neurons.size()) << "layer " << i;
    for (std::size_t j = 0; j < s.neurons.size(); ++j) {
      EXPECT_EQ(c.neurons[j].input_count, s.neurons[j].input_count) << i << "/" << j;
      EXPECT_EQ(bits(c.neurons[j].weights), bits(s.neurons[j].weights)) << i << "/" << j;
    }
  }
  EXPECT_EQ(copy.count_weights(), source.count_weights());
  EXPECT_EQ(bits(copy.export_weights()), bits(source.export_weights()));
  const std::size_t length =
      source.input_count > 0 ? static_cast<std::size_t>(source.input_count) : 0;
  for (float value : {0.5f, -3.0f}) {
    const std::vector<float> inputs(length, value);
    const std::vector<float> expected = source.feed_forward(inputs);
    EXPECT_TRUE(test::same_outputs(copy.feed_forward(inputs), expected)) << "inputs of " << value;
  }
}

// Copy construction and assignment onto a network of another topology. The four numbers of every
// source differ from each other and from the target's, so that a copy that drops one of them, or
// swaps two, shows; some sources have counts a caller changed, which are copied as they are.
TEST(Network, CopiesTakeEverythingFromTheirSource) {
  struct Case {
    const char* shape;
    std::int32_t source[4];  // inputs, outputs, hidden layers, neurons per hidden layer
    std::int32_t target[4];
    void (*change)(hashnet::network&);  // what a caller did to the source, if anything
  };
  const Case cases[] = {
      {"wider onto narrower", {5, 3, 2, 7}, {2, 1, 1, 4}, nullptr},
      {"narrower onto wider", {2, 1, 3, 4}, {6, 5, 2, 9}, nullptr},
      {"more layers onto fewer", {3, 2, 4, 5}, {1, 4, 2, 3}, nullptr},
      {"no hidden layer onto the default", {4, 3, 0, 6}, {2, 2, 2, 3}, nullptr},
      {"the default onto no layer", {2, 3, 1, 4}, {5, 1, -1, 2}, nullptr},
      {"no layer onto the default", {1, 2, -1, 3}, {2, 2, 2, 3}, nullptr},
      {"hidden layer count changed",
       {3, 2, 2, 4},
       {1, 3, 4, 2},
       [](hashnet::network& n) { n.hidden_layer_count = 1; }},
      {"neuron and input counts changed",
       {4, 2, 1, 3},
       {2, 5, 3, 1},
       [](hashnet::network& n) {
         n.layers[0].neuron_count = 8;
         n.layers[1].inputs_per_neuron = 11;
         n.layers[1].neurons[0].input_count = 2;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shape);
    std::srand(21);
    hashnet::network source(c.source[0], c.source[1], c.source[2], c.source[3]);
    if (c.change != nullptr) c.change(source);
    {
      SCOPED_TRACE("copy construction");
      const hashnet::network copied(source);
      expect_same_network(copied, source);
    }
    {
      SCOPED_TRACE("copy assignment");
      hashnet::network assigned(c.target[0], c.target[1], c.target[2], c.target[3]);
      assigned = source;
      expect_same_network(assigned, source);
    }
  }
}

// A moved-from network keeps its counts and holds no layers; every operation on it is defined,
// and assigning a network to it makes it whole again.
TEST(Network, AMovedFromNetworkAnswersAsOneWithoutLayers) {
  for (bool by_assignment : {false, true}) {
    SCOPED_TRACE(by_assignment ? "move assignment" : "move construction");
    std::srand(5);
    hashnet::network source(3, 2, 2, 4);
    const hashnet::network original = source;
    if (by_assignment) {
      hashnet::network target(1, 1, 1, 1);
      target = std::move(source);
      expect_same_network(target, original);
    } else {
      const hashnet::network target(std::move(source));
      expect_same_network(target, original);
    }
    EXPECT_EQ(source.input_count, 3);
    EXPECT_EQ(source.output_count, 2);
    EXPECT_EQ(source.hidden_layer_count, 2);
    EXPECT_EQ(source.neurons_per_hidden_layer, 4);
    EXPECT_TRUE(source.layers.empty());
    EXPECT_EQ(source.count_weights(), 0);
    EXPECT_TRUE(source.export_weights().empty());
    EXPECT_TRUE(source.feed_forward({0.5f, 0.25f, -1.0f}).empty());
    source.import_weights(std::vector<float>(100, 1.0f));
    EXPECT_TRUE(source.layers.empty());
    source = original;
    expect_same_network(source, original);
  }
}

TEST(WeightList, PositionsFollowLayersNeuronsAndWeights) {
  hashnet::network n;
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
    hashnet::network n(t.inputs, t.outputs, t.hidden, t.width);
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

// The weights are the caller's own bits: NaN of either sign, quiet or signalling, with its
// payload, comes back as it went in (only results are made the one NaN), and so do infinities,
// subnormals and -0.
TEST(WeightList, ExportGivesBackEveryBitImported) {
  const std::uint32_t patterns[] = {0x7fc00000, 0xffc00000, 0x7fc12345, 0xffc00001, 0x7f800001,
                                    0xffa00001, 0x7fffffff, 0xffffffff, 0x7f800000, 0xff800000,
                                    0x00000001, 0x80000000, 0x3f800000};
  hashnet::network n;  // 29 weights
  std::vector<float> list;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n.count_weights()); ++i) {
    list.push_back(test::from_bits(patterns[i % std::size(patterns)]));
  }
  n.import_weights(list);
  EXPECT_EQ(bits(n.export_weights()), bits(list));
  EXPECT_EQ(bits(concatenated_weights(n)), bits(list));
  const hashnet::network copy(n);
  EXPECT_EQ(bits(copy.export_weights()), bits(list));
}

TEST(WeightList, ShortListIsRefusedWhole) {
  hashnet::network n;
  const auto before = n.export_weights();
  n.import_weights(positions(28));
  EXPECT_EQ(bits(n.export_weights()), bits(before));
  n.import_weights({});
  EXPECT_EQ(bits(n.export_weights()), bits(before));
}

TEST(WeightList, ListsShareNothingWithTheNetwork) {
  hashnet::network n;
  auto exported = n.export_weights();
  const auto before = exported;
  exported[0] = 99.0f;
  EXPECT_EQ(bits(n.export_weights()), bits(before));

  auto mine = positions(29);
  n.import_weights(mine);
  mine[3] = -99.0f;
  EXPECT_EQ(bits(n.export_weights()), bits(positions(29)));

  const hashnet::network copy = n;
  n.import_weights(before);
  EXPECT_EQ(bits(copy.export_weights()), bits(positions(29)));
}

// The list may be one of the network's own weight sequences, lengthened by the caller: the
// result is what importing a copy of it gives.
TEST(WeightList, ImportFromTheNetworksOwnWeightsActsOnACopy) {
  for (std::size_t own = 0; own < 3; ++own) {
    hashnet::network n(1, 3, 0, 0);  // one layer of three neurons with two weights each
    std::vector<float>& list = n.layers[0].neurons[own].weights;
    list = positions(7);
    hashnet::network expected = n;
    expected.import_weights(std::vector<float>(list));
    n.import_weights(list);
    for (std::size_t j = 0; j < 3; ++j) {
      EXPECT_EQ(bits(n.layers[0].neurons[j].weights), bits(expected.layers[0].neurons[j].weights))
          << "list of neuron " << own << ", neuron " << j;
    }
  }
}

// The list is one of the network's own weight sequences, lengthened (and its count raised) by
// the caller, so that the run written into it may be read from positions it overlaps. Whatever
// the overlap, every neuron gets the entries of the list as it was before the call: the export
// is 100, 101, ... in order, and the listed sequence keeps its entries past its run.
TEST(WeightList, ImportFromAnOverlappingOwnSequenceActsOnACopy) {
  struct Case {
    const char* overlap;
    std::int32_t inputs, outputs, hidden, width;
    std::size_t layer, neuron;  // whose sequence is the list
    std::int32_t input_count;   // given to that neuron
    std::size_t list_size;      // the weights visited, at least
  };
  const Case cases[] = {
      // Default network, the second neuron's three weights: its run is positions 3 ... 5, written
      // to 0 ... 2 (next to each other, no overlap).
      {"adjacent", 2, 2, 2, 3, 0, 1, 3, 29},
      // One layer of three neurons with two weights each, from the first neuron's own list.
      {"the same range", 1, 3, 0, 0, 0, 0, 2, 6},
      // The second neuron raised to five weights: positions 2 ... 6 go to 0 ... 4.
      {"partial, two apart", 1, 3, 0, 0, 0, 1, 5, 9},
      // The third raised to six: positions 4 ... 9 go to 0 ... 5.
      {"partial, four apart", 1, 3, 0, 0, 0, 2, 6, 10},
      // Default network, a second-layer neuron raised to 12 weights: positions 9 ... 20 go to
      // 0 ... 11, and the runs after it read from 21 on.
      {"partial, later runs after it", 2, 2, 2, 3, 1, 0, 12, 37},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.overlap);
    hashnet::network n(c.inputs, c.outputs, c.hidden, c.width);
    hashnet::neuron& own = n.layers[c.layer].neurons[c.neuron];
    own.input_count = c.input_count;
    own.weights = positions(c.list_size);
    for (float& w : own.weights) w += 100.0f;
    ASSERT_EQ(static_cast<std::size_t>(n.count_weights()), c.list_size);
    n.import_weights(own.weights);

    std::vector<float> expected = positions(c.list_size);
    for (float& w : expected) w += 100.0f;
    EXPECT_EQ(bits(n.export_weights()), bits(expected));
    // Past its run of input_count entries the listed sequence holds what it held.
    const auto count = static_cast<std::size_t>(c.input_count);
    ASSERT_EQ(own.weights.size(), c.list_size);
    for (std::size_t k = count; k < c.list_size; ++k) {
      EXPECT_EQ(bits(own.weights[k]), bits(100.0f + static_cast<float>(k))) << k;
    }
  }
}

// A caller may change the public fields; every walk stays inside the sequences that exist.
TEST(WeightList, WalksOnlyWhatExistsWhenTheCountsNoLongerMatch) {
  struct Case {
    const char* change;
    void (*apply)(hashnet::network&);
    std::int32_t count;  // weights visited afterwards
  };
  const Case cases[] = {
      {"more hidden layers", [](hashnet::network& n) { n.hidden_layer_count = 50; }, 29},
      {"fewer hidden layers", [](hashnet::network& n) { n.hidden_layer_count = 1; }, 21},
      {"more neurons", [](hashnet::network& n) { n.layers[1].neuron_count = 9; }, 29},
      {"fewer neurons", [](hashnet::network& n) { n.layers[2].neuron_count = 1; }, 25},
      {"more weights", [](hashnet::network& n) { n.layers[0].neurons[1].input_count = 70; }, 29},
      {"fewer weights", [](hashnet::network& n) { n.layers[0].neurons[1].input_count = 1; }, 27},
      {"negative count", [](hashnet::network& n) { n.layers[0].neurons[0].input_count = -3; }, 26},
      {"shorter weights", [](hashnet::network& n) { n.layers[2].neurons[0].weights.resize(1); },
       26},
      {"no neurons", [](hashnet::network& n) { n.layers[1].neurons.clear(); }, 17},
      {"no layers", [](hashnet::network& n) { n.layers.clear(); }, 0},
  };
  for (const Case& c : cases) {
    hashnet::network n;
    c.apply(n);
    EXPECT_EQ(n.count_weights(), c.count) << c.change;
    EXPECT_EQ(n.export_weights().size(), static_cast<std::size_t>(c.count)) << c.change;
    n.import_weights(positions(static_cast<std::size_t>(c.count)));
    EXPECT_EQ(bits(n.export_weights()), bits(positions(static_cast<std::size_t>(c.count))))
        << c.change;
  }
}

}  // namespace
