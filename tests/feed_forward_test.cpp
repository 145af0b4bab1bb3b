#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "hashnet/network.h"
#include "net/c_library_exp.h"
#include "net/layer_sums.h"
#include "net/reference.h"
#include "test_support.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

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
      // Far past the range of exp, where a runtime may mishandle the argument itself (wine's
      // msvcrt gives back the argument below -1024): e^-100000 is 0, e^100000 infinite.
      {1e5f, 1.0f, 1.0f},
      {3e38f, 1.0f, 1.0f},
      {1.0f, 1e-30f, 1.0f},
      {-1e5f, 1.0f, 0.0f},
      {-3e38f, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(hashnet::network::logistic(c.activation, c.response)), bits(c.result))
        << c.activation << " / " << c.response;
  }
}

// At response 0 the quotient -activation / 0 is infinite (or 0 / 0), so the result is a step.
TEST(Logistic, ResponseZeroIsAStep) {
  struct Case {
    float activation, result;
  };
  const Case cases[] = {
      {1e-45f, 1.0f},  // e^-inf = 0
      {3.0f, 1.0f},
      {-1e-45f, 0.0f},  // e^inf = inf
      {-3.0f, 0.0f},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(hashnet::network::logistic(c.activation, 0.0f)), bits(c.result)) << c.activation;
  }
  EXPECT_EQ(bits(hashnet::network::logistic(0.0f, 0.0f)), test::result_nan);
  EXPECT_EQ(bits(hashnet::network::logistic(-0.0f, 0.0f)), test::result_nan);
  EXPECT_EQ(bits(hashnet::network::logistic(std::numeric_limits<float>::quiet_NaN(), 0.0f)),
            test::result_nan);
}

// Responses that leave the quotient -activation / response inexact in float: formed in double,
// as the rules say, the result is the float nearest the true value; formed in float first, the
// quotient is off by up to half a float unit and each of these results lands on the neighbouring
// float. The true values, worked out to 40 digits with decimal arithmetic (each activation and
// response taken as the float it is), lie within 0.22 of a float unit of the expected float, so
// no correct double route can give another.
TEST(Logistic, InexactQuotientsAreFormedInDouble) {
  struct Case {
    float activation, response;
    std::uint32_t result;
  };
  const Case cases[] = {
      {-5.0f, 3.0f, 0x3e22ae95},    // 1 / (1 + e^(5/3))    = 0.158869104880915151375
      {7.0f, -3.0f, 0x3db50ae4},    // 1 / (1 + e^(7/3))    = 0.088399677207058413628
      {10.0f, -3.0f, 0x3d0d1668},   // 1 / (1 + e^(10/3))   = 0.034445195666211173098
      {-25.0f, 9.0f, 0x3d6fc464},   // 1 / (1 + e^(25/9))   = 0.058536902874367887194
      {-80.0f, 6.0f, 0x35d960d5},   // 1 / (1 + e^(40/3))   = 1.61959416922308939e-06
      {-80.0f, 11.0f, 0x3a35dbbc},  // 1 / (1 + e^(80/11))  = 6.93734491350394888e-04
      // The float 0.1 is 0.100000001490116119384765625; 1 / (1 + e^(1 / that)) and
      // 1 / (1 + e^(5 / that)):
      {-1.0f, 0.1f, 0x383e6999},  // 4.53978754669372836e-05
      {-5.0f, 0.1f, 0x1b692bf6},  // 1.92875128499505106e-22
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(hashnet::network::logistic(c.activation, c.response)), c.result)
        << c.activation << " / " << c.response;
  }
}

