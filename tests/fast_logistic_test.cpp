#include "net/fast_logistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "hashnet/network.h"
#include "test_support.h"

namespace {

namespace fl = hashnet::fast_logistic;
using test::bits;

constexpr float inf = std::numeric_limits<float>::infinity();

float literal(float sum) { return hashnet::network::logistic(sum, 1.0f); }

// Runs `check(v)` for every variant the processor runs; VariantsThisProcessorLacks names the
// others.
template <typename Check>
void for_each_variant(Check check) {
  for (const fl::variant v : fl::all_variants) {
    if (!fl::available(v)) continue;
    SCOPED_TRACE(fl::name(v));
    check(v);
  }
}

// The variants the rest of this file leaves out here, each with the feature it lacks.
TEST(FastLogistic, VariantsThisProcessorLacks) {
  std::string missing;
  for (const fl::variant v : fl::all_variants) {
    if (const char* feature = fl::missing_feature(v)) {
      missing += std::string(" ") + fl::name(v) + " (the processor lacks " + feature + ")";
    }
  }
  if (!missing.empty()) GTEST_SKIP() << "variants not run:" << missing;
}

// Every way of computing `sums`: each variant into floats, into doubles and in place, and the
// chooser; each result must be the literal formula's bits.
void expect_literal(const std::vector<float>& sums) {
  std::vector<float> want;
  for (const float s : sums) want.push_back(literal(s));
  const std::size_t n = sums.size();
  for_each_variant([&](fl::variant v) {
    std::vector<float> narrow(n);
    std::vector<double> wide(n);
    std::vector<float> in_place = sums;
    fl::apply_with(v, sums.data(), n, narrow.data());
    fl::apply_with(v, sums.data(), n, wide.data());
    fl::apply_with(v, in_place.data(), n, in_place.data());
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(bits(narrow[i]), bits(want[i])) << "sum " << sums[i] << " at " << i;
      EXPECT_EQ(bits(wide[i]), bits(static_cast<double>(want[i]))) << "sum " << sums[i];
      EXPECT_EQ(bits(in_place[i]), bits(want[i])) << "sum " << sums[i] << " in place";
    }
  });
  std::vector<float> chosen(n);
  std::vector<double> chosen_wide(n);
  fl::apply(sums.data(), n, chosen.data());
  fl::apply(sums.data(), n, chosen_wide.data());
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(bits(fl::one(sums[i])), bits(want[i])) << "sum " << sums[i];
    EXPECT_EQ(bits(chosen[i]), bits(want[i])) << "sum " << sums[i];
    EXPECT_EQ(bits(chosen_wide[i]), bits(static_cast<double>(want[i]))) << "sum " << sums[i];
  }
}

