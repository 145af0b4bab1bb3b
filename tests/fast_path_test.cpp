// The fast evaluation against the plain reference, bit for bit, over many random networks:
// widths on and off every block size, no neurons, no inputs, one hidden layer and several,
// weights and inputs of every magnitude, subnormals, infinities and NaN, and networks whose
// counts a caller has changed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hashnet/network.h"
#include "net/evaluation.h"
#include "net/layer_sums.h"
#include "net/reference.h"
#include "test_support.h"

namespace {

// Any float, with the hard cases far more often than a uniform draw would give them.
float hostile_float(std::mt19937& rng) {
  const auto pick = rng() % 20;
  const auto uniform = [&] { return static_cast<float>(rng() % 2000001) / 500000.0f - 2.0f; };
  const float sign = rng() % 2 ? -1.0f : 1.0f;
  switch (pick) {
    case 0:
      return sign * std::ldexp(1.0f + uniform(), 60 + static_cast<int>(rng() % 66));  // large
    case 1:
      return sign * std::ldexp(1.0f + uniform(), -60 - static_cast<int>(rng() % 66));  // small
    case 2: {
      const std::uint32_t subnormal = (rng() & 0x7fffffu) | (rng() % 2 ? 0x80000000u : 0u);
      float f;
      std::memcpy(&f, &subnormal, sizeof f);
      return f;
    }
    case 3:
      return sign * INFINITY;
    case 4: {
      // NaN of either sign, quiet or signalling, with or without a payload.
      const std::uint32_t nans[] = {0x7fc00000, 0xffc00000, 0x7fc0beef, 0xff800001, 0x7fa00000};
      return test::from_bits(nans[rng() % std::size(nans)]);
    }
    case 5:
      return sign * 0.0f;
    case 6:
      return static_cast<float>(static_cast<int>(rng() % 9) - 4);
    default:
      return uniform();
  }
}

std::vector<float> hostile_list(std::mt19937& rng, std::size_t count, bool finite_only) {
  std::vector<float> list;
  for (std::size_t i = 0; i < count; ++i) {
    float f = hostile_float(rng);
    while (finite_only && !std::isfinite(f)) f = hostile_float(rng);
    list.push_back(f);
  }
  return list;
}

using test::same_outputs;
using test::same_sums;

std::int32_t any_width(std::mt19937& rng, std::int32_t limit) {
  // Exact multiples of the block sizes, one either side of them, and anything below the limit.
  static const std::int32_t edges[] = {0,  1,  2,  3,  4,  5,  7,  8,  9,
                                       15, 16, 17, 31, 32, 33, 63, 64, 65};
  if (rng() % 2) return edges[rng() % std::size(edges)];
  return static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(limit + 1));
}

void expect_fast_equals_reference(const hashnet::network& n, std::mt19937& rng,
                                  bool finite_inputs) {
  for (int round = 0; round < 4; ++round) {
    const auto inputs = hostile_list(rng, static_cast<std::size_t>(n.input_count), finite_inputs);
    const std::vector<float> fast = n.feed_forward(inputs);
    const std::vector<float> expected = hashnet::reference_feed_forward(n, inputs);
    EXPECT_TRUE(same_outputs(fast, expected))
        << "topology " << n.input_count << "," << n.output_count << "," << n.hidden_layer_count
        << "," << n.neurons_per_hidden_layer;
    // The evaluation a processor without fused multiply-adds runs, here on this one.
    EXPECT_TRUE(same_outputs(hashnet::evaluation::run_plain(n, inputs), expected))
        << "plain evaluation, topology " << n.input_count << "," << n.output_count << ","
        << n.hidden_layer_count << "," << n.neurons_per_hidden_layer;
    for (const float y : fast) {
      if (std::isnan(y)) {
        EXPECT_EQ(test::bits(y), test::result_nan);
      }
    }
  }
}

