// Checks the evaluation's fast activation against the literal formula, bit for bit, for every
// variant this processor runs, over float bit patterns:
//   activation_sweep range FIRST END   every pattern p with FIRST <= p < END (numbers up to 2^32)
//   activation_sweep ci                a strided subset that reaches every binade of both signs,
//                                      the specials and the sums nearest the rounding boundaries
// Prints one line of counts (see `report`) and exits 1 on any mismatch, and on any e^q of a
// variant farther from expl than fast_logistic::exp_error_bound. The full sweep runs as
// slices in parallel processes: scripts/sweep-activation.sh.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "hashnet/network.h"
#include "net/c_library_exp.h"
#include "net/fast_logistic.h"
#include "wide_precision.h"

namespace {

namespace fl = hashnet::fast_logistic;

// Whether long double has a 64-bit significand or more, and its expl a reference for the
// approximation's error far below its bound. 32-bit Windows programs start with the x87 unit at
// double precision: the reference is computed with it at 64 bits.
#if LDBL_MANT_DIG >= 64
constexpr bool have_wide_reference = true;
#else
constexpr bool have_wide_reference = false;
#endif

float from_bits(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

std::uint32_t bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

std::uint64_t bits(double d) {
  std::uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

struct tally {
  std::uint64_t checked = 0;
  std::uint64_t mismatches = 0;
  std::uint64_t in_range = 0;  // sums with |q| <= 708
  // Sums where float(1 / (1 + approx_exp(q))) alone is not the literal result: the guard's
  // fallback keeps them exact. The first few are printed.
  std::uint64_t saved_by_guard = 0;
  std::uint64_t fallbacks[std::size(fl::all_variants)] = {};
  double exp_vs_library = 0;  // largest |approx - C library| / e^q, in units of 2^-52
  double exp_vs_wide = 0;     // largest |approx - expl| / expl, in units of 2^-52
  // The same for each variant's own approximation, and how many of its values exceed the bound.
  double exp_vs_wide_by[std::size(fl::all_variants)] = {};
  std::uint64_t past_bound = 0;
  double library_vs_wide = 0;  // largest |C library's exp - expl| / expl, in units of 2^-52
  // For each binade of sums (sign and exponent), the sum whose literal d lies nearest a float
  // rounding boundary, and that distance relative to d.
  double nearest_distance[512];
  std::uint32_t nearest[512];
  tally() {
    for (double& d : nearest_distance) d = 1;
    for (std::uint32_t& p : nearest) p = 0;
  }
};

// How far d lies from the nearest float rounding boundary, relative to d.
double boundary_distance(double d) {
  if (d >= 0x1p-126) {
    int exponent;
    std::frexp(d, &exponent);  // d in [2^(exponent-1), 2^exponent)
    const double spacing = std::ldexp(1.0, exponent - 1 - 23);
    const double z = d / spacing;  // exact: a power of two
    return std::fabs(z - std::floor(z) - 0.5) * spacing / d;
  }
  const double z = d * 0x1p149;
  return std::fabs(z - std::floor(z) - 0.5) * 0x1p-149 / d;
}

// Each available variant's e^q (q = -sum, |q| <= 708) against expl: the stated error bound.
void check_exp(const std::vector<float>& sums, tally& t) {
  std::vector<double> q;
  for (const float s : sums) {
    if (std::fabs(static_cast<double>(s)) <= 708.0) q.push_back(-static_cast<double>(s));
  }
  std::vector<long double> wide(q.size());
  test::in_wide_precision([&] {
    for (std::size_t i = 0; i < q.size(); ++i) wide[i] = std::exp(static_cast<long double>(q[i]));
  });
  // The C library's exp at the precision the program runs with (msvcrt's is x87 code).
  std::vector<double> lib(q.size());
  for (std::size_t i = 0; i < q.size(); ++i) lib[i] = hashnet::c_library_exp(q[i]);
  test::in_wide_precision([&] {
    for (std::size_t i = 0; i < q.size(); ++i) {
      const long double err = std::fabs(static_cast<long double>(lib[i]) - wide[i]) / wide[i];
      t.library_vs_wide = std::fmax(t.library_vs_wide, static_cast<double>(err * 0x1p52L));
    }
  });
  std::vector<double> e(q.size());
  for (std::size_t v = 0; v < std::size(fl::all_variants); ++v) {
    const fl::variant variant = fl::all_variants[v];
    if (!fl::available(variant)) continue;
    fl::exp_with(variant, q.data(), q.size(), e.data());
    test::in_wide_precision([&] {
      for (std::size_t i = 0; i < q.size(); ++i) {
        const long double err = std::fabs(static_cast<long double>(e[i]) - wide[i]) / wide[i];
        t.exp_vs_wide_by[v] = std::fmax(t.exp_vs_wide_by[v], static_cast<double>(err * 0x1p52L));
        if (variant == fl::variant::portable) {
          t.exp_vs_wide = std::fmax(t.exp_vs_wide, static_cast<double>(err * 0x1p52L));
        }
        if (err > static_cast<long double>(fl::exp_error_bound) && ++t.past_bound <= 20) {
          std::printf("PAST_BOUND variant %s q %.17g error %.3Lg\n", fl::name(variant), q[i], err);
        }
      }
    });
  }
}

// Checks the patterns in `batch` with every available variant, into float and into double.
void check(const std::vector<std::uint32_t>& batch, tally& t) {
  const std::size_t n = batch.size();
  std::vector<float> sums(n), want(n), got(n);
  std::vector<double> got_wide(n);
  for (std::size_t i = 0; i < n; ++i) {
    sums[i] = from_bits(batch[i]);
    want[i] = hashnet::network::logistic(sums[i], 1.0f);
    const double q = -static_cast<double>(sums[i]);
    if (std::fabs(q) <= 708.0) {
      ++t.in_range;
      const double e = fl::approx_exp(q);
      const double lib = hashnet::c_library_exp(q);
      t.exp_vs_library = std::fmax(t.exp_vs_library, std::fabs(e - lib) / lib * 0x1p52);
      const double d = 1.0 / (1.0 + lib);
      if (bits(static_cast<float>(1.0 / (1.0 + e))) != bits(want[i]) && ++t.saved_by_guard <= 64) {
        std::printf("saved_by_guard 0x%08" PRIx32 "\n", batch[i]);
      }
      const double distance = boundary_distance(d);
      const std::uint32_t binade = batch[i] >> 23;
      if (distance < t.nearest_distance[binade]) {
        t.nearest_distance[binade] = distance;
        t.nearest[binade] = batch[i];
      }
    }
  }
  t.checked += n;
  if (have_wide_reference) check_exp(sums, t);
  for (std::size_t v = 0; v < std::size(fl::all_variants); ++v) {
    const fl::variant variant = fl::all_variants[v];
    if (!fl::available(variant)) continue;
    t.fallbacks[v] += fl::apply_with(variant, sums.data(), n, got.data());
    fl::apply_with(variant, sums.data(), n, got_wide.data());
    for (std::size_t i = 0; i < n; ++i) {
      const bool narrow_ok = bits(got[i]) == bits(want[i]);
      const bool wide_ok = bits(got_wide[i]) == bits(static_cast<double>(want[i]));
      if (narrow_ok && wide_ok) continue;
      if (++t.mismatches <= 20) {
        std::printf("MISMATCH variant %zu sum %08" PRIx32 " (%.9g): literal %08" PRIx32
                    " fast %08" PRIx32 " widened %016" PRIx64 "\n",
                    v, batch[i], static_cast<double>(sums[i]), bits(want[i]), bits(got[i]),
                    bits(got_wide[i]));
      }
    }
    if (variant == fl::variant::portable) {
      for (std::size_t i = 0; i < n; ++i) {
        if (bits(fl::one(sums[i])) != bits(want[i]) && ++t.mismatches <= 20) {
          std::printf("MISMATCH one() sum %08" PRIx32 "\n", batch[i]);
        }
      }
    }
  }
}

// Sums whose literal d lies nearest a float rounding boundary, and their neighbours.
constexpr std::uint32_t near_boundaries[] = {
#include "activation_near_boundaries.inc"
};

void check_ci(tally& t) {
  std::vector<std::uint32_t> batch;
  const auto flush = [&] {
    check(batch, t);
    batch.clear();
  };
  // Every binade of both signs, 2^23 / 509 patterns in each, at mantissas that differ from
  // binade to binade (509 is prime), and the first and last 64 of each.
  for (std::uint64_t p = 0; p < (1ull << 32); p += 509) {
    batch.push_back(static_cast<std::uint32_t>(p));
    if (batch.size() == 1 << 16) flush();
  }
  for (std::uint32_t sign = 0; sign < 2; ++sign) {
    for (std::uint32_t exponent = 0; exponent < 256; ++exponent) {
      const std::uint32_t first = sign << 31 | exponent << 23;
      for (std::uint32_t m = 0; m < 64; ++m) {
        batch.push_back(first | m);
        batch.push_back(first | (0x7fffffu - m));
      }
    }
  }
  flush();
  // The range the approximation is proved for ends at |sum| = 708, the normal float results at
  // about sum = -87.3 and nonzero ones at about -103.3; 1.0 begins near 17.3: every pattern
  // within 4096 of those edges.
  for (const float edge : {708.0f, -708.0f, -87.33654f, -103.27893f, 16.635532f, 17.32868f}) {
    for (std::int64_t d = -4096; d <= 4096; ++d) {
      batch.push_back(static_cast<std::uint32_t>(static_cast<std::int64_t>(bits(edge)) + d));
    }
  }
  for (const std::uint32_t p : near_boundaries) {
    for (std::uint32_t d = 0; d < 5; ++d) batch.push_back(p - 2 + d);
  }
  flush();
}

void report(const tally& t) {
  std::printf("checked %" PRIu64 " mismatches %" PRIu64 " in_range %" PRIu64
              " saved_by_guard %" PRIu64,
              t.checked, t.mismatches, t.in_range, t.saved_by_guard);
  for (std::size_t v = 0; v < std::size(fl::all_variants); ++v) {
    if (fl::available(fl::all_variants[v])) {
      std::printf(" fallbacks_%s %" PRIu64, fl::name(fl::all_variants[v]), t.fallbacks[v]);
    }
  }
  std::printf(" exp_vs_library_ulps %.3f", t.exp_vs_library);
  if (have_wide_reference) {
    std::printf(" past_bound %" PRIu64 " library_vs_expl_ulps %.3f exp_vs_expl_ulps %.3f",
                t.past_bound, t.library_vs_wide, t.exp_vs_wide);
    for (std::size_t v = 0; v < std::size(fl::all_variants); ++v) {
      if (fl::available(fl::all_variants[v])) {
        std::printf(" exp_vs_expl_%s_ulps %.3f", fl::name(fl::all_variants[v]),
                    t.exp_vs_wide_by[v]);
      }
    }
  }
  std::printf("\n");
  // The guard must send these to the literal formula: nearer a boundary than its margin.
  for (std::size_t binade = 0; binade < 512; ++binade) {
    if (t.nearest_distance[binade] < 0x1p-40) {
      std::printf("nearest 0x%08" PRIx32 " %.3g\n", t.nearest[binade], t.nearest_distance[binade]);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  tally t;
  if (argc == 2 && std::strcmp(argv[1], "ci") == 0) {
    check_ci(t);
  } else if (argc == 4 && std::strcmp(argv[1], "range") == 0) {
    const std::uint64_t first = std::strtoull(argv[2], nullptr, 0);
    const std::uint64_t end = std::strtoull(argv[3], nullptr, 0);
    std::vector<std::uint32_t> batch;
    for (std::uint64_t p = first; p < end && p < (1ull << 32); ++p) {
      batch.push_back(static_cast<std::uint32_t>(p));
      if (batch.size() == 1 << 16) {
        check(batch, t);
        batch.clear();
      }
    }
    check(batch, t);
  } else {
    std::fprintf(stderr, "usage: activation_sweep ci | range FIRST END\n");
    return 2;
  }
  report(t);
  return t.mismatches == 0 && t.past_bound == 0 ? 0 : 1;
}
