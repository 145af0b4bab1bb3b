#include "net/fast_logistic.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "hashnet/network.h"
#include "net/c_library_exp.h"
#include "processor_features.h"
#include "test_support.h"
#include "wide_precision.h"

namespace {

namespace fl = hashnet::fast_logistic;
using test::bits;

constexpr float inf = std::numeric_limits<float>::infinity();

float literal(float sum) { return hashnet::network::logistic(sum, 1.0f); }

// Runs `check(v)` for every variant the processor runs, then reports the others as a skip of the
// test, naming what the processor lacks for each: a test that checks fewer variants than there
// are says so. Once a test, although a test may call this many times; VariantsThisProcessorLacks
// checks that the variants left out are exactly those the processor lacks.
template <typename Check>
void for_each_variant(Check check) {
  std::string not_run;
  for (const fl::variant v : fl::all_variants) {
    if (!fl::available(v)) {
      const char* missing = fl::missing_feature(v);
      not_run += std::string(not_run.empty() ? "" : ", ") + fl::name(v) + " (the processor lacks " +
                 (missing ? missing : "?") + ")";
      continue;
    }
    SCOPED_TRACE(fl::name(v));
    check(v);
  }
  if (!not_run.empty() && !::testing::Test::IsSkipped()) {
    GTEST_SKIP() << "variants not run: " << not_run;
  }
}

// Every row describes its own variant under a name of its own, and names only features the tests
// read themselves, so that the test below judges every one of them.
TEST(FastLogistic, EachRowIsItsVariantsAndNamesFeaturesTheTestsRead) {
  std::set<std::string> names;
  for (const fl::variant v : fl::all_variants) {
    const fl::variant_row row = fl::row_of(v);
    EXPECT_EQ(row.id, v) << row.name;
    EXPECT_EQ(std::string(fl::name(v)), row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "two variants named " << row.name;
    EXPECT_NE(std::string(row.description), "") << row.name;
    EXPECT_GE(row.lanes, 1u) << row.name;
    for (const std::string& feature : test::split_features(row.features)) {
      EXPECT_TRUE(test::gives(test::features{}, feature).has_value())
          << row.name << " needs " << feature << ", which the tests do not read";
    }
  }
}

// The variants the rest of this file runs are exactly those this processor has: none is left
// out that it could run, and none is run that it lacks. A variant is available exactly where
// CPUID (processor_features.h) shows every feature of its row, and names the first of them that
// CPUID does not show. On the emulated processors of the cpu.* tests CTest also names the
// variants that must be available there, in HASHNET_EXPECTED_VARIANTS: a row that asks for the
// wrong features fails there.
TEST(FastLogistic, VariantsThisProcessorLacks) {
  const test::features f = test::processor_features();
  std::string available_here;
  for (const fl::variant v : fl::all_variants) {
    SCOPED_TRACE(fl::name(v));
    const char* got = fl::missing_feature(v);
    EXPECT_EQ(std::string(got ? got : "-"), test::first_lacking(f, fl::row_of(v).features));
    EXPECT_EQ(fl::available(v), got == nullptr);
    if (fl::available(v))
      available_here += std::string(available_here.empty() ? "" : " ") + fl::name(v);
  }
  if (const char* told = std::getenv("HASHNET_EXPECTED_VARIANTS")) {
    EXPECT_EQ(available_here, told);
  }
}

// A share in words: each part's variant and sums, widest first, then the variant of the sums
// after them, as "avx512 16, avx2_fma 4, rest one_sum_fma". A `blocked` that is not the parts'
// total shows.
std::string described(const fl::share& s, fl::variant rest) {
  std::string out;
  std::size_t total = 0;
  for (std::size_t p = 0; p < s.part_count; ++p) {
    out +=
        std::string(fl::row_of(s.parts[p].id).name) + " " + std::to_string(s.parts[p].count) + ", ";
    total += s.parts[p].count;
  }
  out += std::string("rest ") + fl::row_of(rest).name;
  if (total != s.blocked) out += " (blocked " + std::to_string(s.blocked) + ")";
  return out;
}

// The share of `count` sums and the variant of its rest where basis `b` holds the variants.
std::string share_of(std::size_t count, fl::share_basis b) {
  return described(fl::share_for(count, b), fl::one_sum_variant(b));
}

// The basis of a processor that gives the features named, comma-separated.
fl::share_basis basis_of(const char* features) {
  return fl::share_basis_for(hashnet::cpu::parse(features).all);
}

// The variants a basis holds, by name, in the order of the rows.
std::string variants_in(fl::share_basis b) {
  std::string out;
  for (const fl::variant v : fl::all_variants) {
    if (b.has(v)) out += std::string(out.empty() ? "" : " ") + fl::row_of(v).name;
  }
  return out;
}

constexpr const char* kEveryFeature = "sse2,avx,avx2,fma,avx512f,avx512vl";
constexpr const char* kHaswell = "sse2,avx,avx2,fma";

// Each threshold, from just below it to a block past it: a block variant takes whole blocks of
// the sums the wider ones leave where at least its `*_from` are left, and the sums after the
// blocks go one at a time. The counts come from the named thresholds; what each gives is worked
// out from the rule: both thresholds are whole blocks, and the AVX-512 blocks leave fewer than
// avx512_lanes sums.
TEST(FastLogistic, ShareAtEachThreshold) {
  using fl::avx2_fma_from;
  using fl::avx2_fma_lanes;
  using fl::avx512_from;
  using fl::avx512_lanes;
  static_assert(avx512_from % avx512_lanes == 0 && avx2_fma_from % avx2_fma_lanes == 0);
  const auto with = [](const char* name, std::size_t count) {
    return std::string(name) + " " + std::to_string(count) + ", ";
  };
  const std::string rest = "rest one_sum_fma";
  struct Case {
    const char* features;
    std::size_t count;
    std::string share;
  };
  const Case kCases[] = {
      {kHaswell, 0, rest},
      {kHaswell, avx2_fma_from - 1, rest},
      {kHaswell, avx2_fma_from, with("avx2_fma", avx2_fma_from) + rest},
      {kHaswell, avx2_fma_from + avx2_fma_lanes - 1, with("avx2_fma", avx2_fma_from) + rest},
      {kHaswell, avx2_fma_from + avx2_fma_lanes,
       with("avx2_fma", avx2_fma_from + avx2_fma_lanes) + rest},
      {kHaswell, avx512_from, with("avx2_fma", avx512_from) + rest},
      {kEveryFeature, avx2_fma_from - 1, rest},
      {kEveryFeature, avx2_fma_from, with("avx2_fma", avx2_fma_from) + rest},
      {kEveryFeature, avx512_from - 1, with("avx2_fma", avx512_from - avx2_fma_lanes) + rest},
      {kEveryFeature, avx512_from, with("avx512", avx512_from) + rest},
      {kEveryFeature, avx512_from + avx512_lanes - 1,
       with("avx512", avx512_from) +
           (avx512_lanes - 1 >= avx2_fma_from ? with("avx2_fma", avx2_fma_lanes) : "") + rest},
      {kEveryFeature, avx512_from + avx512_lanes,
       with("avx512", avx512_from + avx512_lanes) + rest},
      // AVX-512 without AVX2: its blocks, then one sum at a time.
      {"sse2,avx,fma,avx512f", avx512_from + avx512_lanes - 1, with("avx512", avx512_from) + rest},
      // Without FMA no block variant but AVX-512's, and the portable one for the rest.
      {"sse2,avx,avx2", avx512_from, "rest portable"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(share_of(c.count, basis_of(c.features)), c.share)
        << c.features << ", " << c.count << " sums";
  }
}

// Processors by the features they give, with the variants each has and the share of a few
// layer widths, written out. The one-sum FMA variant needs FMA alone (Piledriver has it without
// AVX2); AVX2 blocks need FMA too; AVX-512 blocks need AVX-512F.
TEST(FastLogistic, ShareOnKnownProcessors) {
  struct Case {
    const char* processor;
    const char* features;
    const char* variants;
    std::size_t count;
    const char* share;
  };
  const Case kCases[] = {
      {"Westmere", "sse2", "portable", 100, "rest portable"},
      {"Sandy Bridge", "sse2,avx", "portable", 100, "rest portable"},
      {"Piledriver", "sse2,avx,fma", "portable one_sum_fma", 100, "rest one_sum_fma"},
      {"Haswell", kHaswell, "portable one_sum_fma avx2_fma", 3, "rest one_sum_fma"},
      {"Haswell", kHaswell, "portable one_sum_fma avx2_fma", 6,
#ifdef _WIN32
       "avx2_fma 4, rest one_sum_fma"},
#else
       "rest one_sum_fma"},
#endif
      {"Haswell", kHaswell, "portable one_sum_fma avx2_fma", 10, "avx2_fma 8, rest one_sum_fma"},
      {"Haswell", kHaswell, "portable one_sum_fma avx2_fma", 100, "avx2_fma 100, rest one_sum_fma"},
      {"AVX-512F and VL", kEveryFeature, "portable one_sum_fma avx2_fma avx512", 3,
       "rest one_sum_fma"},
      {"AVX-512F and VL", kEveryFeature, "portable one_sum_fma avx2_fma avx512", 6,
#ifdef _WIN32
       "avx2_fma 4, rest one_sum_fma"},
#else
       "rest one_sum_fma"},
#endif
      {"AVX-512F and VL", kEveryFeature, "portable one_sum_fma avx2_fma avx512", 20,
#ifdef _WIN32
       "avx512 16, avx2_fma 4, rest one_sum_fma"},
#else
       "avx512 16, rest one_sum_fma"},
#endif
      {"AVX-512F and VL", kEveryFeature, "portable one_sum_fma avx2_fma avx512", 100,
#ifdef _WIN32
       "avx512 96, avx2_fma 4, rest one_sum_fma"},
#else
       "avx512 96, rest one_sum_fma"},
#endif
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.processor);
    const fl::share_basis basis = basis_of(c.features);
    EXPECT_EQ(variants_in(basis), c.variants);
    EXPECT_EQ(share_of(c.count, basis), c.share) << c.count << " sums";
  }
}

