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
// 2^-40: c up to 3300 * 2^-52 (about 2^-40.31, at least 3300 ulps), far more than glibc's and
// wine's msvcrt's distance from a correctly rounded exp (the full sweep in bench/README.md, "The
// fast activation: full sweep and speed", measures both). The guard: for
// d >= 2^-126, 2^13 double ulps of d, which is at least d * 2^-40; below, where floats are
// multiples of 2^-149, d * 2^-40 measured against the midpoints between those multiples. Any
// other sum (a d nearer a boundary, |q| > 708, NaN, an infinity) goes to the literal formula,
// network::logistic, which calls the C library's exp: rare (the activation sweep,
// scripts/sweep-activation.sh, counts them per variant). A NaN sum always goes there, and every
// other sum gives a d in [0, 1]: no variant forms a NaN result of its own, so the literal formula's
// one NaN (0x7fc00000) is every variant's, with no test of the results in the vector code. All of
// this holds under rounding to nearest, whose float rounding boundaries are those midpoints. Under
// a directed mode the boundaries are the floats themselves, which the guard does not keep d clear
// of: there the evaluation takes the literal formula for every sum (evaluation.cpp reads the mode),
// and the variants' own entry points here are not for it.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "net/cpu_features.h"

// What each variant with code of its own needs of the processor, as the target attribute of its
// code and its row both take it, so that the two cannot disagree.
#define FAST_LOGISTIC_ONE_SUM_FMA_FEATURES "fma"
#define FAST_LOGISTIC_AVX2_FMA_FEATURES "avx2,fma"
#define FAST_LOGISTIC_AVX512_FEATURES "avx512f"