// Sums whose exact value lies a little off the midpoint between two floats, less than half a
// unit of a double from it: rounded to double first, as the rules say, the value lands on the
// midpoint and goes to the even float; rounded from the x87 unit's 64-bit registers it keeps
// its side. Worked out in rationals (u = 2^-24, half a float unit at 1):
//   P = (1 + 2896 * 2^-23) * (2^-24 * (1 - 2895 * 2^-23)) = 2^-24 + 4688 * 2^-70, exactly.
//   Q = (1 + 100 * 2^-23) * (2^-24 * (1 - 100 * 2^-23)) = 2^-24 - 10000 * 2^-70.
// Each row is one neuron of two inputs and a bias; the expected sum is exact to the bit.
TEST(WeightedSum, CraftedSumsRoundThroughDoubleThenFloat) {
  constexpr float p_w = 0x1.0016a0p+0f;   // 1 + 2896 * 2^-23
  constexpr float p_x = 0x1.ffd2c4p-25f;  // 2^-24 * (1 - 2895 * 2^-23)
  constexpr float q_w = 0x1.0000c8p+0f;   // 1 + 100 * 2^-23
  constexpr float q_x = 0x1.fffe70p-25f;  // 2^-24 * (1 - 100 * 2^-23)
  struct Case {
    const char* sum;
    std::vector<float> weights;  // two input weights, then the bias weight
    std::vector<float> inputs;
    std::uint32_t expected;
    bool x87_differs;  // what the x87 unit at 64-bit precision would give instead
  };
  const Case cases[] = {
      // 1 + P: just above the midpoint 1 + u; the double is 1 + u, whose even float is 1
      // (x87: 1 + 2u, 0x3f800001).
      {"1 + P", {1.0f, p_w, 0.0f}, {1.0f, p_x}, 0x3f800000, true},
      // (1 + 2u) + Q: just below the midpoint 1 + 3u; the double is 1 + 3u, even float 1 + 4u
      // (x87: 1 + 2u, 0x3f800001).
      {"1 + 2u + Q", {0x1.000002p+0f, q_w, 0.0f}, {1.0f, q_x}, 0x3f800002, true},
      // The mirror of the first: -1 - P gives -1 (x87: 0xbf800001).
      {"-1 - P", {-1.0f, p_w, 0.0f}, {1.0f, -p_x}, 0xbf800000, true},
      // The first scaled by 2^100 and by 2^-100: the same ties at other exponents
      // (x87: 0x71800001, 0x0d800001).
      {"2^100 (1 + P)", {1.0f, p_w, 0.0f}, {0x1p100f, p_x * 0x1p100f}, 0x71800000, true},
      {"2^-100 (1 + P)", {1.0f, p_w, 0.0f}, {0x1p-100f, p_x * 0x1p-100f}, 0x0d800000, true},
      // The first, then a bias weight of 2^-23: 1 - 2^-23 = 0x3f7ffffe (x87: 1 + 2u - 2^-23 = 1).
      {"1 + P - 2^-23", {1.0f, p_w, 0x1p-23f}, {1.0f, p_x}, 0x3f7ffffe, true},
      // Sums exact in every width: 0.5 * 3 + 0.25 * 2 - 1 * -1 = 3, and 1 + (1 + 2u) * u =
      // 1 + u + 2u^2, above the midpoint in every width: 1 + 2u.
      {"exact", {0.5f, 0.25f, -1.0f}, {3.0f, 2.0f}, 0x40400000, false},
      {"above the midpoint", {1.0f, 0x1.000002p+0f, 0.0f}, {1.0f, 0x1p-24f}, 0x3f800001, false},
  };
  test::under_each_x87_precision([&](const char* unit) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << c.sum << ", " << unit
                   << (c.x87_differs ? ", a row the x87 unit rounds apart" : ""));
      hashnet::layer l(1, 2);
      l.neurons[0].weights = c.weights;
      EXPECT_EQ(bits(hashnet::reference_weighted_sum(l.neurons[0], c.inputs)), c.expected);
      const double wide[] = {static_cast<double>(c.inputs[0]), static_cast<double>(c.inputs[1])};
      for (auto k : hashnet::layer_sums::all_kernels) {
        if (const char* missing = hashnet::layer_sums::missing_feature(k)) {
          std::printf("[   NOTE   ] kernel %s not run: the processor lacks %s\n",
                      hashnet::layer_sums::name(k), missing);
          continue;
        }
        float sum = 0.0f;
        hashnet::layer_sums::compute_with(k, l, 1, wide, 2, &sum);
        EXPECT_EQ(bits(sum), c.expected) << "kernel " << hashnet::layer_sums::name(k);
      }
    }
  });
}

