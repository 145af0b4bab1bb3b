// The fast evaluation against the plain reference, bit for bit, over many random networks:
// widths on and off every block size, no neurons, no inputs, one hidden layer and several,
// weights and inputs of every magnitude, subnormals, infinities and NaN, and networks whose
// counts a caller has changed.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hashnet/network.h"
#include "net/cpu_features.h"
#include "net/evaluation.h"
#include "net/fast_logistic.h"
#include "net/layer_sums.h"
#include "net/reference.h"
#include "processor_features.h"
#include "test_support.h"

#ifdef TEST_HAVE_CPUID
#include <xmmintrin.h>
#endif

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
    EXPECT_TRUE(same_outputs(hashnet::evaluation::run_without_fma(n, inputs), expected))
        << "evaluation without FMA, topology " << n.input_count << "," << n.output_count << ","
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

// The narrow layers' bodies of their own width: every layer of 1 to 8 neurons (one past the
// widest of them) over 0 to 24 inputs (each side of every chain threshold and of the inputs below
// which narrow layers are chains), as hidden layers and as the output layer, as built and with one
// neuron's counts or weights changed by a caller.
TEST(FastPath, MatchesTheReferenceOnNarrowLayers) {
  std::mt19937 rng(5);
  for (std::int32_t count = 1; count <= 8; ++count) {
    for (std::int32_t inputs = 0; inputs <= 24; ++inputs) {
      for (std::int32_t hidden = 0; hidden <= 2; ++hidden) {
        std::srand(static_cast<unsigned>(count * 100 + inputs));
        hashnet::network n(inputs, count, hidden, count);
        expect_fast_equals_reference(n, rng, true);
        hashnet::neuron& one =
            n.layers[rng() % n.layers.size()].neurons[rng() % static_cast<std::uint32_t>(count)];
        switch (rng() % 3) {
          case 0:
            one.input_count += static_cast<std::int32_t>(rng() % 5) - 2;
            break;
          case 1:
            one.weights.resize(one.weights.size() / 2);
            break;
          default:
            one.weights.push_back(0.75f);
            break;
        }
        expect_fast_equals_reference(n, rng, true);
      }
    }
  }
}

// Networks narrow in every layer, so that each layer takes its narrow body: up to ten layers and
// up to 65 inputs (a layer of one neuron is narrow over any number: past the stack buffer's
// room), each as built and then with one neuron's counts or weights changed by a caller in each
// way that moves it off its shape as built (input count zero, negative, one short, one long; no
// room left for the bias; no weights).
TEST(FastPath, MatchesTheReferenceOnNetworksNarrowThroughout) {
  struct shape {
    std::int32_t inputs, outputs, hidden, width;
  };
  std::vector<shape> shapes;
  for (std::int32_t hidden = 0; hidden <= 9; ++hidden) {
    for (const std::int32_t width : {1, 3, 7}) {
      for (const std::int32_t inputs : {0, 2, 7}) shapes.push_back({inputs, width, hidden, width});
    }
  }
  for (const std::int32_t inputs : {63, 64, 65}) {
    for (const std::int32_t hidden : {0, 1, 7}) shapes.push_back({inputs, 1, hidden, 1});
    shapes.push_back({inputs, 2, 1, 1});
  }
  std::mt19937 rng(30);
  for (const shape& t : shapes) {
    std::srand(static_cast<unsigned>(t.inputs * 1000 + t.hidden * 10 + t.width));
    const hashnet::network built(t.inputs, t.outputs, t.hidden, t.width);
    expect_fast_equals_reference(built, rng, true);
    for (int change = 0; change < 6; ++change) {
      hashnet::network n = built;
      hashnet::layer& l = n.layers[rng() % n.layers.size()];
      hashnet::neuron& one = l.neurons[rng() % l.neurons.size()];
      const std::int32_t as_built = one.input_count;
      switch (change) {
        case 0:
          one.input_count = 0;
          break;
        case 1:
          one.input_count = -1;
          break;
        case 2:
          one.input_count = as_built - 1;
          break;
        case 3:
          one.input_count = as_built + 1;
          break;
        case 4:
          one.weights.resize(static_cast<std::size_t>(as_built - 1));
          break;
        default:
          one.weights.clear();
          break;
      }
      expect_fast_equals_reference(n, rng, true);
    }
  }
}