// The basis on this processor holds the variants its CPUID features give, read by the tests
// themselves (processor_features.h), by name: AVX-512 blocks with AVX-512F, AVX2 blocks with
// AVX2 and FMA, the one-sum FMA variant with FMA; and the share apply takes is that basis's.
TEST(FastLogistic, ShareOnThisProcessorFollowsItsFeatures) {
  const test::features f = test::processor_features();
  std::string want = "portable";
  if (f.fma) want += " one_sum_fma";
  if (f.avx2 && f.fma) want += " avx2_fma";
  if (f.avx512f) want += " avx512";
  const fl::share_basis here = fl::share_basis_for(hashnet::cpu::here());
  EXPECT_EQ(variants_in(here), want);
  for (std::size_t count = 0; count <= 40; ++count) {
    const fl::variant rest = fl::one_sum_variant(here);
    EXPECT_EQ(described(fl::share_here(count), rest), share_of(count, here)) << count;
  }
}

// The references below are computed in long double at its full 64-bit (or wider) significand,
// where the platform has one (test::in_wide_precision), independently of the approximation.
#if LDBL_MANT_DIG >= 64
// |x - reference| in units of x's own half ulp: at most 1 (plus the reference's own error) for x
// the double nearest the reference.
long double half_ulps(double x, long double reference) {
  int exponent;
  std::frexp(x, &exponent);  // x in [2^(exponent - 1), 2^exponent)
  return std::fabs(static_cast<long double>(x) - reference) / std::ldexp(1.0L, exponent - 54);
}

