// The evaluation's activation, logistic(sum, 1), bit for bit as the literal formula gives it but
// without calling the C library's exp for almost every sum. Internal to the component.
//
// How it stays exact: e = e^q (q = -sum) comes from its own approximation (a 256-entry table of
// 2^(j/256) and the cubic of e^r - 1), within exp_error_bound (1.7e-13, about 2^-42.4) of e^q,
// relative, for |q| <= 708. d = 1 / (1 + e) is formed in double as the literal formula forms it.
// The literal result is float(d_c), d_c from the C library's exp. An exp within a of e^q makes
// 1 + e within a of 1 + e^q (e / (1 + e) < 1), and the add and the division round once each, so
// d and d_c both lie within D * (their exp's error + 2^-52) of D = 1 / (1 + e^q). float(d) is
// the literal result whenever d lies farther than d * 2^-40 from every float rounding boundary
// (the midpoint of two adjacent floats) and d_c nearer d than that, which holds for every C
// library whose exp is within c of e^q with 1.7e-13 + c + 2^-51 (+ second-order terms) below
// 2^-40: c up to 3300 * 2^-52 (about 2^-40.31, at least 3300 ulps). glibc's and wine's msvcrt's
// differ from a correctly rounded exp by at most 1 ulp over all floats. The guard: for
// d >= 2^-126, 2^13 double ulps of d, which is at least d * 2^-40; below, where floats are
// multiples of 2^-149, d * 2^-40 measured against the midpoints between those multiples. Any
// other sum (a d nearer a boundary, |q| > 708, NaN, an infinity) goes to the literal formula,
// network::logistic, which calls the C library's exp: about 8 in a million of the sums with
// |q| <= 708. A NaN sum always goes there, and every other sum gives a d in [0, 1]: no variant
// forms a NaN result of its own, so the literal formula's one NaN (0x7fc00000) is every
// variant's, with no test of the results in the vector code.
// All of this holds under rounding to nearest, whose float rounding boundaries are those
// midpoints. Under a directed mode the boundaries are the floats themselves, which the guard
// does not keep d clear of: there the evaluation takes the literal formula for every sum
// (evaluation.cpp reads the mode), and the variants' own entry points here are not for it.
#pragma once

#include <array>
#include <cstddef>

#include "net/cpu_features.h"