TEST(FastLogistic, ValuesTheRulesFix) {
  struct Case {
    float sum;
    std::uint32_t result;  // bits of the float, 1 / (1 + e^-sum) worked out in high precision
  };
  const Case cases[] = {
      {0.0f, 0x3f000000},     // 0.5
      {-0.0f, 0x3f000000},    // 0.5
      {2.0f, 0x3f617beb},     // 0.880797088
      {-1.0f, 0x3e89b2b1},    // 0.268941432
      {1.0f, 0x3f3b26a8},     // 0.731058598
      {10.0f, 0x3f7ffd06},    // 0.999954581
      {18.0f, 0x3f800000},    // 1.0 from 17.33 on
      {40.0f, 0x3f800000},    // e^-40 far below 1 + e's last bit
      {700.0f, 0x3f800000},   // inside the approximation's range
      {1e5f, 0x3f800000},     // outside it
      {inf, 0x3f800000},      //
      {-103.0f, 0x00000001},  // the smallest subnormal
      {-104.0f, 0x00000000},  // 0 from -103.28 on
      {-700.0f, 0x00000000},  //
      {-1e5f, 0x00000000},    //
      {-inf, 0x00000000},     //
  };
  std::vector<float> sums;
  for (const Case& c : cases) {
    EXPECT_EQ(bits(literal(c.sum)), c.result) << c.sum;
    sums.push_back(c.sum);
  }
  expect_literal(sums);
  for_each_variant([&](fl::variant v) {
    std::vector<float> out(sums.size());
    fl::apply_with(v, sums.data(), sums.size(), out.data());
    for (std::size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(bits(out[i]), cases[i].result);
  });
}

// The guard itself: within d * 2^-40 of a rounding boundary (a midpoint between adjacent
// floats) it must refuse; well away from every one it must accept. Normal results have their
// boundaries at double bit patterns ending in 1 and 28 zeros below the float's last bit;
// subnormal ones at odd multiples of 2^-150, whose double patterns end in zeros.
TEST(FastLogistic, GuardRefusesNearRoundingBoundaries) {
  struct Case {
    double d;
    bool clear;
  };
  const double mid = 0.75 + 0x1p-25;    // between 0.75 and the next float, 0.75 + 2^-24
  const double sub_mid = 3 * 0x1p-150;  // between the subnormals 2^-149 and 2^-148
  const Case cases[] = {
      {0.75, true},
      {mid, false},
      {mid + 0x1p-40, false},  // 2^13 double ulps of 2^-53: the margin's edge
      {mid - 0x1p-40, false},
      {mid + 0x1p-39, true},
      {mid - 0x1p-39, true},
      {0.5 + 0x1p-25, false},  // the first midpoint of a binade
      {0.5 - 0x1p-26, false},  // the last midpoint of the binade below
      {1.0 - 0x1p-25, false},  // between the largest float below 1 and 1
      {1.0, true},
      {0x1p-126 + 0x1p-150, false},  // the smallest normal floats' spacing is still 2^-149
      {0x1p-126 - 0x1p-150, false},  // between the largest subnormal and 2^-126
      {sub_mid, false},
      {sub_mid * (1 + 0x1p-42), false},
      {sub_mid * (1 - 0x1p-42), false},
      {sub_mid * (1 + 0x1p-36), true},
      {0x1p-149, true},
      {0x1p-150, false},  // between 0 and the smallest subnormal
      {0x1p-151, true},
      {0x1p-1000, true},
      {0.0, true},
  };
  for (const Case& c : cases) EXPECT_EQ(fl::clear_of_boundary(c.d), c.clear) << c.d;
}

TEST(FastLogistic, NaNGivesTheLiteralNaN) {
  const float quiet = std::numeric_limits<float>::quiet_NaN();
  expect_literal({quiet, -quiet, test::from_bits(0x7fc12345), test::from_bits(0xffa00001)});
  std::vector<float> out(1);
  fl::apply_with(fl::variant::portable, &quiet, 1, out.data());
  EXPECT_TRUE(std::isnan(out[0]));
}

// Sums whose literal d lies nearest a rounding boundary, from sweeps of all floats: where e^q
// from the approximation and from the C library differ in their last bits, these are the sums
// whose float result would differ.
TEST(FastLogistic, SumsNearestTheRoundingBoundaries) {
  const std::uint32_t patterns[] = {
#include "activation_near_boundaries.inc"
  };
  std::vector<float> sums;
  for (const std::uint32_t p : patterns) sums.push_back(test::from_bits(p));
  test::under_each_x87_precision([&](const char* how) {
    SCOPED_TRACE(how);
    expect_literal(sums);
  });
  // Each lies nearer a boundary than the margin: a guard that lets one through is too loose,
  // even where the approximation happens to round it right.
  std::vector<float> out(sums.size());
  for_each_variant([&](fl::variant v) {
    EXPECT_EQ(fl::apply_with(v, sums.data(), sums.size(), out.data()), sums.size());
  });
}

// A sum that must go to the literal formula in each lane position of a block, and in each
// position of a partial last block: the result lands in its own place and no other.
TEST(FastLogistic, FallbacksInEveryLaneAndLength) {
  for (std::size_t length = 1; length <= 19; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      std::vector<float> sums;
      for (std::size_t i = 0; i < length; ++i) sums.push_back(0.37f * static_cast<float>(i) - 3.0f);
      sums[at] = at % 2 ? -1e6f : std::numeric_limits<float>::quiet_NaN();
      SCOPED_TRACE(length);
      expect_literal(sums);
    }
  }
}

TEST(FastLogistic, EmptyInputWritesNothing) {
  for_each_variant([&](fl::variant v) {
    float out = 7.0f;
    EXPECT_EQ(fl::apply_with(v, nullptr, 0, &out), 0u);
    EXPECT_EQ(out, 7.0f);
  });
}

TEST(FastLogistic, FallsBackOnlyWhereItMust) {
  // Sums spread over -20 ... 20: the margin is 2^13 of the 2^29 double ulps a float spans, so
  // about 3 in 100,000 fall back; more than 1 in 1,000 means the guard rejects too much.
  std::vector<float> sums;
  for (int i = 0; i < 100000; ++i) sums.push_back(static_cast<float>(i) * 0.0004f - 20.0f);
  std::vector<float> out(sums.size());
  for_each_variant([&](fl::variant v) {
    EXPECT_LT(fl::apply_with(v, sums.data(), sums.size(), out.data()), 100u);
  });
}

}  // namespace