// Every table entry and coefficient against its value in long double, and the properties the
// steps rely on.
TEST(FastLogistic, ConstantsAgreeWithHigherPrecision) {
  const fl::constants c = fl::approximation();
  test::in_wide_precision([&] {
    const long double ln2 = std::log(2.0L);
    const long double n = static_cast<long double>(c.table_size);
    ASSERT_EQ(c.table_size, 256u);
    for (std::size_t j = 0; j < c.table_size; ++j) {
      const long double want = std::exp2(static_cast<long double>(j) / n);
      EXPECT_LE(half_ulps(c.table[j], want), 1.001L) << "table entry " << j;
    }
    EXPECT_LE(half_ulps(c.to_index, n / ln2), 1.001L);
    EXPECT_LE(half_ulps(c.c3, 1.0L / 6), 1.001L);
    EXPECT_EQ(c.c2, 0.5);
    EXPECT_EQ(c.shifter, 0x1.8p52);
    // ln2_hi: at most 34 significant bits (a multiple of 2^-42 below 2^-8), so that kd * ln2_hi
    // is exact for |kd| < 2^18; with ln2_lo, ln 2 / 256 to within the long double's own error.
    EXPECT_EQ(std::fmod(c.ln2_hi, 0x1p-42), 0.0);
    EXPECT_LT(c.ln2_hi, 0x1p-8);
    const long double sum = static_cast<long double>(c.ln2_hi) + c.ln2_lo;
    EXPECT_LE(std::fabs(sum - ln2 / n) / (ln2 / n), 0x1p-62L);
    EXPECT_LT(std::fabs(static_cast<long double>(c.ln2_lo)), 0x1p-42L);
    // ln2: the double nearest ln 2 / 256, whose error times |kd| < 2^18 the bound allows for.
    EXPECT_LE(half_ulps(c.ln2, ln2 / n), 1.0L);
    EXPECT_LE(std::fabs(c.ln2 - ln2 / n) * 0x1p18L, 2.4e-14L);
    // The range: |k| < 2^18, and e^q and 1 / (1 + e^q) normal doubles.
    EXPECT_LT(c.proven_range * c.to_index + 1, 0x1p18);
    EXPECT_LT(std::exp(static_cast<long double>(c.proven_range)), DBL_MAX);
    EXPECT_GT(std::exp(-static_cast<long double>(c.proven_range)), DBL_MIN);
  });
}

