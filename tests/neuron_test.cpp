#include "hashnet/neuron.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/draw.h"
#include "net/reference.h"
#include "test_support.h"

namespace {

using test::bits;

TEST(GeneratorValue, IsTheTop15BitsOfRand) {
  const auto values = test::generator_values(12345, 1000);
  for (std::int32_t expected : values) {
    const std::int32_t v = hashnet::next_generator_value();
    ASSERT_EQ(v, expected);
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 32767);
  }
}

TEST(WeightFromValues, MatchesTheWorkedPairs) {
  struct Case {
    std::int32_t a, b;
    float weight;
  };
  const Case cases[] = {
      {32767, 0, 1.0f},           {0, 32767, -1.0f}, {1234, 1234, 0.0f}, {0, 0, 0.0f},
      {1, 0, 3.05185094e-05f},     // nearest float to 1/32767
      {16384, 0, 0.500015259f},    // 16384/32767
      {41, 18467, -0.562334061f},  // -18426/32767
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(hashnet::weight_from_values(c.a, c.b)), bits(c.weight)) << c.a << " - " << c.b;
  }
}

TEST(WeightFromValues, IsTheDoubleQuotientRoundedOnceForEveryDifference) {
  for (std::int32_t d = -32767; d <= 32767; ++d) {
    const float expected = static_cast<float>(static_cast<double>(d) / 32767.0);
    ASSERT_EQ(bits(hashnet::weight_from_values(d, 0)), bits(expected)) << d;
    ASSERT_EQ(bits(hashnet::weight_from_values(32767, 32767 - d)), bits(expected)) << d;
  }
}

// Arguments far outside the generator's range: the difference needs 33 bits. Each expected
// value is the float nearest the exact quotient, worked out with rationals: at 2^16 ... 2^17 a
// float has 7 bits after the point, so these quotients round to the whole or half number below.
TEST(WeightFromValues, ExtremeArgumentsGiveTheNearestFloatToTheExactQuotient) {
  struct Case {
    std::int32_t a, b;
    std::uint32_t weight;
  };
  const Case cases[] = {
      {INT32_MIN, 1, 0xc7800100},          // -2147483649 / 32767 = -65538.0000916 -> -65538
      {1, INT32_MIN, 0x47800100},          // 65538.0000916 -> 65538
      {INT32_MAX, INT32_MIN, 0x48000100},  // 4294967295 / 32767 = 131076.0000916 -> 131076
      {INT32_MIN, INT32_MAX, 0xc8000100},  // -131076
      {INT32_MAX, 0, 0x47800100},          // 65538.0000305 -> 65538
      {0, INT32_MIN, 0x47800100},          // 65538.0000610 -> 65538
      {INT32_MIN, 32767, 0xc7800180},      // -2147516415 / 32767 = -65539.0000610 -> -65539
      {INT32_MIN, INT32_MIN, 0x00000000},  // +0
      {INT32_MAX, INT32_MAX, 0x00000000},
      {-1, 0, 0xb8000100},  // -1 / 32767 = -3.0518509e-05, the float nearest it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(hashnet::weight_from_values(c.a, c.b)), c.weight) << c.a << " - " << c.b;
  }
}