// Sums whose activation the guard sends to the literal formula, through a narrow layer of each
// width: one input, weight 1 and bias weight 0, so that each neuron's sum is the input itself.
TEST(FastPath, NarrowLayersFallBackNearBoundaries) {
  static const std::uint32_t guarded[] = {
#include "activation_near_boundaries.inc"
  };
  for (std::int32_t count = 1; count <= 8; ++count) {
    hashnet::network n(1, count, 0, 1);
    std::vector<float> weights;
    for (std::int32_t j = 0; j < count; ++j) {
      weights.push_back(1.0f);
      weights.push_back(0.0f);
    }
    n.import_weights(weights);
    for (const std::uint32_t b : guarded) {
      for (const float sum : {test::from_bits(b), -test::from_bits(b)}) {
        const std::vector<float> in = {sum};
        const std::vector<float> out = n.feed_forward(in);
        ASSERT_EQ(out.size(), static_cast<std::size_t>(count));
        const float expected = hashnet::network::logistic(sum, 1.0f);
        for (const float y : out) EXPECT_EQ(test::bits(y), test::bits(expected)) << sum;
        for (const float y : hashnet::evaluation::run_without_fma(n, in)) {
          EXPECT_EQ(test::bits(y), test::bits(expected)) << sum;
        }
      }
    }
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

// The L1 set that a row starts in: 64-byte lines, 64 sets, as on the processors the vector
// kernels are laid out for.
std::size_t set_of(const float* row) { return reinterpret_cast<std::uintptr_t>(row) / 64 % 64; }

// `count` empty rows of capacity 2046 floats (8184 bytes, which every allocator the tests run
// under puts in an 8 KiB block), all starting in one L1 set: as many are asked for as it takes,
// and those of the set that most of them start in are kept. Empty where the allocator never
// gives that many in one set.
std::vector<hashnet::weight_list> rows_in_one_set(std::size_t count) {
  // Every list of rows is made first, so that no block of theirs lies between two rows.
  std::vector<std::vector<hashnet::weight_list>> by_set(64);
  for (auto& same : by_set) same.reserve(count);
  for (std::size_t asked = 0; asked < 16 * count + 64; ++asked) {
    hashnet::weight_list row;
    row.reserve(2046);
    std::vector<hashnet::weight_list>& same = by_set[set_of(row.data())];
    same.push_back(std::move(row));
    if (same.size() == count) return std::move(same);
  }
  return {};
}

// Layers whose rows crowd the L1 cache's sets, as an allocator with size classes of whole KiB
// places them: more of the rows a block would read start in one set than the cache has ways, so
// the kernels read the layer in shorter blocks. The rows are moved into the
// layer's neurons (their storage, and so their sets, stay) and given their weights in place. In
// each layout the sums are the plain ones, at counts on and off the groups and blocks of each
// kernel, and the entries past the layer stay as they were.
TEST_P(EveryKernel, GivesTheReferenceSumsOnRowsThatShareCacheSets) {
  enum class layout {
    one_set,      // every row in one set
    two_sets,     // rows alternating between two sets
    crowded_end,  // the layer's own rows first, then rows of one set
  };
  struct Case {
    layout placed;
    std::int32_t inputs;
  };
  // 224 inputs: the shortest rows whose blocks look at their sets; 223 below it, so read in
  // whole blocks whatever the sets.
  static const Case kCases[] = {{layout::one_set, 2045},    {layout::one_set, 1019},
                                {layout::one_set, 224},     {layout::one_set, 223},
                                {layout::two_sets, 1301},   {layout::two_sets, 517},
                                {layout::crowded_end, 301}, {layout::crowded_end, 2045}};
  static const std::int32_t kCounts[] = {13, 17, 19, 25, 33,  49,  64, 65,
                                         68, 69, 72, 73, 100, 137, 200};
  std::mt19937 rng(31);
  // Weights and inputs of -1 ... 1, so that every sum is finite and tells each row from another.
  const auto tame = [&rng] { return static_cast<float>(rng() % 2001) / 1000.0f - 1.0f; };
  const float untouched = test::from_bits(0x7fc12345u);  // a NaN no sum here can give
  for (const Case& c : kCases) {
    for (const std::int32_t count : kCounts) {
      const auto rows = static_cast<std::size_t>(count);
      std::srand(2);
      hashnet::layer l(count, c.inputs);
      std::vector<hashnet::weight_list> placed;
      if (c.placed == layout::two_sets) {
        std::vector<hashnet::weight_list> a = rows_in_one_set((rows + 1) / 2);
        std::vector<hashnet::weight_list> b = rows_in_one_set(rows / 2);
        ASSERT_FALSE(a.empty() || b.empty()) << "no rows of one set from this allocator";
        for (std::size_t j = 0; j < rows; ++j) {
          placed.push_back(std::move(j % 2 == 0 ? a[j / 2] : b[j / 2]));
        }
      } else {
        const std::size_t own = c.placed == layout::crowded_end ? rows / 3 : 0;
        std::vector<hashnet::weight_list> same = rows_in_one_set(rows - own);
        ASSERT_FALSE(same.empty()) << "no rows of one set from this allocator";
        for (std::size_t j = 0; j < rows; ++j) {
          if (j >= own) placed.push_back(std::move(same[j - own]));
        }
        placed.insert(placed.begin(), own, hashnet::weight_list());
        for (std::size_t j = 0; j < own; ++j) placed[j] = std::move(l.neurons[j].weights);
      }
      for (std::size_t j = 0; j < rows; ++j) {
        hashnet::weight_list& row = placed[j];
        const float* const storage = row.data();
        row.assign(static_cast<std::size_t>(c.inputs) + 1, 0.0f);
        for (float& w : row) w = tame();
        ASSERT_EQ(row.data(), storage);
        l.neurons[j].weights = std::move(row);
        ASSERT_EQ(l.neurons[j].weights.data(), storage);
      }
      // The premise, where the layout gives enough rows of one set: some 64 rows of the layer
      // have more than 12 in one set.
      std::size_t most_in_a_set = 0;
      for (std::size_t from = 0; from < rows; from += 64) {
        std::size_t in_set[64] = {};
        for (std::size_t j = from; j < std::min(rows, from + 64); ++j) {
          most_in_a_set = std::max(most_in_a_set, ++in_set[set_of(l.neurons[j].weights.data())]);
        }
      }
      if (c.placed == layout::one_set || rows >= 33) {
        ASSERT_GT(most_in_a_set, 12u) << count << " neurons";
      }
      std::vector<float> x(static_cast<std::size_t>(c.inputs));
      for (float& v : x) v = tame();
      const std::vector<double> wide(x.begin(), x.end());
      std::vector<float> sums(rows + 16, untouched);
      hashnet::layer_sums::compute_with(GetParam(), l, rows, wide.data(), wide.size(), sums.data());
      const std::vector<float> past(sums.begin() + count, sums.end());
      sums.resize(rows);
      EXPECT_TRUE(same_sums(sums, reference_sums(l, x)))
          << count << " neurons of " << c.inputs << " inputs, layout "
          << static_cast<int>(c.placed);
      EXPECT_EQ(test::bits(past), test::bits(std::vector<float>(past.size(), untouched)))
          << count << " neurons of " << c.inputs << " inputs: written past the layer";
    }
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

// `sums` with each zero that is a zero of opposite sign in `expected` given that one's sign: the
// only way the chains kernel's sums may differ from the plain ones (layer_sums::chain_sum).
std::vector<float> zeros_as_in(std::vector<float> sums, const std::vector<float>& expected) {
  for (std::size_t i = 0; i < sums.size() && i < expected.size(); ++i) {
    if (sums[i] == 0.0f && expected[i] == 0.0f) sums[i] = expected[i];
  }
  return sums;
}

// compute's own path for narrow layers, on each side of every threshold of kernel_for: layers
// of 1 to 24 neurons, all alike or with one neuron whose counts differ from the others' (which
// the shortcut for two and three neurons must not take as one block), against the plain sums.
TEST(FastPath, ComputeGivesTheReferenceSumsOnNarrowLayers) {
  enum class change { none, first_input_count, last_input_count, middle_weights_cut };
  const change kChanges[] = {change::none, change::first_input_count, change::last_input_count,
                             change::middle_weights_cut};
  const std::int32_t kInputs[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 22, 23, 24, 40};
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
        const std::vector<float> expected = reference_sums(l, x);
        const bool chains =
            hashnet::layer_sums::kernel_here(l.neurons.size(), wide.size()) == kernel::chains;
        EXPECT_TRUE(same_sums(chains ? zeros_as_in(sums, expected) : sums, expected))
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

// Rounding modes other than to nearest: every path of the evaluation gives logistic's bits as
// logistic computes them in the same mode.
namespace {

struct rounding {
  int mode;
  const char* name;
};
const rounding kRoundings[] = {{FE_TONEAREST, "to nearest"},
                               {FE_TOWARDZERO, "toward zero"},
                               {FE_DOWNWARD, "downward"},
                               {FE_UPWARD, "upward"}};

#ifdef TEST_HAVE_CPUID
// The rounding-control bits of each x86 unit: MXCSR's for SSE, the control word's for x87.
constexpr unsigned sse_rounding_bits = 0x6000u;
constexpr unsigned sse_toward_zero = 0x6000u, sse_downward = 0x2000u, sse_upward = 0x4000u;
constexpr unsigned x87_rounding_bits = 0x0c00u;
constexpr unsigned x87_toward_zero = 0x0c00u, x87_downward = 0x0400u, x87_upward = 0x0800u;

unsigned short x87_control() {
  unsigned short cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}
void set_x87_control(unsigned short cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }
#endif

// Rounds as set in it, and as before once it ends however the test leaves it (a failed ASSERT
// returns, an exception unwinds): fesetround for every unit at once, or on x86 one unit's
// control alone. While it is in force the tests make calls and no rounded arithmetic of their
// own (only negations, comparisons and scalings by powers of two, exact in every mode), so that
// nothing the compiler folds or moves, assuming rounding to nearest, can stand in for a result
// computed in the mode.
class rounding_scope {
 public:
  rounding_scope() : before_(std::fegetround()) {
#ifdef TEST_HAVE_CPUID
    mxcsr_ = _mm_getcsr();
    x87_ = x87_control();
#endif
  }
  ~rounding_scope() {
    std::fesetround(before_);
#ifdef TEST_HAVE_CPUID
    _mm_setcsr(mxcsr_);
    set_x87_control(x87_);
#endif
  }
  rounding_scope(const rounding_scope&) = delete;
  rounding_scope& operator=(const rounding_scope&) = delete;

  bool set(int mode) { return std::fesetround(mode) == 0; }
#ifdef TEST_HAVE_CPUID
  void set_sse_only(unsigned bits) { _mm_setcsr((mxcsr_ & ~sse_rounding_bits) | bits); }
  void set_x87_only(unsigned bits) {
    set_x87_control(static_cast<unsigned short>((x87_ & ~x87_rounding_bits) | bits));
  }
#endif

 private:
  int before_;
#ifdef TEST_HAVE_CPUID
  unsigned mxcsr_;
  unsigned short x87_;
#endif
};

// A float's bits in hexadecimal, for the messages.
std::string hex_bits(float f) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(test::bits(f)));
  return text;
}

// The sums of the sweep, every one of them exact in every mode as the networks below form it.
// `sparseness` multiplies the strides.
std::vector<float> rounding_sweep(std::uint32_t sparseness) {
  std::vector<float> sums;
  // k * 2^-22 for |k| <= 4096: logistic(s) = 1/2 + k 2^-24 - s^3 / 48 + ..., which for |k| up to
  // about 700 lies within the approximation's error of the float 1/2 + k 2^-24. That float is a
  // rounding boundary of every directed mode and of none of rounding to nearest, and the guard
  // keeps d clear only of the latter's (the midpoints between floats).
  for (int k = -4096; k <= 4096; ++k) sums.push_back(std::ldexp(static_cast<float>(k), -22));
  // Floats of each sign at fixed strides of their bits: densely from 2^-20 to 708, the range of
  // the approximation where d crosses every binade from 2^-1022 to 1; more sparsely below, where
  // d lies within 2^-22 of 1/2 (on both sides of it); and past the approximation's range.
  const auto strided = [&](std::uint32_t first, std::uint32_t end, std::uint32_t stride) {
    for (std::uint32_t b = first; b < end; b += stride * sparseness) {
      sums.push_back(test::from_bits(b));
      sums.push_back(test::from_bits(b | 0x80000000u));
    }
  };
  strided(0x35800000u, 0x44310000u, 257);
  strided(0x00000000u, 0x35800000u, 4099);
  strided(0x44310000u, 0x7f800000u, 65537);
  return sums;
}

using evaluator = hashnet::weight_list (*)(const hashnet::network&, const hashnet::weight_list&);
hashnet::weight_list by_feed_forward(const hashnet::network& n, const hashnet::weight_list& in) {
  return n.feed_forward(in);
}

// Each evaluation at widths that take every share of the activation somewhere: one sum at a
// time (1, and 5 outside Windows), AVX2 blocks (5 on Windows, 13), AVX-512 blocks and the sums
// after them (23, 64), on a processor that has them.
struct path {
  const char* name;
  evaluator evaluate;
  std::int32_t width;
};
const path kPaths[] = {
    {"feed_forward", by_feed_forward, 1},
    {"feed_forward", by_feed_forward, 5},
    {"feed_forward", by_feed_forward, 13},
    {"feed_forward", by_feed_forward, 23},
    {"feed_forward", by_feed_forward, 64},
    {"run_without_fma", hashnet::evaluation::run_without_fma, 1},
    {"run_without_fma", hashnet::evaluation::run_without_fma, 13},
    {"run_without_fma", hashnet::evaluation::run_without_fma, 64},
};

// How many differ on each path, for the messages.
std::string by_each_path(const std::vector<std::size_t>& counts) {
  std::string text = ":";
  for (std::size_t p = 0; p < counts.size(); ++p) {
    text += " " + std::string(kPaths[p].name) + " at width " + std::to_string(kPaths[p].width) +
            " " + std::to_string(counts[p]) + (p + 1 < counts.size() ? "," : "");
  }
  return text;
}

// Weights under which neuron j of a layer reading one input, 0, has the sum sums[j] exactly in
// every mode: input weight 0 (0 times 0, plus 0), bias weight -sums[j] (times the bias input
// -1, plus 0).
std::vector<float> weights_for_sums(const std::vector<float>& sums) {
  std::vector<float> weights;
  for (const float s : sums) {
    weights.push_back(0.0f);
    weights.push_back(-s);
  }
  return weights;
}

// In the rounding in force: the sums taken in turn by the paths, a path's width at a time (the
// last ones padded with 0), each as the output layer's sums, against logistic(sum, 1).
::testing::AssertionResult outputs_are_logistics(const std::vector<float>& sums) {
  std::vector<hashnet::network> nets;
  for (const path& p : kPaths) nets.emplace_back(1, p.width, 0, 0);
  std::size_t mismatches = 0;
  std::vector<std::size_t> by_path(nets.size(), 0);
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  std::size_t p = 0;
  for (std::size_t i = 0; i < sums.size(); p = (p + 1) % nets.size()) {
    const auto width = static_cast<std::size_t>(kPaths[p].width);
    std::vector<float> chunk(width, 0.0f);
    for (std::size_t j = 0; j < width && i + j < sums.size(); ++j) chunk[j] = sums[i + j];
    i += width;
    nets[p].import_weights(weights_for_sums(chunk));
    const hashnet::weight_list out = kPaths[p].evaluate(nets[p], {0.0f});
    for (std::size_t j = 0; j < width; ++j) {
      const float expected = hashnet::network::logistic(chunk[j], 1.0f);
      if (j < out.size() && test::bits(out[j]) == test::bits(expected)) continue;
      ++by_path[p];
      if (++mismatches <= 5) {
        result << "\n  " << kPaths[p].name << " at width " << width << ": sum "
               << hex_bits(chunk[j]) << " gives " << (j < out.size() ? hex_bits(out[j]) : "none")
               << ", logistic " << hex_bits(expected);
      }
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return result << "\n  " << mismatches << " of " << sums.size() << " sums differ"
                << by_each_path(by_path);
}

// The same for a hidden layer's activations, which go on, widened to double, as the next layer's
// inputs: hidden neuron j has the sum sums[j]; output neuron j takes hidden activation j times
// w = 2^(24 - its exponent), expected logistic(sums[j], 1) in the mode, and as its bias that
// expected activation times w. Its sum is exact: 0 where activation j is logistic's, and an
// output of exactly 1/2 (0x3f000000, in every mode); at least 2 in magnitude where it differs
// by an ulp (of a normal float), and an output far from 1/2.
::testing::AssertionResult hidden_activations_are_logistics(const std::vector<float>& sums) {
  std::vector<hashnet::network> nets;
  for (const path& p : kPaths) nets.emplace_back(1, p.width, 1, p.width);
  std::size_t mismatches = 0;
  std::vector<std::size_t> by_path(nets.size(), 0);
  ::testing::AssertionResult result = ::testing::AssertionFailure();
  std::size_t p = 0;
  for (std::size_t i = 0; i < sums.size(); p = (p + 1) % nets.size()) {
    const auto width = static_cast<std::size_t>(kPaths[p].width);
    std::vector<float> chunk(width, 0.0f);
    for (std::size_t j = 0; j < width && i + j < sums.size(); ++j) chunk[j] = sums[i + j];
    i += width;
    std::vector<float> weights = weights_for_sums(chunk);
    for (std::size_t j = 0; j < width; ++j) {
      const float a = hashnet::network::logistic(chunk[j], 1.0f);
      const int shift = a == 0.0f ? 127 : std::min(127, 24 - std::ilogb(a));
      for (std::size_t k = 0; k < width; ++k)
        weights.push_back(k == j ? std::ldexp(1.0f, shift) : 0.0f);
      weights.push_back(std::ldexp(a, shift));  // exact: a power of two
    }
    nets[p].import_weights(weights);
    const hashnet::weight_list out = kPaths[p].evaluate(nets[p], {0.0f});
    for (std::size_t j = 0; j < width; ++j) {
      if (j < out.size() && test::bits(out[j]) == 0x3f000000u) continue;
      ++by_path[p];
      if (++mismatches <= 5) {
        result << "\n  " << kPaths[p].name << " at width " << width << ": hidden sum "
               << hex_bits(chunk[j]) << " makes output "
               << (j < out.size() ? hex_bits(out[j]) : "none");
      }
    }
  }
  if (mismatches == 0) return ::testing::AssertionSuccess();
  return result << "\n  " << mismatches << " of " << sums.size() << " hidden sums differ"
                << by_each_path(by_path);
}

// A logistic just below a float: 0x1.35p-13 = 618 * 2^-22, so logistic's d = 1/2 + 618 * 2^-24
// less s^3 / 48 (about 6.7e-14) and more: below the float 0x3f00026a by far more than the double
// roundings of exp, the add and the division can move it in any mode (at most an ulp each, a few
// 1e-16 in all). So 0x3f00026a to nearest and upward, the float below it, 0x3f000269, toward
// zero and downward.
TEST(RoundingModes, ALogisticJustBelowAFloatGivesItsHandWorkedBits) {
  const float sum = 0x1.35p-13f;
  const std::uint32_t expected[] = {0x3f00026au, 0x3f000269u, 0x3f000269u, 0x3f00026au};
  hashnet::network n(1, 1, 0, 0);
  n.import_weights({1.0f, 0.0f});
  for (std::size_t m = 0; m < std::size(kRoundings); ++m) {
    SCOPED_TRACE(kRoundings[m].name);
    rounding_scope scope;
    ASSERT_TRUE(scope.set(kRoundings[m].mode));
    const float literal = hashnet::network::logistic(sum, 1.0f);
    const hashnet::weight_list fast = n.feed_forward({sum});
    const hashnet::weight_list without_fma = hashnet::evaluation::run_without_fma(n, {sum});
    EXPECT_EQ(test::bits(literal), expected[m]);
    EXPECT_EQ(test::bits(fast), std::vector<std::uint32_t>{expected[m]});
    EXPECT_EQ(test::bits(without_fma), std::vector<std::uint32_t>{expected[m]});
  }
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
}

TEST(RoundingModes, OutputsAreLogisticsInEveryMode) {
  const std::vector<float> sums = rounding_sweep(1);
  for (const rounding& r : kRoundings) {
    rounding_scope scope;
    ASSERT_TRUE(scope.set(r.mode)) << r.name;
    EXPECT_TRUE(outputs_are_logistics(sums)) << r.name;
  }
}

TEST(RoundingModes, HiddenActivationsAreLogisticsInEveryMode) {
  const std::vector<float> sums = rounding_sweep(8);
  for (const rounding& r : kRoundings) {
    rounding_scope scope;
    ASSERT_TRUE(scope.set(r.mode)) << r.name;
    EXPECT_TRUE(hidden_activations_are_logistics(sums)) << r.name;
  }
}

// The weighted sums round in the mode too, through every kernel: random networks against the
// plain reference evaluation in the same mode.
TEST(RoundingModes, RandomNetworksMatchTheReferenceInEveryMode) {
  for (const rounding& r : kRoundings) {
    SCOPED_TRACE(r.name);
    std::mt19937 rng(5);
    for (int trial = 0; trial < 60; ++trial) {
      std::srand(static_cast<unsigned>(trial));
      hashnet::network n(any_width(rng, 40), any_width(rng, 40),
                         static_cast<std::int32_t>(rng() % 4), any_width(rng, 40));
      const bool tame = trial % 2 == 0;
      n.import_weights(hostile_list(rng, static_cast<std::size_t>(n.count_weights()), tame));
      const auto inputs = hostile_list(rng, static_cast<std::size_t>(n.input_count), tame);
      rounding_scope scope;
      ASSERT_TRUE(scope.set(r.mode));
      EXPECT_TRUE(same_outputs(n.feed_forward(inputs), hashnet::reference_feed_forward(n, inputs)))
          << "topology " << n.input_count << "," << n.output_count << "," << n.hidden_layer_count
          << "," << n.neurons_per_hidden_layer;
    }
  }
}

#ifdef TEST_HAVE_CPUID
// One unit directed and the other to nearest: MXCSR alone (which fegetround, reading the x87
// control word, would not report on x86-64) rounds the sums, 1 / (1 + e) and the narrowing; the
// x87 control word alone rounds the C library's exp on 32-bit x86 and nothing on x86-64.
TEST(RoundingModes, EachUnitsRoundingAloneIsFollowed) {
  struct Case {
    const char* name;
    bool sse;
    unsigned bits;
  };
  const Case kCases[] = {
      {"SSE toward zero", true, sse_toward_zero}, {"SSE downward", true, sse_downward},
      {"SSE upward", true, sse_upward},           {"x87 toward zero", false, x87_toward_zero},
      {"x87 downward", false, x87_downward},      {"x87 upward", false, x87_upward},
  };
  const std::vector<float> sums = rounding_sweep(16);
  for (const Case& c : kCases) {
    rounding_scope scope;
    if (c.sse) {
      scope.set_sse_only(c.bits);
    } else {
      scope.set_x87_only(c.bits);
    }
    EXPECT_TRUE(outputs_are_logistics(sums)) << c.name;
  }
  EXPECT_EQ(_mm_getcsr() & sse_rounding_bits, 0u);
  EXPECT_EQ(x87_control() & x87_rounding_bits, 0u);
}
#endif

}  // namespace

// The build of the evaluation that run() takes, by the processor's features and the rounding.
namespace hashnet::evaluation {
void PrintTo(body b, std::ostream* os) {
  switch (b) {
    case body::without_fma:
      *os << "without_fma";
      return;
    case body::with_fma:
      *os << "with_fma";
      return;
    case body::literal:
      *os << "literal";
      return;
  }
  *os << "body " << static_cast<int>(b);
}
}  // namespace hashnet::evaluation

namespace {

using hashnet::evaluation::body;

// Processors by the features of cpu::feature_names they give. The one-sum FMA variant needs FMA
// alone (its row), so a processor with FMA and without AVX2, as AMD's Piledriver, takes the FMA
// body although it has no AVX2 variant; a processor with AVX2 and without FMA (none is known)
// has neither. Elsewhere than x86 there is one body.
TEST(EvaluationBody, FollowsTheOneSumFmaVariantAndTheRounding) {
  struct Case {
    const char* processor;
    const char* features;
    body to_nearest;  // on x86; the other modes take the literal body there
  };
  const Case kCases[] = {
      {"Zen 4 (AVX-512, AVX2, FMA)", "sse2,avx,avx2,fma,avx512f,avx512vl", body::with_fma},
      {"Haswell (AVX2 and FMA)", "sse2,avx,avx2,fma", body::with_fma},
      {"Piledriver (FMA, no AVX2)", "sse2,avx,fma", body::with_fma},
      {"AVX2 without FMA", "sse2,avx,avx2", body::without_fma},
      {"AVX-512 without FMA", "sse2,avx,avx512f,avx512vl", body::without_fma},
      {"Sandy Bridge (AVX, no FMA)", "sse2,avx", body::without_fma},
      {"Westmere (no AVX)", "sse2", body::without_fma},
  };
  for (const Case& c : kCases) {
    const hashnet::fast_logistic::share_basis variants =
        hashnet::fast_logistic::share_basis_for(hashnet::cpu::parse(c.features).all);
#ifdef TEST_HAVE_CPUID
    EXPECT_EQ(hashnet::evaluation::body_for(variants, true), c.to_nearest) << c.processor;
    EXPECT_EQ(hashnet::evaluation::body_for(variants, false), body::literal) << c.processor;
#else
    EXPECT_EQ(hashnet::evaluation::body_for(variants, true), body::without_fma) << c.processor;
    EXPECT_EQ(hashnet::evaluation::body_for(variants, false), body::without_fma) << c.processor;
#endif
  }
}

// On the processor this runs on, by the tests' own reading of CPUID: the FMA body where it has
// FMA (under qemu-x86_64 too, with features taken away).
TEST(EvaluationBody, OnThisProcessor) {
  const hashnet::fast_logistic::share_basis here =
      hashnet::fast_logistic::share_basis_for(hashnet::cpu::here());
#ifdef TEST_HAVE_CPUID
  EXPECT_EQ(hashnet::evaluation::body_for(here, true),
            test::processor_features().fma ? body::with_fma : body::without_fma);
#else
  EXPECT_EQ(hashnet::evaluation::body_for(here, true), body::without_fma);
#endif
}

}  // namespace