// Arguments where the error is largest (|r| near ln 2 / 512, halfway between two table points)
// and spread over the whole range, as the floats a sum can be.
std::vector<double> dense_arguments() {
  std::vector<double> q;
  const double step = std::log(2.0) / 256;
  for (int k = -261400; k <= 261400; k += 37) {
    for (const double at : {-0.4999, 0.4999, 0.25, 0.0}) {
      q.push_back(static_cast<double>(static_cast<float>((k + at) * step)));
    }
  }
  for (int i = -50000; i <= 50000; ++i)
    q.push_back(static_cast<double>(static_cast<float>(i * 0.01416)));
  for (int i = -3000; i <= 3000; ++i)
    q.push_back(static_cast<double>(static_cast<float>(i * 1e-5)));
  return q;
}

// The error every variant's approximation is stated to keep, which the guard's margin takes
// into account, over a dense set of arguments.
TEST(FastLogistic, ApproximationWithinItsErrorBound) {
  const std::vector<double> q = dense_arguments();
  std::vector<long double> want(q.size());
  test::in_wide_precision([&] {
    for (std::size_t i = 0; i < q.size(); ++i) want[i] = std::exp(static_cast<long double>(q[i]));
  });
  for_each_variant([&](fl::variant v) {
    std::vector<double> e(q.size());
    fl::exp_with(v, q.data(), q.size(), e.data());
    long double worst = 0;
    std::size_t worst_at = 0;
    test::in_wide_precision([&] {
      for (std::size_t i = 0; i < q.size(); ++i) {
        const long double err = std::fabs(static_cast<long double>(e[i]) - want[i]) / want[i];
        if (err > worst) {
          worst = err;
          worst_at = i;
        }
      }
    });
    EXPECT_LE(worst, fl::exp_error_bound) << "at q = " << q[worst_at];
    // The arguments reach the error of the truncated series (1.3996e-13 at |r| = ln 2 / 512).
    EXPECT_GT(worst, 1.2e-13L);
  });
}