#if defined(_WIN32) && defined(__i386__)
// mingw-w64's own start-up sets 64-bit precision (0x037f); the program's leaves double
// precision, as msvcrt's _fpreset does: all exceptions masked, round to nearest, 53 bits.
TEST(StartUp, LeavesTheX87UnitAtDoublePrecision) {
  unsigned short control_word = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control_word));
  EXPECT_EQ(control_word, 0x027f);
}
#endif

#ifdef _WIN32
// The activation's exp is msvcrt.dll's, looked up here by name, not mingw-w64's static one. The
// arguments (multiples of 2^-10) are ones where the two differ in the last bit under wine.
TEST(CLibraryExp, IsMsvcrtsOwn) {
  HMODULE msvcrt = GetModuleHandleA("msvcrt.dll");
  ASSERT_NE(msvcrt, nullptr);
  using exp_function = double (*)(double);
  const auto runtime_exp =
      reinterpret_cast<exp_function>(reinterpret_cast<void*>(GetProcAddress(msvcrt, "exp")));
  ASSERT_NE(runtime_exp, nullptr);
  const double arguments[] = {9.5029296875, 1.3740234375, 5.802734375,
                              4.56640625,   3.4482421875, -2.830078125};
  for (double x : arguments) {
    EXPECT_EQ(test::bits(hashnet::c_library_exp(x)), test::bits(runtime_exp(x))) << x;
  }
}
#endif

// Every NaN result is 0x7fc00000: from a NaN of either sign, quiet or signalling, in either
// argument, and from the NaN that the processor itself makes of -inf / inf (negative on x86).
TEST(Logistic, EveryNaNIsTheOneNaN) {
  const std::uint32_t nans[] = {0x7fc00000, 0xffc00000, 0x7fc12345,
                                0xffffffff, 0x7f800001, 0xff800001};
  for (const std::uint32_t nan : nans) {
    const float x = test::from_bits(nan);
    EXPECT_EQ(bits(hashnet::network::logistic(x, 1.0f)), test::result_nan) << std::hex << nan;
    EXPECT_EQ(bits(hashnet::network::logistic(1.0f, x)), test::result_nan) << std::hex << nan;
    EXPECT_EQ(bits(hashnet::network::logistic(x, x)), test::result_nan) << std::hex << nan;
  }
  EXPECT_EQ(bits(hashnet::network::logistic(inf, inf)), test::result_nan);  // -inf / inf
  EXPECT_EQ(bits(hashnet::network::logistic(-inf, -inf)), test::result_nan);
}

// A network of 2 inputs, 1 hidden neuron and 1 output neuron with the given weights.
hashnet::network two_neuron_network(float hidden_bias) {
  hashnet::network n(2, 1, 1, 1);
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
  hashnet::network n(3, 1, 0, 0);
  const float big = 16777216.0f;  // 2^24
  n.import_weights({big, 1.0f, -big, 0.0f});
  EXPECT_EQ(bits(n.feed_forward({1.0f, 1.0f, 1.0f})), bits(std::vector<float>{0.5f}));
  n.import_weights({big, -big, 1.0f, 0.0f});
  EXPECT_EQ(bits(n.feed_forward({1.0f, 1.0f, 1.0f})),
            bits(std::vector<float>{hashnet::network::logistic(1.0f, 1.0f)}));
}

TEST(FeedForward, WrongLengthGivesAnEmptyList) {
  const hashnet::network n;
  const std::vector<std::vector<float>> wrong = {{}, {1.0f}, {1.0f, 2.0f, 3.0f}};
  for (const auto& inputs : wrong) EXPECT_TRUE(n.feed_forward(inputs).empty()) << inputs.size();
  EXPECT_EQ(n.feed_forward({0.25f, -0.75f}).size(), 2u);
}