namespace hashnet::fast_logistic {

/// The ways of computing the activation; all give the same bits. Each has its row (`variant_rows`),
/// which says what it is and needs. Named for what their code runs on: one sum at a time in plain
/// C++, one sum at a time with fused multiply-adds, blocks of AVX2 registers with fused
/// multiply-adds, blocks of AVX-512 registers.
enum class variant { portable, one_sum_fma, avx2_fma, avx512 };

/// Every variant, in the order of the enumerators and of the variants' rows: the plainest first.
inline constexpr variant all_variants[] = {variant::portable, variant::one_sum_fma,
                                           variant::avx2_fma, variant::avx512};

/// The sums one block of each variant takes: their code's registers and their rows take it from
/// here.
inline constexpr std::size_t portable_lanes = 1;
inline constexpr std::size_t one_sum_fma_lanes = 1;
inline constexpr std::size_t avx2_fma_lanes = 4;
inline constexpr std::size_t avx512_lanes = 8;

// The share's thresholds: a block variant takes the sums left from the wider ones where at
// least its `blocks_from` are left. Below those sizes the blocks' fixed costs (the gather, the
// masks, the widening and narrowing of a whole register) outweigh their lanes, and the sums go
// one at a time with fused multiply-adds where the processor has them. Chosen by latency (calls
// that wait on each other, as layers do), natively and in the 32-bit Windows build under wine,
// where the AVX2 blocks pay from fewer sums: `timing_driver 11 20 activation`, every width from 4
// to 16, in bench/README.md's section "The fast activation: full sweep and speed".
// This on x86, where every variant has been checked over all 2^32 sums with glibc and with
// msvcrt (scripts/sweep-activation.sh), and where each of them beats the literal formula at every
// width. Elsewhere (aarch64, checked on the strided subset only) the literal formula.
inline constexpr std::size_t avx512_from = 16;
#if defined(_WIN32)
inline constexpr std::size_t avx2_fma_from = 4;
#else
inline constexpr std::size_t avx2_fma_from = 8;
#endif

/// One variant, in one place: everything the component and its tests know of it is taken from
/// its row; fast_logistic.cpp holds its entry points, in a table of the same order.
struct variant_row {
  variant id;
  const char* name;         // as the enumerator is spelled
  const char* description;  // what it does, and where it is meant for
  // The processor features it needs, comma-separated as the target attribute of its code and
  // __builtin_cpu_supports spell them, in the order they are asked; "" for none.
  const char* features;
  std::size_t lanes;  // the sums one block of it takes; 1: a one-sum variant
  // A block variant (lanes > 1): the fewest sums left for which the share takes its blocks. A
  // one-sum variant: 0, it takes the sums after the blocks.
  std::size_t blocks_from;
};

// The rows of the variants. A new variant (a NEON one, say) touches six places:
//   1. fast_logistic.h: its enumerator, all_variants, its lanes and threshold and its row here;
//   2. fast_logistic.cpp: its code (for a block variant, the operations fast_logistic_block.inc
//      takes, in a namespace of its own) and its entry in variant_entries;
//   3. cpu_features.h, where it needs a processor feature not yet read;
//   4. tests/processor_features.h, the tests' own reading of that feature;
//   5. tests/fast_logistic_test.cpp, the hand-written processors of ShareOnKnownProcessors;
//   6. tests/CMakeLists.txt, the variants each emulated processor of the cpu.* tests must have.
// The share, the basis, the registry's lookups, the tests of every variant, the sweep, the
// benchmark and the fuzzer take it from the row.
inline constexpr variant_row variant_rows[] = {
    {variant::portable, "portable", "one sum at a time in plain C++: every build has it", "",
     portable_lanes, 0},
    {variant::one_sum_fma, "one_sum_fma",
     "one sum at a time with fused multiply-adds, for the latency of narrow layers",
     FAST_LOGISTIC_ONE_SUM_FMA_FEATURES, one_sum_fma_lanes, 0},
    {variant::avx2_fma, "avx2_fma", "four sums per AVX2 register, with fused multiply-adds",
     FAST_LOGISTIC_AVX2_FMA_FEATURES, avx2_fma_lanes, avx2_fma_from},
    {variant::avx512, "avx512", "eight sums per AVX-512 register", FAST_LOGISTIC_AVX512_FEATURES,
     avx512_lanes, avx512_from},
};

inline constexpr std::size_t variant_count = std::size(all_variants);

// What share_for takes from the rows: one row per variant, the one-sum variants of one lane and
// no threshold, the block variants of more lanes than the one before and a threshold of at least
// a block. (Their order and features are the registry's to check, fast_logistic.cpp.)
constexpr bool rows_fit_the_share() {
  if (std::size(variant_rows) != variant_count) return false;
  std::size_t lanes = 1;
  for (const variant_row& row : variant_rows) {
    if (row.lanes == 1 ? row.blocks_from != 0 : (row.lanes <= lanes || row.blocks_from < row.lanes))
      return false;
    if (row.lanes > 1) lanes = row.lanes;
  }
  return true;
}
static_assert(rows_fit_the_share(),
              "one row per variant; a block variant wider than the one before it, with a "
              "threshold of at least its lanes; a one-sum variant of one lane and threshold 0");

/// The most lanes of any row.
constexpr std::size_t widest_lanes() {
  std::size_t most = 0;
  for (const variant_row& row : variant_rows) most = row.lanes > most ? row.lanes : most;
  return most;
}

/// The number of block variants (rows of more than one lane).
constexpr std::size_t block_variant_count() {
  std::size_t n = 0;
  for (const variant_row& row : variant_rows) n += row.lanes > 1 ? 1 : 0;
  return n;
}

/// The row of `v`; a row named "unknown", of no lanes, for a value outside the enumeration.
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

/// Which variants a share may take: those whose features are among the ones a processor gives.
/// One bit per variant in one word, which goes back and forth in a register rather than through
/// the stack (the evaluation reads it once per layer).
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

/// Whole blocks of one variant over `count` sums.
struct share_part {
  variant id;
  std::size_t count;
};

/// How a layer's sums are shared out among the block variants: the blocks of
/// `parts[0 ... part_count)` one after the other from the first sum on, the widest variant first,
/// `blocked` sums in all. The sums after them go one at a time (one_sum_variant).
struct share {
  share_part parts[block_variant_count()];
  std::size_t part_count;
  std::size_t blocked;
};

/// The share for `count` sums where basis `b` says which variants there are: from the widest
/// block variant to the narrowest, each of those in `b` takes its whole blocks of the sums left
/// where at least its row's `blocks_from` are left. Where the x86 variants are not built (other
/// than x86) the evaluation takes the literal formula for every sum instead.
constexpr share share_for(std::size_t count, share_basis b) {
  share s{};
  for (std::size_t i = variant_count; i-- > 0;) {
    const variant_row& row = variant_rows[i];
    const std::size_t left = count - s.blocked;
    if (row.lanes == 1 || !b.has(row.id) || left < row.blocks_from) continue;
    const std::size_t taken = left - left % row.lanes;
    s.parts[s.part_count++] = {row.id, taken};
    s.blocked += taken;
  }
  return s;
}

/// The variant of the sums after the blocks, one at a time: the last one-sum variant of the rows
/// in `b`, or the portable one, which every processor has, where `b` holds no other. (The
/// evaluation applies it inline, in the body of its own that body_for chooses.)
constexpr variant one_sum_variant(share_basis b) {
  variant v = variant::portable;
  for (const variant_row& row : variant_rows) {
    if (row.lanes == 1 && b.has(row.id)) v = row.id;
  }
  return v;
}

/// The share for `count` sums on this processor: the evaluation's (which reads the processor once
/// per call). For the tests.
share share_here(std::size_t count);

/// The vector blocks of share `s`: out[j] = logistic(sums[j], 1) for j < s.blocked, whose
/// variants must be available; the sums after them are the caller's. `out` may be `sums`
/// (floats), or does not overlap it (doubles, each result widened: the next layer's inputs).
void apply_blocks(const share& s, const float* sums, float* out);
void apply_blocks(const share& s, const float* sums, double* out);

/// out[j] = logistic(sums[j], 1) for j < count, by whichever way is fastest for `count` sums on
/// this processor and platform, `share_here(count)`: what the evaluation applies, for the tests
/// and the benchmark.
void apply(const float* sums, std::size_t count, float* out);
void apply(const float* sums, std::size_t count, double* out);

}  // namespace hashnet::fast_logistic