TEST(FastPath, MatchesTheReferenceOnRandomNetworks) {
  std::mt19937 rng(20261222);
  for (int trial = 0; trial < 300; ++trial) {
    const std::int32_t inputs = any_width(rng, 70);
    const std::int32_t outputs = any_width(rng, 20);
    const auto hidden = static_cast<std::int32_t>(rng() % 6) - 1;
    const std::int32_t width = any_width(rng, 70);
    hashnet::network n(inputs, outputs, hidden, width);
    const bool tame = trial % 3 == 0;  // ordinary weights, where the outputs are not all 0, 1, NaN
    n.import_weights(tame ? hostile_list(rng, static_cast<std::size_t>(n.count_weights()), true)
                          : hostile_list(rng, static_cast<std::size_t>(n.count_weights()), false));
    expect_fast_equals_reference(n, rng, tame);
  }
}

TEST(FastPath, MatchesTheReferenceAtEveryWidth) {
  // Every width of the inlined chains, the kernels' narrow shortcuts, the stack buffers and the
  // first heap ones, as inputs, hidden layers and outputs.
  std::mt19937 rng(80);
  for (std::int32_t width = 1; width <= 80; ++width) {
    std::srand(static_cast<unsigned>(width));
    expect_fast_equals_reference(hashnet::network(width, width, 1, width), rng, true);
    expect_fast_equals_reference(hashnet::network(2, width, 2, width), rng, true);
  }
}

TEST(FastPath, MatchesTheReferenceOnWideLayers) {
  std::mt19937 rng(7);
  for (const auto& t : std::vector<std::vector<std::int32_t>>{
           {300, 5, 1, 129}, {64, 10, 2, 64}, {3, 1, 3, 250}, {1, 300, 1, 1}}) {
    std::srand(static_cast<unsigned>(t[0]));
    const hashnet::network n(t[0], t[1], t[2], t[3]);
    expect_fast_equals_reference(n, rng, true);
  }
}

TEST(FastPath, MatchesTheReferenceWhenCountsNoLongerMatch) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 300; ++trial) {
    std::srand(static_cast<unsigned>(trial));
    hashnet::network n(any_width(rng, 20), any_width(rng, 12), static_cast<std::int32_t>(rng() % 4),
                       any_width(rng, 20));
    for (int change = 0; change < 3 && !n.layers.empty(); ++change) {
      hashnet::layer& l = n.layers[rng() % n.layers.size()];
      const auto delta = static_cast<std::int32_t>(rng() % 7) - 3;
      switch (rng() % 5) {
        case 0:
          n.hidden_layer_count += delta;
          break;
        case 1:
          l.neuron_count += delta;
          break;
        case 2:
          if (!l.neurons.empty()) l.neurons[rng() % l.neurons.size()].input_count += delta;
          break;
        case 3:
          if (!l.neurons.empty()) {
            auto& w = l.neurons[rng() % l.neurons.size()].weights;
            w.resize(w.size() / 2);
          }
          break;
        default:
          if (!l.neurons.empty()) l.neurons.pop_back();
          break;
      }
    }
    expect_fast_equals_reference(n, rng, true);
  }
}

}  // namespace

namespace hashnet::layer_sums {
// Test names and messages show a kernel by its name.
void PrintTo(kernel k, std::ostream* os) { *os << name(k); }
}  // namespace hashnet::layer_sums

namespace {

using hashnet::layer_sums::kernel;

// Each kernel in turn; a kernel the processor cannot run is skipped, naming what it lacks.
class EveryKernel : public ::testing::TestWithParam<kernel> {
 protected:
  void SetUp() override {
    if (const char* missing = hashnet::layer_sums::missing_feature(GetParam())) {
      GTEST_SKIP() << "kernel " << hashnet::layer_sums::name(GetParam())
                   << " not run: the processor lacks " << missing;
    }
  }

