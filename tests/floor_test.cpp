// The benchmark's floor (bench/floor.h) gives feed_forward's bits on every shape it has: random
// networks and inputs of ordinary and large magnitudes, zeros, and sums on which the
// activation's guard falls back to the literal formula.
#include "floor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "hashnet/network.h"
#include "test_support.h"

namespace {

// A weight or input: mostly ordinary values, often large ones (sums far past the activation's
// proven range), zeros of either sign, and small integers.
float any_value(std::mt19937& rng) {
  const float uniform = static_cast<float>(rng() % 2000001) / 1000000.0f - 1.0f;
  switch (rng() % 8) {
    case 0:
      return uniform * std::ldexp(1.0f, static_cast<int>(rng() % 12));  // up to 2048
    case 1:
      return rng() % 2 ? 0.0f : -0.0f;
    case 2:
      return static_cast<float>(static_cast<int>(rng() % 9) - 4);
    default:
      return uniform;
  }
}

std::vector<float> any_list(std::mt19937& rng, std::size_t size) {
  std::vector<float> v(size);
  for (float& x : v) x = any_value(rng);
  return v;
}

template <typename S>
hashnet::network network_of() {
  return hashnet::network(
      static_cast<std::int32_t>(S::inputs), static_cast<std::int32_t>(S::outputs),
      static_cast<std::int32_t>(S::hidden), static_cast<std::int32_t>(S::width));
}

template <typename S>
void expect_floor_bits(const hashnet::network& n, const std::vector<float>& in, bool fma) {
  const std::vector<float> expected = n.feed_forward(in);
  const std::vector<float> floor = bench::floor::evaluate<S>(fma, n, in.data());
  ASSERT_EQ(floor.size(), expected.size());
  for (std::size_t j = 0; j < expected.size(); ++j) {
    EXPECT_EQ(test::bits(floor[j]), test::bits(expected[j]))
        << "shape " << S::inputs << "," << S::outputs << "," << S::hidden << "," << S::width
        << ", output " << j << (fma ? ", FMA body" : ", body without FMA");
  }
}

// The bodies this processor can run: the one it takes, and the one without FMA.
std::vector<bool> bodies() {
  std::vector<bool> b = {false};
  if (bench::floor::uses_fma()) b.push_back(true);
  return b;
}

template <typename S>
void random_networks(std::mt19937& rng) {
  hashnet::network n = network_of<S>();
  ASSERT_TRUE(bench::floor::fits<S>(n));
  for (int trial = 0; trial < 40; ++trial) {
    n.import_weights(any_list(rng, static_cast<std::size_t>(n.count_weights())));
    for (int round = 0; round < 10; ++round) {
      const std::vector<float> in = any_list(rng, S::inputs);
      for (const bool fma : bodies()) expect_floor_bits<S>(n, in, fma);
    }
  }
}

// Every neuron's input weights 0 and its bias weight -s: each sum is s exactly, in every layer,
// for each s whose activation the guard sends to the literal formula.
template <typename S>
void boundary_sums() {
  static const std::uint32_t guarded[] = {
#include "activation_near_boundaries.inc"
  };
  hashnet::network n = network_of<S>();
  for (const std::uint32_t b : guarded) {
    for (const float s : {test::from_bits(b), -test::from_bits(b)}) {
      for (hashnet::layer& l : n.layers) {
        for (hashnet::neuron& neuron : l.neurons) {
          for (float& w : neuron.weights) w = 0.0f;
          neuron.weights.back() = -s;
        }
      }
      for (const bool fma : bodies()) {
        expect_floor_bits<S>(n, std::vector<float>(S::inputs, 0.5f), fma);
      }
    }
  }
}

template <std::size_t... I>
void each_shape(std::index_sequence<I...>) {
  std::mt19937 rng(30);
  (random_networks<std::tuple_element_t<I, bench::floor::shapes>>(rng), ...);
  (boundary_sums<std::tuple_element_t<I, bench::floor::shapes>>(), ...);
}

TEST(Floor, GivesFeedForwardsBitsOnEveryShape) {
  each_shape(std::make_index_sequence<std::tuple_size_v<bench::floor::shapes>>{});
}

// The benchmark finds each shape's floor by its four numbers, and none for another shape.
TEST(Floor, IsFoundForItsShapesOnly) {
  int visited = 0;
  EXPECT_TRUE(bench::floor::visit_shape(5, 3, 2, 7, [&](auto s) {
    using S = decltype(s);
    EXPECT_EQ(S::inputs, 5u);
    EXPECT_EQ(S::outputs, 3u);
    EXPECT_EQ(S::hidden, 2u);
    EXPECT_EQ(S::width, 7u);
    ++visited;
  }));
  EXPECT_EQ(visited, 1);
  EXPECT_FALSE(bench::floor::visit_shape(5, 3, 2, 8, [&](auto) { ++visited; }));
  EXPECT_FALSE(bench::floor::visit_shape(64, 10, 2, 64, [&](auto) { ++visited; }));
  EXPECT_EQ(visited, 1);
}

// A network whose sequences are not those of the shape is refused before the floor reads it.
TEST(Floor, FitsOnlyNetworksAsBuilt) {
  using S = bench::floor::shape<2, 2, 2, 3>;
  hashnet::network n = network_of<S>();
  EXPECT_TRUE(bench::floor::fits<S>(n));
  n.layers[1].neurons[2].weights.pop_back();
  EXPECT_FALSE(bench::floor::fits<S>(n));
  EXPECT_FALSE(bench::floor::fits<S>(hashnet::network(2, 2, 1, 3)));
  EXPECT_FALSE(bench::floor::fits<S>(hashnet::network(2, 2, 2, 4)));
}

}  // namespace