// Differences of more than 24 bits, which a float cannot hold: formed in float, the difference
// or the quotient would be rounded once more and land on the neighbouring float. Each expected
// value is the float nearest d / 32767, worked out in rationals as d * 2^-E / 32767 for the
// float's unit 2^E, rounded to the nearest whole number; the float route is given beside it.
TEST(WeightFromValues, LargeDifferencesAreDividedInDouble) {
  struct Case {
    std::int32_t a, b;
    std::uint32_t weight;
  };
  const Case cases[] = {
      // 2^24 + 1: 16777217 * 2^14 / 32767 = 8388864.508 -> 8388865 * 2^-14 = 512.015686. In
      // float 2^24 + 1 rounds to 2^24, and 2^24 * 2^14 / 32767 = 8388864.004 -> 512.015625.
      {16777217, 0, 0x44000101},
      {0, 16777217, 0xc4000101},
      {16777218, 1, 0x44000101},
      // 32821111 * 2^14 / 32767 = 16411056.326 -> 16411056 * 2^-14 = 1001.65137; the float
      // difference 32821112 gives 16411056.826 -> 1001.65143.
      {32821111, 0, 0x447a69b0},
      {-32821111, 0, 0xc47a69b0},
      // 88974740 * 2^12 / 32767 = 11122181.922 -> 11122182 * 2^-12 = 2715.37646.
      {-88974740, 0, 0xc529b606},
      {0, -88974740, 0x4529b606},
      // 241391733 * 2^11 / 32767 = 15087443.745 -> 15087444 * 2^-11 = 7366.91602.
      {100000000, -141391733, 0x45e63754},
      {-141391733, 100000000, 0xc5e63754},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits(hashnet::weight_from_values(c.a, c.b)), c.weight) << c.a << " - " << c.b;
  }
}

TEST(DrawWeight, KnownFirstDrawAfterSeedOne) {
#ifdef _WIN32
  // The Windows runtime's generator starts 41, 18467 after srand(1).
  std::srand(1);
  ASSERT_EQ(std::rand(), 41);
  ASSERT_EQ(std::rand(), 18467);
  const float expected = -0.562334061f;  // (41 - 18467) / 32767
#elif defined(__GLIBC__)
  // glibc's, on every processor (x86-64 and aarch64 alike), starts 1804289383, 846930886: top
  // 15 bits 27531 and 12923.
  std::srand(1);
  ASSERT_EQ(std::rand(), 1804289383);
  ASSERT_EQ(std::rand(), 846930886);
  const float expected = 0.445814401f;  // (27531 - 12923) / 32767
#else
  GTEST_SKIP() << "no known first values for this C library";
  const float expected = 0.0f;
#endif
  std::srand(1);
  EXPECT_EQ(bits(hashnet::draw_weight()), bits(expected));
}

TEST(Neuron, ShapeAndDrawsFollowTheInputCount) {
  struct Case {
    std::int32_t inputs;
    std::int32_t input_count;
    std::size_t weights;
  };
  const Case cases[] = {
      {0, 1, 1},                                      // the bias weight alone
      {2, 3, 3}, {7, 8, 8}, {-1, 0, 0}, {-5, -4, 0},  // negative count stored, nothing drawn
  };
  for (const Case& c : cases) {
    const auto values = test::generator_values(99, 64);
    const hashnet::neuron n(c.inputs);
    EXPECT_EQ(n.input_count, c.input_count) << c.inputs;
    EXPECT_EQ(bits(n.weights), bits(test::weights_from(values, c.weights))) << c.inputs;
    // Exactly two values per weight were taken.
    EXPECT_EQ(test::next_values(4), test::slice(values, 2 * c.weights, 4)) << c.inputs;
  }
}

TEST(Layer, ShapeAndDrawsFollowTheCounts) {
  struct Case {
    std::int32_t count, inputs;
    std::size_t neurons;
  };
  const Case cases[] = {{3, 2, 3}, {1, 0, 1}, {4, -1, 4}, {0, 5, 0}, {-2, 5, 0}};
  for (const Case& c : cases) {
    const auto values = test::generator_values(7, 256);
    const hashnet::layer l(c.count, c.inputs);
    EXPECT_EQ(l.neuron_count, c.count);
    EXPECT_EQ(l.inputs_per_neuron, c.inputs);
    ASSERT_EQ(l.neurons.size(), c.neurons);
    const std::size_t per_neuron = c.inputs + 1 > 0 ? static_cast<std::size_t>(c.inputs + 1) : 0;
    for (std::size_t i = 0; i < c.neurons; ++i) {
      // Neuron 0 draws first, each neuron all of its weights before the next.
      EXPECT_EQ(l.neurons[i].input_count, c.inputs + 1);
      EXPECT_EQ(bits(l.neurons[i].weights),
                bits(test::weights_from(values, per_neuron, 2 * per_neuron * i)));
    }
    EXPECT_EQ(test::next_values(4), test::slice(values, 2 * per_neuron * c.neurons, 4));
  }
}