namespace hashnet::fast_logistic {

/// The ways of computing the activation; all give the same bits. Each has its row (`row_of`),
/// which says what it is and needs.
enum class variant { portable, fma, avx2, avx512 };

/// Every variant, in the order of the enumerators and of the variants' rows: the plainest first.
inline constexpr variant all_variants[] = {variant::portable, variant::fma, variant::avx2,
                                           variant::avx512};

/// One variant, in one place: everything the component and its tests know of it is taken from
/// its row, which in fast_logistic.cpp also holds its entry points.
struct variant_row {
  variant id;
  const char* name;         // as the enumerator is spelled
  const char* description;  // what it does, and where it is meant for
  // The processor features it needs, comma-separated as the target attribute of its code and
  // __builtin_cpu_supports spell them, in the order they are asked; "" for none.
  const char* features;
  std::size_t lanes;  // the sums one block of it takes
};

/// The row of `v`.
variant_row row_of(variant v);

/// The variant's name, from its row.
const char* name(variant v);

/// The first processor feature of `v`'s row that this processor (or its system) does not give,
/// or nullptr where `v` is available.
const char* missing_feature(variant v);

/// Whether the processor this runs on can use `v`.
bool available(variant v);

/// The constants every variant's approximation is made of, for the tests to check against
/// values they compute independently.
struct constants {
  const double* table;     // 2^(j / table_size) for j = 0 ... table_size - 1, the nearest doubles
  std::size_t table_size;  // a power of two
  double to_index;         // table_size / ln 2
  double ln2_hi;           // ln 2 / table_size, its leading bits: kd * ln2_hi is exact
  double ln2_lo;           // ln 2 / table_size - ln2_hi
  double ln2;              // ln 2 / table_size, the nearest double: the fused one-step reduction
  double shifter;          // 1.5 * 2^52: added and taken away, rounds to an integer
  double c2;               // 1 / 2, the coefficient of r^2 in e^r - 1
  double c3;               // 1 / 6, the coefficient of r^3, the highest
  double proven_range;     // the largest |q| the approximation is used for
};
constants approximation();

/// The largest relative error of every variant's e^q for |q| <= 708: the truncated series
/// (r^4 / 24 at |r| = ln 2 / 512, 1.3996e-13), the rounding of the table and of each step, and
/// in the variants with fused multiply-adds, which reduce q in one step by k times ln 2 / 256
/// rounded to double, k times that rounding's error (2.37e-14 at |q| = 708).
inline constexpr double exp_error_bound = 1.7e-13;

/// logistic(sum, 1) by the portable variant.
float one(float sum);

/// The portable variant's e^q, for |q| <= 708 (what its error is measured on).
double approx_exp(double q);

/// Whether no float rounding boundary lies within d * 2^-40 of d, for 0 <= d <= 1: the portable
/// variant's guard.
bool clear_of_boundary(double d);

/// e[i] = e^q[i] by variant `v`'s own approximation, for |q[i]| <= 708; `v` must be available.
void exp_with(variant v, const double* q, std::size_t count, double* e);

/// clear[i] = whether variant `v`'s guard clears d[i] (0 <= d[i] <= 1), every lane of its
/// blocks taking its turn; `v` must be available.
void clear_with(variant v, const double* d, std::size_t count, bool* clear);

/// out[j] = logistic(sums[j], 1) for j < count by variant `v`, which must be available; `out`
/// may be `sums` itself. Gives back how many sums went to the literal formula.
std::size_t apply_with(variant v, const float* sums, std::size_t count, float* out);

/// The same, each result widened to double (the next layer's inputs); `out` does not overlap
/// `sums`.
std::size_t apply_with(variant v, const float* sums, std::size_t count, double* out);

/// How a layer's sums are shared out among the variants: whole AVX-512 blocks over the first
/// `avx512` sums, whole AVX2 blocks over the next `avx2`, and the rest one at a time by `rest`.
struct share {
  std::size_t avx512;  // sums in whole AVX-512 blocks, from the first one on
  std::size_t avx2;    // sums in whole AVX2 blocks after those
  variant rest;        // the variant of the sums left: fma, or portable without it
};

/// The sums one block of each variant takes: their code's registers and their rows take it from
/// here.
inline constexpr std::size_t portable_lanes = 1;
inline constexpr std::size_t fma_lanes = 1;
inline constexpr std::size_t avx2_lanes = 4;
inline constexpr std::size_t avx512_lanes = 8;

// The share by measured latency (calls that wait on each other, as layers do; bench/README.md):
// whole AVX-512 blocks for layers of at least `avx512_from` sums, then AVX2 blocks where at
// least `avx2_from` sums are left, then the rest one at a time with fused multiply-adds where
// the processor has them. Below those sizes the blocks' fixed costs (the gather, the masks, the
// widening and narrowing of a whole register) outweigh their lanes. Measured on AMD Zen 5, the
// AVX2 blocks' time over the one-sum path's: natively 0.96 to 1.08 for 4 to 7 sums, 0.69 to 0.91
// for 8 to 15; AVX-512 blocks 0.80 to 0.96 for 8 to 15 sums (the rest one at a time), 0.57 at
// 16. In the 32-bit Windows build under wine the AVX2 blocks take 0.79 of it at 4 sums already.
// This on x86, where every variant has been checked over all 2^32 sums with glibc and with
// msvcrt, and where each of them beats the literal formula at every width. Elsewhere (aarch64,
// checked on the strided subset only) the literal formula.
inline constexpr std::size_t avx512_from = 16;
#if defined(_WIN32)
inline constexpr std::size_t avx2_from = 4;
#else
inline constexpr std::size_t avx2_from = 8;
#endif

/// The share for `count` sums on a processor that has the AVX-512, AVX2 and FMA variants as
/// given. Where the vector variants are not built (other than x86) the evaluation takes the
/// literal formula for every sum instead.
inline share share_for(std::size_t count, bool has_avx512, bool has_avx2, bool has_fma) {
  share s{0, 0, has_fma ? variant::fma : variant::portable};
  if (count >= avx512_from && has_avx512) s.avx512 = count - count % avx512_lanes;
  const std::size_t left = count - s.avx512;
  if (left >= avx2_from && has_avx2) s.avx2 = left - left % avx2_lanes;
  return s;
}

/// Which variants a share may take: those whose features are among the ones a processor gives.
/// One bit per variant in one word, which goes back and forth in a register (three bools went
/// through the stack, byte by byte, and their wider reload waited on those stores: 11 % of the
/// samples of a profile of feed_forward at (2,2,2,3) fell on that reload).
struct share_basis {
  unsigned variants;  // bit i for all_variants[i]
  constexpr bool has(variant v) const { return (variants >> static_cast<unsigned>(v)) & 1u; }
};

/// The basis of every set of features, indexed by the set: made from the variants' rows when the
/// component is compiled, read-only.
extern const std::array<share_basis, cpu::set_count> share_bases;

/// The basis on a processor that gives `features` (cpu::here()): read once per evaluation, by
/// one load.
inline share_basis share_basis_for(cpu::set features) {
  return share_bases[features % cpu::set_count];
}

/// The share for `count` sums where basis `b` says which variants there are.
inline share share_for(std::size_t count, share_basis b) {
  return share_for(count, b.has(variant::avx512), b.has(variant::avx2), b.has(variant::fma));
}

/// The share for `count` sums on this processor: the evaluation's (which reads the processor once
/// per call). For the tests (HASHNET_TEST_HOOKS).
share share_here(std::size_t count);

/// The vector blocks of share `s`: out[j] = logistic(sums[j], 1) for j < s.avx512 + s.avx2,
/// whose variants must be available; the sums after them are the caller's. `out` may be `sums`
/// (floats), or does not overlap it (doubles, each result widened: the next layer's inputs).
void apply_blocks(const share& s, const float* sums, float* out);
void apply_blocks(const share& s, const float* sums, double* out);

/// out[j] = logistic(sums[j], 1) for j < count, by whichever way is fastest for `count` sums on
/// this processor and platform, `share_here(count)`: what the evaluation applies, for the tests
/// and the benchmark (HASHNET_TEST_HOOKS).
void apply(const float* sums, std::size_t count, float* out);
void apply(const float* sums, std::size_t count, double* out);

}  // namespace hashnet::fast_logistic