// The margin holds for a C library whose exp is within 3400 * 2^-52 of e^q; this one's must be.
TEST(FastLogistic, CLibraryExpWithinTheMarginsAllowance) {
  const std::vector<double> q = dense_arguments();
  // At the precision the program runs with: msvcrt's exp is x87 code.
  std::vector<double> got;
  for (const double x : q) got.push_back(hashnet::c_library_exp(x));
  long double worst = 0;
  test::in_wide_precision([&] {
    for (std::size_t i = 0; i < q.size(); ++i) {
      const long double want = std::exp(static_cast<long double>(q[i]));
      worst = std::fmax(worst, std::fabs(static_cast<long double>(got[i]) - want) / want);
    }
  });
  EXPECT_LE(worst, 3400 * 0x1p-52L);
}
#endif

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
      {0.0f, 0x3f000000},      // 0.5
      {-0.0f, 0x3f000000},     // 0.5
      {2.0f, 0x3f617beb},      // 0.880797088
      {-1.0f, 0x3e89b2b1},     // 0.268941432
      {1.0f, 0x3f3b26a8},      // 0.731058598
      {10.0f, 0x3f7ffd06},     // 0.999954581
      {18.0f, 0x3f800000},     // 1.0 from 17.33 on
      {40.0f, 0x3f800000},     // e^-40 far below 1 + e's last bit
      {700.0f, 0x3f800000},    // inside the approximation's range
      {720.0f, 0x3f800000},    // just outside it
      {2000.0f, 0x3f800000},   // where the approximation's power of two would wrap
      {1e5f, 0x3f800000},      // outside it
      {inf, 0x3f800000},       //
      {-103.0f, 0x00000001},   // the smallest subnormal
      {-104.0f, 0x00000000},   // 0 from -103.28 on
      {-700.0f, 0x00000000},   //
      {-720.0f, 0x00000000},   // e^720 past the range of double, and past the approximation's
      {-800.0f, 0x00000000},   // its power of two 2^1154 past the exponent field
      {-2000.0f, 0x00000000},  //
      {-1e5f, 0x00000000},     //
      {-inf, 0x00000000},      //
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
      // 0.75 * 2^-165 above the midpoint next to 2^-126: inside the 2^13 ulps of the normal
      // guard, outside the d * 2^-40 a subnormal guard would allow there.
      {0x1p-126 + 0x1p-150 + 0x1.8p-166, false},
      {0x1p-126 + 0x1p-150 + 0x1p-164, true},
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
  // Every variant's guard, each case in every lane of two blocks of the widest registers.
  for_each_variant([&](fl::variant v) {
    for (const Case& c : cases) {
      for (std::size_t at = 0; at < 16; ++at) {
        std::vector<double> d(16, 0.75);
        d[at] = c.d;
        bool clear[16];
        fl::clear_with(v, d.data(), d.size(), clear);
        for (std::size_t i = 0; i < d.size(); ++i) {
          EXPECT_EQ(clear[i], i == at ? c.clear : true) << c.d << " in lane " << at;
        }
      }
    }
  });
}

// Whatever NaN a sum is, quiet or signalling, of either sign, with any payload, every variant in
// every lane of two blocks of the widest registers gives the one NaN result, 0x7fc00000, as the
// literal formula does.
TEST(FastLogistic, EveryNaNSumGivesTheOneNaN) {
  const std::uint32_t nans[] = {0x7fc00000, 0xffc00000, 0x7fc12345, 0xffc00001, 0x7fffffff,
                                0xffffffff, 0x7f800001, 0xffa00001, 0x7fbfffff};
  for (const std::uint32_t nan : nans) {
    const float sum = test::from_bits(nan);
    EXPECT_EQ(bits(literal(sum)), test::result_nan) << std::hex << nan;
    for (std::size_t at = 0; at < 16; ++at) {
      std::vector<float> sums;
      for (std::size_t i = 0; i < 16; ++i) sums.push_back(0.37f * static_cast<float>(i) - 3.0f);
      sums[at] = sum;
      SCOPED_TRACE(::testing::Message() << std::hex << nan << " in lane " << std::dec << at);
      expect_literal(sums);
    }
  }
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
  // even where the approximation happens to round it right. Each in every lane of two blocks of
  // the widest registers too, among sums the guard clears, so that every lane of every vector
  // guard meets every one of them.
  std::vector<float> out(sums.size());
  for_each_variant([&](fl::variant v) {
    EXPECT_EQ(fl::apply_with(v, sums.data(), sums.size(), out.data()), sums.size());
  });
  for (const float s : sums) {
    for (std::size_t at = 0; at < 16; ++at) {
      std::vector<float> among;
      for (std::size_t i = 0; i < 16; ++i) among.push_back(0.37f * static_cast<float>(i) - 3.0f);
      among[at] = s;
      std::vector<float> got(among.size());
      for_each_variant([&](fl::variant v) {
        EXPECT_EQ(fl::apply_with(v, among.data(), among.size(), got.data()), 1u)
            << "sum " << s << " in lane " << at;
        EXPECT_EQ(bits(got[at]), bits(literal(s))) << "sum " << s << " in lane " << at;
      });
    }
  }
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