TEST(Layer, SameSeedSameWeightsAndNoReseedContinues) {
  const auto values = test::generator_values(2024, 36);
  const hashnet::layer first(3, 2);
  const hashnet::layer second(3, 2);  // continues where the first stopped: values 18 ... 35
  std::srand(2024);
  const hashnet::layer again(3, 2);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(bits(again.neurons[i].weights), bits(first.neurons[i].weights));
    EXPECT_EQ(bits(second.neurons[i].weights), bits(test::weights_from(values, 3, 18 + 6 * i)));
    EXPECT_NE(bits(second.neurons[i].weights), bits(first.neurons[i].weights));
  }
}

TEST(Copies, ShareNothingWithTheirSource) {
  std::srand(5);
  hashnet::layer source(2, 3);
  hashnet::layer copy = source;
  const hashnet::layer before = source;
  source.neurons[0].weights[1] = 42.0f;
  EXPECT_EQ(bits(copy.neurons[0].weights), bits(before.neurons[0].weights));
  copy.neurons[1].weights[3] = -42.0f;
  EXPECT_EQ(bits(source.neurons[1].weights), bits(before.neurons[1].weights));

  hashnet::neuron n(2);
  hashnet::neuron n_copy = n;
  n.weights[0] = 7.0f;
  EXPECT_NE(bits(n_copy.weights[0]), bits(7.0f));
  n_copy = n;  // assignment copies too
  n.weights[2] = 8.0f;
  EXPECT_NE(bits(n_copy.weights[2]), bits(8.0f));
  EXPECT_EQ(bits(n_copy.weights[0]), bits(7.0f));
}

// What a copy must hold: the source's count and weights, so that it evaluates as the source does.
void expect_same_neuron(const hashnet::neuron& copy, const hashnet::neuron& source,
                        const char* how) {
  EXPECT_EQ(copy.input_count, source.input_count) << how;
  EXPECT_EQ(bits(copy.weights), bits(source.weights)) << how;
  // Sums over as many inputs as the neuron reads, and over more and fewer than that.
  for (std::size_t available : {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{12}}) {
    const std::vector<float> inputs(available, 0.75f);
    EXPECT_EQ(bits(hashnet::reference_weighted_sum(copy, inputs)),
              bits(hashnet::reference_weighted_sum(source, inputs)))
        << how << ", " << available << " inputs";
  }
}

void expect_same_layer(const hashnet::layer& copy, const hashnet::layer& source, const char* how) {
  EXPECT_EQ(copy.neuron_count, source.neuron_count) << how;
  EXPECT_EQ(copy.inputs_per_neuron, source.inputs_per_neuron) << how;
  ASSERT_EQ(copy.neurons.size(), source.neurons.size()) << how;
  for (std::size_t j = 0; j < source.neurons.size(); ++j) {
    expect_same_neuron(copy.neurons[j], source.neurons[j], how);
  }
}

// Copies onto objects of another shape, and from sources whose counts a caller changed (the
// count fields are copied as they are, not worked out from the sequences). Every pair differs
// in every count, so that a copy that drops a count, or swaps two, shows.
TEST(Copies, OfANeuronTakeTheSourcesCountAndWeights) {
  struct Case {
    const char* shape;
    std::int32_t source_inputs, target_inputs;
    std::int32_t source_input_count;  // what the caller then set, or the count as built
  };
  const Case cases[] = {
      {"3 inputs onto 7", 3, 7, 4},
      {"7 inputs onto 3", 7, 3, 8},
      {"0 inputs onto 2", 0, 2, 1},
      {"2 inputs onto none", 2, -5, 3},
      {"none onto 4", -5, 4, -4},
      {"count lowered by the caller", 6, 1, 3},
      {"count raised by the caller", 2, 9, 11},
  };
  for (const Case& c : cases) {
    std::srand(3);
    hashnet::neuron source(c.source_inputs);
    source.input_count = c.source_input_count;
    const hashnet::neuron copied(source);
    expect_same_neuron(copied, source, c.shape);
    hashnet::neuron assigned(c.target_inputs);
    assigned = source;
    expect_same_neuron(assigned, source, c.shape);
  }
}

