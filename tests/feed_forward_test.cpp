#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "net/network.h"
#include "test_support.h"

namespace {

using test::bits;
constexpr float inf = std::numeric_limits<float>::infinity();

TEST(Logistic, ExactValues) {
  struct Case {
    float activation, response, result;
  };
  const Case cases[] = {
      {0.0f, 1.0f, 0.5f},
      {2.0f, 1.0f, 0.880797088f},
      {-1.0f, 1.0f, 0.268941432f},
      {18.0f, 1.0f, 1.0f},
      {40.0f, 1.0f, 1.0f},
      {-104.0f, 1.0f, 0.0f},
      {-1000.0f, 1.0f, 0.0f},
      {inf, 1.0f, 1.0f},
      {-inf, 1.0f, 0.0f},
      {-103.0f, 1.0f, 1.40129846e-45f},  // the smallest subnormal, just above 0
      {4.0f, 2.0f, 0.880797088f},        // the response divides the activation
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(net::network::logistic(c.activation, c.response)), bits(c.result))
        << c.activation << " / " << c.response;
  }
}

// A network of 2 inputs, 1 hidden neuron and 1 output neuron with the given weights.
net::network two_neuron_network(float hidden_bias) {
  net::network n(2, 1, 1, 1);
  n.import_weights({0.5f, 0.5f, hidden_bias, 1.0f, 0.0f});
  return n;
}

TEST(FeedForward, WorkedTwoNeuronNetworks) {
  // Hidden sum 0.5 + 0.5 + (-1.0 * -1.0) = 2.0, output 0.880797088; the output neuron's sum is
  // that value, and logistic of it is 0.706987381.
  EXPECT_EQ(bits(two_neuron_network(-1.0f).feed_forward({1.0f, 1.0f})),
            bits(std::vector<float>{0.706987381f}));
  // Hidden sum 0.5 + 0.5 - 1.0 = 0.0, output 0.5; logistic(0.5) = 0.622459352.
  EXPECT_EQ(bits(two_neuron_network(1.0f).feed_forward({1.0f, 1.0f})),
            bits(std::vector<float>{0.622459352f}));
}

TEST(FeedForward, SumIsRoundedToFloatAfterEveryTerm) {
  // One neuron reading 3 inputs of 1: 2^24 + 1 rounds back to 2^24 in float, so the next term
  // -2^24 leaves exactly 0 and the output is logistic(0) = 0.5. Summed in double throughout it
  // would be 1. In the other order the 1 survives.
  net::network n(3, 1, 0, 0);
  const float big = 16777216.0f;  // 2^24
  n.import_weights({big, 1.0f, -big, 0.0f});
  EXPECT_EQ(bits(n.feed_forward({1.0f, 1.0f, 1.0f})), bits(std::vector<float>{0.5f}));
  n.import_weights({big, -big, 1.0f, 0.0f});
  EXPECT_EQ(bits(n.feed_forward({1.0f, 1.0f, 1.0f})),
            bits(std::vector<float>{net::network::logistic(1.0f, 1.0f)}));
}

TEST(FeedForward, WrongLengthGivesAnEmptyList) {
  const net::network n;
  const std::vector<std::vector<float>> wrong = {{}, {1.0f}, {1.0f, 2.0f, 3.0f}};
  for (const auto& inputs : wrong) EXPECT_TRUE(n.feed_forward(inputs).empty()) << inputs.size();
  EXPECT_EQ(n.feed_forward({0.25f, -0.75f}).size(), 2u);
}

TEST(FeedForward, DefaultNetworkGivesTwoOutputsBetweenZeroAndOne) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::srand(seed);
    const net::network n;
    const auto out = n.feed_forward({1.5f, -3.0f});
    ASSERT_EQ(out.size(), 2u);
    for (float v : out) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  }
}

TEST(FeedForward, ZeroWeightsGiveOneHalfEverywhere) {
  net::network n(3, 4, 2, 5);
  n.import_weights(std::vector<float>(static_cast<std::size_t>(n.count_weights()), 0.0f));
  const std::vector<std::vector<float>> inputs = {
      {0, 0, 0}, {1, -1, 2}, {1e30f, -1e30f, 3e38f}, {1e-40f, -1e-45f, 0.1f}};
  for (const auto& in : inputs) {
    EXPECT_EQ(bits(n.feed_forward(in)), bits(std::vector<float>(4, 0.5f)));
  }
}