// The plain reference is what every fast path is checked against, so it must answer a list of
// the wrong length as feed_forward does: with an empty list. One row of each kind has the right
// length, where both give one output per output neuron.
TEST(FeedForward, WrongLengthGivesAnEmptyListFromTheReferenceToo) {
  struct Case {
    std::int32_t inputs, outputs, hidden, width;
    std::size_t length;
    std::size_t outputs_expected;
  };
  const Case cases[] = {
      {2, 2, 2, 3, 0, 0},  {2, 2, 2, 3, 1, 0}, {2, 2, 2, 3, 3, 0},  {2, 2, 2, 3, 2, 2},
      {5, 3, 1, 4, 4, 0},  {5, 3, 1, 4, 6, 0}, {5, 3, 1, 4, 50, 0}, {5, 3, 1, 4, 5, 3},
      {0, 1, 1, 2, 1, 0},  {0, 1, 1, 2, 0, 1}, {3, 2, 0, 9, 2, 0},  {3, 2, 0, 9, 3, 2},
      {-2, 2, 1, 3, 0, 0},  // no list has a negative length
  };
  for (const Case& c : cases) {
    const hashnet::network n(c.inputs, c.outputs, c.hidden, c.width);
    const std::vector<float> inputs(c.length, 0.25f);
    SCOPED_TRACE(::testing::Message() << c.inputs << "," << c.outputs << "," << c.hidden << ","
                                      << c.width << " given " << c.length << " inputs");
    EXPECT_EQ(hashnet::reference_feed_forward(n, inputs).size(), c.outputs_expected);
    EXPECT_EQ(n.feed_forward(inputs).size(), c.outputs_expected);
  }
}

TEST(FeedForward, DefaultNetworkGivesTwoOutputsBetweenZeroAndOne) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::srand(seed);
    const hashnet::network n;
    const auto out = n.feed_forward({1.5f, -3.0f});
    ASSERT_EQ(out.size(), 2u);
    for (float v : out) {
      EXPECT_GE(v, 0.0f);
      EXPECT_LE(v, 1.0f);
    }
  }
}

TEST(FeedForward, ZeroWeightsGiveOneHalfEverywhere) {
  hashnet::network n(3, 4, 2, 5);
  n.import_weights(std::vector<float>(static_cast<std::size_t>(n.count_weights()), 0.0f));
  const std::vector<std::vector<float>> inputs = {
      {0, 0, 0}, {1, -1, 2}, {1e30f, -1e30f, 3e38f}, {1e-40f, -1e-45f, 0.1f}};
  for (const auto& in : inputs) {
    EXPECT_EQ(bits(n.feed_forward(in)), bits(std::vector<float>(4, 0.5f)));
  }
}

TEST(FeedForward, EdgeTopologies) {
  // No hidden neurons: each output neuron gives logistic(-bias) whatever the inputs.
  hashnet::network no_hidden_neurons(2, 2, 2, 0);
  no_hidden_neurons.import_weights({2.0f, -1.0f});
  EXPECT_EQ(bits(no_hidden_neurons.feed_forward({123.0f, -4.0f})),
            bits(std::vector<float>{hashnet::network::logistic(-2.0f, 1.0f),
                                    hashnet::network::logistic(1.0f, 1.0f)}));

  const hashnet::network no_inputs(0, 1, 1, 2);
  EXPECT_EQ(no_inputs.feed_forward({}).size(), 1u);
  EXPECT_TRUE(no_inputs.feed_forward({1.0f}).empty());

  const hashnet::network no_outputs(2, 0, 2, 3);
  EXPECT_TRUE(no_outputs.feed_forward({1.0f, 2.0f}).empty());

  // No hidden layer: the output layer reads the inputs. Sum 1*2 + 3*(-1) + 0.5*(-1) = -1.5.
  hashnet::network direct(2, 1, 0, 7);
  direct.import_weights({1.0f, 3.0f, 0.5f});
  EXPECT_EQ(bits(direct.feed_forward({2.0f, -1.0f})),
            bits(std::vector<float>{hashnet::network::logistic(-1.5f, 1.0f)}));

  const hashnet::network no_layers(2, 1, -1, 3);
  EXPECT_TRUE(no_layers.feed_forward({1.0f, 2.0f}).empty());
}