TEST(Copies, OfALayerTakeTheSourcesCountsAndNeurons) {
  struct Case {
    const char* shape;
    std::int32_t source_count, source_inputs, target_count, target_inputs;
    std::int32_t source_neuron_count;  // what the caller then set, or the count as built
  };
  const Case cases[] = {
      {"3 of 2 onto 5 of 4", 3, 2, 5, 4, 3},          {"5 of 4 onto 3 of 2", 5, 4, 3, 2, 5},
      {"2 of 6 onto 6 of 2", 2, 6, 6, 2, 2},          {"4 of 0 onto none", 4, 0, -2, 7, 4},
      {"none onto 3 of 1", -2, 5, 3, 1, -2},          {"count raised by the caller", 2, 3, 4, 1, 9},
      {"count lowered by the caller", 6, 1, 2, 5, 1},
  };
  for (const Case& c : cases) {
    std::srand(4);
    hashnet::layer source(c.source_count, c.source_inputs);
    source.neuron_count = c.source_neuron_count;
    const hashnet::layer copied(source);
    expect_same_layer(copied, source, c.shape);
    hashnet::layer assigned(c.target_count, c.target_inputs);
    assigned = source;
    expect_same_layer(assigned, source, c.shape);
  }
}

// A layer's rows are allocated one after another, so a row whose block (its bytes with the
// allocator's header, rounded) is a multiple of 1 KiB lies 1, 2 or 4 KiB from the next, on the
// same few L1 cache sets. No row the component makes, built, copied or assigned, has such a
// block under the allocators it is built with; its size and bits are those of its weights.
TEST(Neuron, NoRowsBlockIsAMultipleOfAKibibyte) {
  struct allocator {
    std::size_t header, rounding;
  };
  // glibc on 64 bits, glibc on 32 bits, the Windows heap.
  const allocator allocators[] = {{8, 16}, {4, 16}, {8, 8}};
  const auto on_the_stride = [&](const hashnet::neuron& n) {
    for (const allocator& a : allocators) {
      const std::size_t request = n.weights.capacity() * sizeof(float) + a.header;
      if ((request + a.rounding - 1) / a.rounding * a.rounding % 1024 == 0) return true;
    }
    return false;
  };
  for (std::int32_t inputs = 0; inputs <= 2100; ++inputs) {
    std::srand(7);
    const hashnet::neuron built(inputs);
    const hashnet::neuron copied(built);
    hashnet::neuron assigned(0);
    assigned = built;
    const hashnet::neuron* const rows[] = {&built, &copied, &assigned};
    for (const hashnet::neuron* n : rows) {
      ASSERT_FALSE(on_the_stride(*n)) << inputs << " inputs";
      ASSERT_EQ(n->weights.size(), static_cast<std::size_t>(inputs) + 1);
    }
    const auto values = test::generator_values(7, 2 * (static_cast<std::size_t>(inputs) + 1));
    for (std::size_t k = 0; k < built.weights.size(); ++k) {
      const float drawn = hashnet::weight_from_values(values[2 * k], values[2 * k + 1]);
      ASSERT_EQ(bits(copied.weights[k]), bits(drawn)) << inputs << " inputs, weight " << k;
      ASSERT_EQ(bits(assigned.weights[k]), bits(drawn)) << inputs << " inputs, weight " << k;
    }
  }
}

}  // namespace