TEST(FeedForward, EdgeTopologies) {
  // No hidden neurons: each output neuron gives logistic(-bias) whatever the inputs.
  net::network no_hidden_neurons(2, 2, 2, 0);
  no_hidden_neurons.import_weights({2.0f, -1.0f});
  EXPECT_EQ(bits(no_hidden_neurons.feed_forward({123.0f, -4.0f})),
            bits(std::vector<float>{net::network::logistic(-2.0f, 1.0f),
                                    net::network::logistic(1.0f, 1.0f)}));

  const net::network no_inputs(0, 1, 1, 2);
  EXPECT_EQ(no_inputs.feed_forward({}).size(), 1u);
  EXPECT_TRUE(no_inputs.feed_forward({1.0f}).empty());

  const net::network no_outputs(2, 0, 2, 3);
  EXPECT_TRUE(no_outputs.feed_forward({1.0f, 2.0f}).empty());

  // No hidden layer: the output layer reads the inputs. Sum 1*2 + 3*(-1) + 0.5*(-1) = -1.5.
  net::network direct(2, 1, 0, 7);
  direct.import_weights({1.0f, 3.0f, 0.5f});
  EXPECT_EQ(bits(direct.feed_forward({2.0f, -1.0f})),
            bits(std::vector<float>{net::network::logistic(-1.5f, 1.0f)}));

  const net::network no_layers(2, 1, -1, 3);
  EXPECT_TRUE(no_layers.feed_forward({1.0f, 2.0f}).empty());
}

TEST(FeedForward, InfinitiesPassThroughTheActivation) {
  net::network n(1, 1, 0, 0);
  n.import_weights({1.0f, 0.0f});
  EXPECT_EQ(bits(n.feed_forward({inf})), bits(std::vector<float>{1.0f}));
  EXPECT_EQ(bits(n.feed_forward({-inf})), bits(std::vector<float>{0.0f}));
  n.import_weights({3e38f, 0.0f});  // the product overflows float: the rounded sum is infinite
  EXPECT_EQ(bits(n.feed_forward({10.0f})), bits(std::vector<float>{1.0f}));
}

TEST(FeedForward, RepeatableAndLeavesTheNetworkUnchanged) {
  std::srand(77);
  const net::network n(5, 3, 3, 6);
  const auto weights = n.export_weights();
  std::vector<float> inputs = {0.1f, -0.2f, 0.3f, 4.0f, -50.0f};
  const auto in_copy = inputs;
  const auto first = n.feed_forward(inputs);
  EXPECT_EQ(bits(n.feed_forward(inputs)), bits(first));
  EXPECT_EQ(bits(inputs), bits(in_copy));
  EXPECT_EQ(bits(n.export_weights()), bits(weights));
}

// Networks whose counts no longer match their sequences: a term is formed only where its weight
// and its input exist, the bias term only where weight input_count - 1 exists.
TEST(FeedForward, BrokenInvariantsGiveTheDocumentedResults) {
  const float half = 0.5f;
  // Output neurons built for -3 inputs have no weights: logistic(0) each.
  const net::network negative_width(2, 2, 1, -3);
  EXPECT_EQ(bits(negative_width.feed_forward({1.0f, 1.0f})), bits(std::vector<float>{half, half}));

  // A neuron claiming more inputs than its layer has reads only the inputs that exist; its bias
  // weight (index 9) does not exist, so weight 2 meets no input and no bias term is formed.
  net::network wide(2, 1, 0, 0);
  wide.import_weights({1.0f, 2.0f, 5.0f});
  wide.layers[0].neurons[0].input_count = 10;
  EXPECT_EQ(bits(wide.feed_forward({1.0f, 1.0f})),
            bits(std::vector<float>{net::network::logistic(3.0f, 1.0f)}));

  // Fewer counted weights: input_count 2 makes weight 1 the bias. Sum 1*4 + 2*(-1) = 2.
  net::network narrow(2, 1, 0, 0);
  narrow.import_weights({1.0f, 2.0f, 5.0f});
  narrow.layers[0].neurons[0].input_count = 2;
  EXPECT_EQ(bits(narrow.feed_forward({4.0f, 8.0f})),
            bits(std::vector<float>{net::network::logistic(2.0f, 1.0f)}));

  // More neurons or layers counted than exist: only the existing ones are evaluated.
  net::network more = two_neuron_network(-1.0f);
  more.layers[1].neuron_count = 4;
  more.hidden_layer_count = 9;
  EXPECT_EQ(bits(more.feed_forward({1.0f, 1.0f})), bits(std::vector<float>{0.706987381f}));

  net::network emptied = two_neuron_network(-1.0f);
  emptied.layers[1].neurons[0].weights.clear();
  EXPECT_EQ(bits(emptied.feed_forward({1.0f, 1.0f})), bits(std::vector<float>{half}));
}

}  // namespace