TEST(FeedForward, InfinitiesPassThroughTheActivation) {
  hashnet::network n(1, 1, 0, 0);
  n.import_weights({1.0f, 0.0f});
  EXPECT_EQ(bits(n.feed_forward({inf})), bits(std::vector<float>{1.0f}));
  EXPECT_EQ(bits(n.feed_forward({-inf})), bits(std::vector<float>{0.0f}));
  n.import_weights({3e38f, 0.0f});  // the product overflows float: the rounded sum is infinite
  EXPECT_EQ(bits(n.feed_forward({10.0f})), bits(std::vector<float>{1.0f}));
}

TEST(FeedForward, RepeatableAndLeavesTheNetworkUnchanged) {
  std::srand(77);
  const hashnet::network n(5, 3, 3, 6);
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
  const hashnet::network negative_width(2, 2, 1, -3);
  EXPECT_EQ(bits(negative_width.feed_forward({1.0f, 1.0f})), bits(std::vector<float>{half, half}));

  // A neuron claiming more inputs than its layer has reads only the inputs that exist; its bias
  // weight (index 9) does not exist, so weight 2 meets no input and no bias term is formed.
  hashnet::network wide(2, 1, 0, 0);
  wide.import_weights({1.0f, 2.0f, 5.0f});
  wide.layers[0].neurons[0].input_count = 10;
  EXPECT_EQ(bits(wide.feed_forward({1.0f, 1.0f})),
            bits(std::vector<float>{hashnet::network::logistic(3.0f, 1.0f)}));

  // Fewer counted weights: input_count 2 makes weight 1 the bias. Sum 1*4 + 2*(-1) = 2.
  hashnet::network narrow(2, 1, 0, 0);
  narrow.import_weights({1.0f, 2.0f, 5.0f});
  narrow.layers[0].neurons[0].input_count = 2;
  EXPECT_EQ(bits(narrow.feed_forward({4.0f, 8.0f})),
            bits(std::vector<float>{hashnet::network::logistic(2.0f, 1.0f)}));

  // More neurons or layers counted than exist: only the existing ones are evaluated.
  hashnet::network more = two_neuron_network(-1.0f);
  more.layers[1].neuron_count = 4;
  more.hidden_layer_count = 9;
  EXPECT_EQ(bits(more.feed_forward({1.0f, 1.0f})), bits(std::vector<float>{0.706987381f}));

  hashnet::network emptied = two_neuron_network(-1.0f);
  emptied.layers[1].neurons[0].weights.clear();
  EXPECT_EQ(bits(emptied.feed_forward({1.0f, 1.0f})), bits(std::vector<float>{half}));
}

// A hidden layer that lost a neuron: the output neurons, built for four inputs, get three. Each
// forms its three input terms, none for weight 3, which meets no input, and its bias term with
// weight 4, its last: with hidden outputs of 0.5 (all hidden weights 0), output weights 1, 1, 1,
// 100 and bias j / 4, neuron j's sum is 1.5 - j / 4, exactly. A layer of this many alike neurons
// goes through the vector kernels in blocks, so each width reaches another mix of block sizes.
TEST(FeedForward, NeuronsThatExpectMoreInputsThanTheLayerGivesTakeTheirOwnBias) {
  for (std::int32_t outputs : {4, 5, 8, 13, 16, 17, 35}) {
    hashnet::network n(3, outputs, 1, 4);
    std::vector<float> weights(4 * 4, 0.0f);
    std::vector<float> expected;
    for (std::int32_t j = 0; j < outputs; ++j) {
      const float bias = static_cast<float>(j) / 4.0f;
      weights.insert(weights.end(), {1.0f, 1.0f, 1.0f, 100.0f, bias});
      expected.push_back(hashnet::network::logistic(1.5f - bias, 1.0f));
    }
    n.import_weights(weights);
    n.layers[0].neurons.pop_back();
    EXPECT_EQ(bits(n.feed_forward({1.0f, 2.0f, 3.0f})), bits(expected)) << outputs << " outputs";
    EXPECT_EQ(bits(hashnet::reference_feed_forward(n, {1.0f, 2.0f, 3.0f})), bits(expected))
        << outputs << " outputs";
  }
}

}  // namespace