  // The kernel's sums of the first `count` neurons of `l` over `x`, widened to double in a list of
  // exactly x.size() entries, so that a read past them is one the sanitizers see.
  std::vector<float> sums_of(const hashnet::layer& l, std::size_t count,
                             const std::vector<float>& x) const {
    const std::vector<double> wide(x.begin(), x.end());
    std::vector<float> sums(count);
    hashnet::layer_sums::compute_with(GetParam(), l, count, wide.data(), wide.size(), sums.data());
    return sums;
  }
};

INSTANTIATE_TEST_SUITE_P(AllKernels, EveryKernel,
                         ::testing::ValuesIn(hashnet::layer_sums::all_kernels),
                         [](const ::testing::TestParamInfo<kernel>& param) {
                           return std::string(hashnet::layer_sums::name(param.param));
                         });

// The plain weighted sums of `l`'s neurons over `x`.
std::vector<float> reference_sums(const hashnet::layer& l, const std::vector<float>& x) {
  std::vector<float> expected;
  for (const auto& n : l.neurons) expected.push_back(hashnet::reference_weighted_sum(n, x));
  return expected;
}

// Layers of every width, against the plain weighted sum.
TEST_P(EveryKernel, GivesTheReferenceSums) {
  std::mt19937 rng(4);
  for (int trial = 0; trial < 200; ++trial) {
    const std::int32_t count = any_width(rng, 80);
    const std::int32_t inputs = any_width(rng, 80);
    hashnet::layer l(count, inputs);
    for (auto& n : l.neurons) n.weights = hostile_list(rng, n.weights.size(), trial % 2 == 0);
    if (trial % 5 == 0 && !l.neurons.empty()) l.neurons[rng() % l.neurons.size()].input_count--;
    const auto x = hostile_list(rng, static_cast<std::size_t>(inputs), trial % 2 == 0);
    EXPECT_TRUE(same_sums(sums_of(l, l.neurons.size(), x), reference_sums(l, x)))
        << count << " neurons of " << inputs << " inputs";
  }
}

// Every width from 1 to 80, with inputs on and off the four a turn reads and fewer inputs than
// the neurons expect, against the plain weighted sum: every count of groups and of lanes left
// in the last group of each kernel. The sums are written into a longer list whose entries past
// the layer must stay as they were: a store of a whole group there would change them.
TEST_P(EveryKernel, GivesTheReferenceSumsAtEveryWidth) {
  struct Case {
    const char* name;
    std::int32_t inputs;    // as built, or -1 for as many as the neurons
    std::int32_t withheld;  // inputs the kernel is not given, of those built
  };
  static const Case kCases[] = {
      {"no inputs", 0, 0},
      {"three inputs", 3, 0},
      {"as many inputs as neurons", -1, 0},
      {"nine inputs, two of them not given", 9, 2},
      {"seventeen inputs, five of them not given", 17, 5},
  };
  std::mt19937 rng(21);
  const float untouched = test::from_bits(0x7fc12345u);  // a NaN no sum here can give
  for (const Case& c : kCases) {
    for (std::int32_t count = 1; count <= 80; ++count) {
      const std::int32_t inputs = c.inputs < 0 ? count : c.inputs;
      hashnet::layer l(count, inputs);
      for (auto& n : l.neurons) n.weights = hostile_list(rng, n.weights.size(), true);
      const auto x = hostile_list(rng, static_cast<std::size_t>(inputs - c.withheld), true);
      const std::vector<double> wide(x.begin(), x.end());
      std::vector<float> sums(static_cast<std::size_t>(count) + 16, untouched);
      hashnet::layer_sums::compute_with(GetParam(), l, l.neurons.size(), wide.data(), wide.size(),
                                        sums.data());
      const std::vector<float> past(sums.begin() + count, sums.end());
      sums.resize(static_cast<std::size_t>(count));
      EXPECT_TRUE(same_sums(sums, reference_sums(l, x))) << c.name << ", " << count << " neurons";
      EXPECT_EQ(test::bits(past), test::bits(std::vector<float>(past.size(), untouched)))
          << c.name << ", " << count << " neurons: written past the layer";
    }
  }
}

// Layers whose neurons, all alike so that they go through the widest blocks, have fewer inputs
// or weights than their counts say: a kernel reads only the inputs given and the weights that
// exist (each list exactly as long as it says, so that the sanitizers see a read past it), and
// takes the bias weight where input_count puts it.
TEST_P(EveryKernel, ReadsOnlyTheWeightsAndInputsThatExist) {
  struct Case {
    const char* name;
    std::int32_t neurons, inputs;  // as built
    std::size_t available;         // inputs given to the kernel
    std::int32_t kept_weights;     // weights left in each neuron, or -1 for all
    std::int32_t count_change;     // added to each neuron's input_count
  };
  static const Case kCases[] = {
      {"fewer inputs than the neurons expect", 64, 40, 37, -1, 0},
      {"fewer inputs than a transposition", 65, 64, 3, -1, 0},
      {"no inputs: the bias alone", 128, 9, 0, -1, 0},
      {"weights cut short, no bias weight", 72, 33, 33, 20, 0},
      {"no weights at all", 40, 8, 8, 0, 0},
      {"input_count past the weights", 64, 16, 16, -1, 3},
      {"input_count short: the bias weight is a middle one", 64, 16, 16, -1, -5},
      {"input_count of 0: no terms", 16, 5, 5, -1, -6},
  };
  std::mt19937 rng(15);
  for (const Case& c : kCases) {
    hashnet::layer l(c.neurons, c.inputs);
    for (auto& n : l.neurons) {
      const std::size_t kept =
          c.kept_weights < 0 ? n.weights.size() : static_cast<std::size_t>(c.kept_weights);
      n.weights = hostile_list(rng, kept, true);  // a new list, of exactly that capacity
      n.input_count += c.count_change;
    }
    const auto x = hostile_list(rng, c.available, true);
    EXPECT_TRUE(same_sums(sums_of(l, l.neurons.size(), x), reference_sums(l, x))) << c.name;
  }
}

// The kernel compute takes for a layer is one this processor has, at every width: under an
// emulated older processor a wrong choice here would be an illegal instruction.
TEST(FastPath, ComputeTakesOnlyAvailableKernels) {
  for (std::size_t count = 0; count <= 80; ++count) {
    for (std::size_t inputs = 0; inputs <= 40; ++inputs) {
      const kernel k = hashnet::layer_sums::kernel_here(count, inputs);
      EXPECT_TRUE(hashnet::layer_sums::available(k))
          << hashnet::layer_sums::name(k) << " for " << count << " neurons of " << inputs
          << " inputs";
    }
  }
}

// compute's own path for narrow layers, on each side of every threshold of kernel_for: layers
// of 1 to 24 neurons, all alike or with one neuron whose counts differ from the others' (which
// the shortcut for two and three neurons must not take as one block), against the plain sums.
TEST(FastPath, ComputeGivesTheReferenceSumsOnNarrowLayers) {
  enum class change { none, first_input_count, last_input_count, middle_weights_cut };
  const change kChanges[] = {change::none, change::first_input_count, change::last_input_count,
                             change::middle_weights_cut};
  const std::int32_t kInputs[] = {0, 1, 2, 3, 4, 10, 11, 12, 22, 23, 24, 40};
  std::mt19937 rng(33);
  for (std::int32_t count = 1; count <= 24; ++count) {
    for (std::int32_t inputs : kInputs) {
      for (change c : kChanges) {
        hashnet::layer l(count, inputs);
        for (auto& n : l.neurons) n.weights = hostile_list(rng, n.weights.size(), true);
        auto& first = l.neurons.front();
        auto& last = l.neurons.back();
        auto& middle = l.neurons[l.neurons.size() / 2];
        if (c == change::first_input_count) first.input_count -= 1;
        if (c == change::last_input_count) last.input_count -= 1;
        if (c == change::middle_weights_cut) middle.weights.resize(middle.weights.size() / 2);
        const auto x = hostile_list(rng, static_cast<std::size_t>(inputs), true);
        const std::vector<double> wide(x.begin(), x.end());
        std::vector<float> sums(l.neurons.size());
        hashnet::layer_sums::compute(l, l.neurons.size(), wide.data(), wide.size(), sums.data());
        EXPECT_TRUE(same_sums(sums, reference_sums(l, x)))
            << count << " neurons of " << inputs << " inputs, change " << static_cast<int>(c);
      }
    }
  }
}

// Sums of each kind a kernel meets, on widths on and off its blocks (4, 8, 16, 32 and 64 neurons)
// and of 4 inputs, against the plain weighted sum.
TEST_P(EveryKernel, OnSumsOfEveryKind) {
  struct Case {
    const char* name;
    float (*value)(std::mt19937&);  // draws a weight or an input
  };
  static const Case kCases[] = {
      // Products near 1 and sums of a few units: every step a normal float.
      {"normal", [](std::mt19937& r) { return static_cast<float>(r() % 2001) / 1000.0f - 1.0f; }},
      // Products near 2^120: a few terms pass the largest float and the sum becomes infinite.
      {"overflow",
       [](std::mt19937& r) {
         return std::ldexp(1.0f + static_cast<float>(r() % 100) / 100.0f, 60);
       }},
      // Products near 2^-140, of both signs: sums in the subnormal range and out of it.
      {"subnormal",
       [](std::mt19937& r) {
         return (r() % 2 ? -1.0f : 1.0f) *
                std::ldexp(1.0f + static_cast<float>(r() % 1000) / 999.0f,
                           -70 - static_cast<int>(r() % 3));
       }},
      // Sums near 1 that cancel down to a few units of 2^-149 and climb back.
      {"cancelling",
       [](std::mt19937& r) {
         const float big = r() % 2 ? 1.0f : -1.0f;
         return r() % 3 ? big : big * std::ldexp(1.0f, -75 - static_cast<int>(r() % 5));
       }},
      // Ordinary values among infinities and NaN.
      {"non-finite",
       [](std::mt19937& r) {
         switch (r() % 8) {
           case 0:
             return INFINITY;
           case 1:
             return -INFINITY;
           case 2:
             return std::nanf("");
           default:
             return static_cast<float>(r() % 2001) / 1000.0f - 1.0f;
         }
       }},
  };
  static const std::int32_t kWidths[] = {1, 3, 4, 5, 8, 12, 16, 17, 31, 32, 33, 47, 63, 64, 65, 71};
  std::mt19937 rng(11);
  for (const Case& c : kCases) {
    for (std::int32_t count : kWidths) {
      for (std::int32_t inputs : kWidths) {
        hashnet::layer l(count, inputs);
        for (auto& n : l.neurons) {
          for (auto& w : n.weights) w = c.value(rng);
        }
        std::vector<float> x(static_cast<std::size_t>(inputs));
        for (auto& v : x) v = c.value(rng);
        EXPECT_TRUE(same_sums(sums_of(l, l.neurons.size(), x), reference_sums(l, x)))
            << c.name << ", " << count << " neurons of " << inputs << " inputs";
      }
    }
  }
}

}  // namespace

namespace {

// 1 + 2^-23, then a product of 2^-24 - 2^-70: the double sum 1 + 3 * 2^-24 is a midpoint between
// two floats and rounds to even, 1 + 2^-22, while one rounding of the exact sum would give
// 1 + 2^-23. A fused multiply-add in float gets this wrong; the route through double must not.
TEST(FastPath, DoubleRoundingAtAMidpointIsKept) {
  const float one_up = 1.0f + std::ldexp(1.0f, -23);
  const float just_below_half_ulp = std::ldexp(1.0f, -24) - std::ldexp(1.0f, -47);
  const float expected = 1.0f + std::ldexp(1.0f, -22);
  for (std::int32_t count : {1, 3, 4, 8, 13, 16, 17, 64}) {
    hashnet::layer l(count, 2);
    for (auto& n : l.neurons) n.weights = {one_up, one_up, 0.0f};
    const std::vector<float> x = {1.0f, just_below_half_ulp};
    ASSERT_EQ(test::bits(hashnet::reference_weighted_sum(l.neurons[0], x)), test::bits(expected));
    const std::vector<double> wide(x.begin(), x.end());
    std::vector<float> sums(l.neurons.size());
    hashnet::layer_sums::compute(l, l.neurons.size(), wide.data(), wide.size(), sums.data());
    EXPECT_EQ(test::bits(sums), test::bits(std::vector<float>(sums.size(), expected))) << count;
  }
}

}  // namespace
