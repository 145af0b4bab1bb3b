#include "net/fast_logistic.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "net/cpu_features.h"
#include "net/fast_logistic_one_sum.h"
#include "net/registry.h"

namespace hashnet::fast_logistic {

constants approximation() {
  return {table, table_size, to_index, ln2_hi, ln2_lo, ln2, shifter, c2, c3, proven_range};
}

// float(d) is the literal result for every d_c within d * 2^-40 of d when this holds.
bool clear_of_boundary(double d) { return is_clear(d); }

// e^q for |q| <= proven_range, within exp_error_bound of it: the steps of the vector blocks, each
// product and sum rounded on its own.
double approx_exp(double q) { return scalar_exp(q); }

#ifdef HASHNET_HAVE_X86_ACTIVATION

// The vector variants have internal linkage, so that no copy of these functions compiled for a
// wide target can stand in for one of another file. `load` and `store_exact` serve only the
// tests' exp_run and guard_run, hence [[maybe_unused]].
namespace {

namespace avx2_fma {

#define FAST_LOGISTIC_TARGET __attribute__((target(FAST_LOGISTIC_AVX2_FMA_FEATURES)))
constexpr unsigned lanes = avx2_fma_lanes;
using vd = __m256d;
using vi = __m256i;
FAST_LOGISTIC_TARGET inline vd set1(double x) { return _mm256_set1_pd(x); }
FAST_LOGISTIC_TARGET inline vi set1_i(std::int64_t x) { return _mm256_set1_epi64x(x); }
FAST_LOGISTIC_TARGET inline vd widen(const float* s) { return _mm256_cvtps_pd(_mm_loadu_ps(s)); }
[[maybe_unused]] FAST_LOGISTIC_TARGET inline vd load(const double* x) { return _mm256_loadu_pd(x); }
FAST_LOGISTIC_TARGET inline vd neg(vd a) { return _mm256_xor_pd(a, _mm256_set1_pd(-0.0)); }
FAST_LOGISTIC_TARGET inline vd vabs(vd a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
FAST_LOGISTIC_TARGET inline vd add(vd a, vd b) { return _mm256_add_pd(a, b); }
FAST_LOGISTIC_TARGET inline vd sub(vd a, vd b) { return _mm256_sub_pd(a, b); }
FAST_LOGISTIC_TARGET inline vd mul(vd a, vd b) { return _mm256_mul_pd(a, b); }
FAST_LOGISTIC_TARGET inline vd div(vd a, vd b) { return _mm256_div_pd(a, b); }
FAST_LOGISTIC_TARGET inline vd fmadd(vd a, vd b, vd c) { return _mm256_fmadd_pd(a, b, c); }
FAST_LOGISTIC_TARGET inline vd fnmadd(vd a, vd b, vd c) { return _mm256_fnmadd_pd(a, b, c); }
FAST_LOGISTIC_TARGET inline vd vfloor(vd a) { return _mm256_floor_pd(a); }
FAST_LOGISTIC_TARGET inline vi bits(vd a) { return _mm256_castpd_si256(a); }
FAST_LOGISTIC_TARGET inline vd from_bits(vi a) { return _mm256_castsi256_pd(a); }
FAST_LOGISTIC_TARGET inline vi add_i(vi a, vi b) { return _mm256_add_epi64(a, b); }
FAST_LOGISTIC_TARGET inline vi sub_i(vi a, vi b) { return _mm256_sub_epi64(a, b); }
FAST_LOGISTIC_TARGET inline vi and_i(vi a, vi b) { return _mm256_and_si256(a, b); }
FAST_LOGISTIC_TARGET inline vi to_exponent(vi a) { return _mm256_slli_epi64(a, 44); }
FAST_LOGISTIC_TARGET inline vd gather(const double* base, vi index) {
  return _mm256_i64gather_pd(base, index, 8);
}
FAST_LOGISTIC_TARGET inline unsigned le_bits(vd a, vd b) {
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_LE_OQ)));
}
FAST_LOGISTIC_TARGET inline unsigned ge_bits(vd a, vd b) {
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GE_OQ)));
}
FAST_LOGISTIC_TARGET inline unsigned gt_bits(vd a, vd b) {
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GT_OQ)));
}
// Unsigned a > b, through the signed comparison with both signs flipped.
FAST_LOGISTIC_TARGET inline unsigned gt_u64_bits(vi a, vi b) {
  const vi flip = _mm256_set1_epi64x(INT64_MIN);
  const vi gt = _mm256_cmpgt_epi64(_mm256_xor_si256(a, flip), _mm256_xor_si256(b, flip));
  return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(gt)));
}
FAST_LOGISTIC_TARGET inline void store(float* out, vd d) { _mm_storeu_ps(out, _mm256_cvtpd_ps(d)); }
FAST_LOGISTIC_TARGET inline void store(double* out, vd d) {
  _mm256_storeu_pd(out, _mm256_cvtps_pd(_mm256_cvtpd_ps(d)));
}
[[maybe_unused]] FAST_LOGISTIC_TARGET inline void store_exact(double* out, vd d) {
  _mm256_storeu_pd(out, d);
}

#include "net/fast_logistic_block.inc"
#undef FAST_LOGISTIC_TARGET

}  // namespace avx2_fma

namespace avx512 {

#define FAST_LOGISTIC_TARGET __attribute__((target(FAST_LOGISTIC_AVX512_FEATURES)))
constexpr unsigned lanes = avx512_lanes;
// The masked forms with every lane set stand for the plain ones, whose inline bodies in GCC 12
// draw a false warning of an uninitialised value.
constexpr __mmask8 every_lane = 0xff;
using vd = __m512d;
using vi = __m512i;
FAST_LOGISTIC_TARGET inline vd set1(double x) { return _mm512_set1_pd(x); }
FAST_LOGISTIC_TARGET inline vi set1_i(std::int64_t x) { return _mm512_set1_epi64(x); }
FAST_LOGISTIC_TARGET inline vd widen(const float* s) {
  return _mm512_maskz_cvtps_pd(every_lane, _mm256_loadu_ps(s));
}
[[maybe_unused]] FAST_LOGISTIC_TARGET inline vd load(const double* x) { return _mm512_loadu_pd(x); }
FAST_LOGISTIC_TARGET inline vi bits(vd a) { return _mm512_castpd_si512(a); }
FAST_LOGISTIC_TARGET inline vd from_bits(vi a) { return _mm512_castsi512_pd(a); }
FAST_LOGISTIC_TARGET inline vd neg(vd a) {
  return from_bits(_mm512_xor_si512(bits(a), _mm512_set1_epi64(INT64_MIN)));
}
FAST_LOGISTIC_TARGET inline vd vabs(vd a) {
  return from_bits(_mm512_and_si512(bits(a), _mm512_set1_epi64(INT64_MAX)));
}
FAST_LOGISTIC_TARGET inline vd add(vd a, vd b) { return _mm512_add_pd(a, b); }
FAST_LOGISTIC_TARGET inline vd sub(vd a, vd b) { return _mm512_sub_pd(a, b); }
FAST_LOGISTIC_TARGET inline vd mul(vd a, vd b) { return _mm512_mul_pd(a, b); }
FAST_LOGISTIC_TARGET inline vd div(vd a, vd b) { return _mm512_div_pd(a, b); }
FAST_LOGISTIC_TARGET inline vd fmadd(vd a, vd b, vd c) { return _mm512_fmadd_pd(a, b, c); }
FAST_LOGISTIC_TARGET inline vd fnmadd(vd a, vd b, vd c) { return _mm512_fnmadd_pd(a, b, c); }
// Unoptimised builds expand these two as macros that pass the mask to a builtin taking a char.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
FAST_LOGISTIC_TARGET inline vd vfloor(vd a) {
  return _mm512_maskz_roundscale_pd(every_lane, a, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}
FAST_LOGISTIC_TARGET inline vi add_i(vi a, vi b) { return _mm512_add_epi64(a, b); }
FAST_LOGISTIC_TARGET inline vi sub_i(vi a, vi b) { return _mm512_sub_epi64(a, b); }
FAST_LOGISTIC_TARGET inline vi and_i(vi a, vi b) { return _mm512_and_si512(a, b); }
FAST_LOGISTIC_TARGET inline vi to_exponent(vi a) {
  return _mm512_maskz_slli_epi64(every_lane, a, 44);
}
FAST_LOGISTIC_TARGET inline vd gather(const double* base, vi index) {
  return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), every_lane, index, base, 8);
}
#pragma GCC diagnostic pop
FAST_LOGISTIC_TARGET inline unsigned le_bits(vd a, vd b) {
  return _mm512_cmp_pd_mask(a, b, _CMP_LE_OQ);
}
FAST_LOGISTIC_TARGET inline unsigned ge_bits(vd a, vd b) {
  return _mm512_cmp_pd_mask(a, b, _CMP_GE_OQ);
}
FAST_LOGISTIC_TARGET inline unsigned gt_bits(vd a, vd b) {
  return _mm512_cmp_pd_mask(a, b, _CMP_GT_OQ);
}
FAST_LOGISTIC_TARGET inline unsigned gt_u64_bits(vi a, vi b) {
  return _mm512_cmpgt_epu64_mask(a, b);
}
FAST_LOGISTIC_TARGET inline void store(float* out, vd d) {
  _mm256_storeu_ps(out, _mm512_maskz_cvtpd_ps(every_lane, d));
}
FAST_LOGISTIC_TARGET inline void store(double* out, vd d) {
  _mm512_storeu_pd(out, _mm512_maskz_cvtps_pd(every_lane, _mm512_maskz_cvtpd_ps(every_lane, d)));
}
[[maybe_unused]] FAST_LOGISTIC_TARGET inline void store_exact(double* out, vd d) {
  _mm512_storeu_pd(out, d);
}

#include "net/fast_logistic_block.inc"
#undef FAST_LOGISTIC_TARGET

}  // namespace avx512

}  // namespace

#endif  // HASHNET_HAVE_X86_ACTIVATION

namespace {

// The portable variant's entry points: every sum one at a time.
template <typename Out>
std::size_t portable_entry(const float* sums, std::size_t count, Out* out, std::size_t& fallbacks) {
  fallbacks += portable_run(sums, count, out);
  return count;
}

std::size_t portable_exp(const double* q, std::size_t count, double* e) {
  for (std::size_t i = 0; i < count; ++i) e[i] = approx_exp(q[i]);
  return count;
}

std::size_t portable_guard(const double* d, std::size_t count, bool* clear) {
  for (std::size_t i = 0; i < count; ++i) clear[i] = clear_of_boundary(d[i]);
  return count;
}
#define FAST_LOGISTIC_TESTS_ONLY(entry) entry

// A vector variant's entry points, or where a build has none of them (other than x86), whose rows
// are never available, the portable ones.
#ifdef HASHNET_HAVE_X86_ACTIVATION
#define FAST_LOGISTIC_ENTRIES(variant_namespace)                 \
  variant_namespace::run<float>, variant_namespace::run<double>, \
      FAST_LOGISTIC_TESTS_ONLY(variant_namespace::exp_run),      \
      FAST_LOGISTIC_TESTS_ONLY(variant_namespace::guard_run)
#else
#define FAST_LOGISTIC_ENTRIES(variant_namespace)                                         \
  portable_entry<float>, portable_entry<double>, FAST_LOGISTIC_TESTS_ONLY(portable_exp), \
      FAST_LOGISTIC_TESTS_ONLY(portable_guard)
#endif

// A variant's entry points, in the order of `variant_rows`, over the whole blocks among the first
// `count` sums (the one-sum variants: all of them): the activations into floats and into doubles,
// adding the sums that went to the literal formula to `fallbacks`; then, for the tests, the
// approximation of e^q alone and the guard alone. Each gives back
// how many values it took.
struct variant_code {
  variant_row row;
  std::size_t (*floats)(const float* sums, std::size_t count, float* out, std::size_t& fallbacks);
  std::size_t (*doubles)(const float* sums, std::size_t count, double* out, std::size_t& fallbacks);
  std::size_t (*exp)(const double* q, std::size_t count, double* e);
  std::size_t (*guard)(const double* d, std::size_t count, bool* clear);
};

constexpr variant_row row_for(variant v) { return variant_rows[static_cast<std::size_t>(v)]; }

// The entry points of row i. A function rather than a table: each entry is read in a constant
// expression where it is needed (registry::on_row), so that the calls through it are direct ones
// and no table of pointers is built.
constexpr variant_code variant_entries(std::size_t i) {
  constexpr variant_code entries[] = {
      {row_for(variant::portable), portable_entry<float>, portable_entry<double>,
       FAST_LOGISTIC_TESTS_ONLY(portable_exp), FAST_LOGISTIC_TESTS_ONLY(portable_guard)},
      {row_for(variant::one_sum_fma), FAST_LOGISTIC_ENTRIES(one_sum_fma)},
      {row_for(variant::avx2_fma), FAST_LOGISTIC_ENTRIES(avx2_fma)},
      {row_for(variant::avx512), FAST_LOGISTIC_ENTRIES(avx512)},
  };
  static_assert(std::size(entries) == variant_count);
  return entries[i];
}
#undef FAST_LOGISTIC_ENTRIES
#undef FAST_LOGISTIC_TESTS_ONLY

// The variants as the registry reads them.
struct variant_table {
  static constexpr auto& all = all_variants;
  static constexpr variant_code at(std::size_t i) { return variant_entries(i); }
};
static_assert(registry::rows_in_order<variant_table>(),
              "one entry per variant, in the order of the enumerators");

// The variants there are on a processor that gives `features`, one bit each.
template <std::size_t... i>
constexpr share_basis basis_given(cpu::set features, std::index_sequence<i...>) {
  return {((registry::given_at<variant_table, i>(features) ? 1u << i : 0u) | ...)};
}

constexpr share_basis basis_of(cpu::set features) {
  return basis_given(features, std::make_index_sequence<variant_count>{});
}

}  // namespace

variant_row row_of(variant v) { return registry::row_of<variant_table>(v); }

const char* name(variant v) { return row_of(v).name; }

const char* missing_feature(variant v) { return registry::missing_feature<variant_table>(v); }

bool available(variant v) { return registry::available<variant_table>(v); }

constexpr std::array<share_basis, cpu::set_count> share_bases =
    registry::for_every_set<share_basis>(basis_of);

float one(float sum) { return portable_one(sum); }

namespace {

// Runs `body` over whole blocks of `count`, then once more over the rest copied into a block of
// zeros, so that every element goes through the variant's own code. For the tests only.
template <typename T, typename R, typename Body>
void in_padded_blocks(std::size_t lanes, const T* in, std::size_t count, R* out, Body body) {
  const std::size_t done = body(in, count, out);
  if (done == count) return;
  T padded_in[widest_lanes()] = {};
  R padded_out[widest_lanes()] = {};
  std::memcpy(padded_in, in + done, (count - done) * sizeof(T));
  body(padded_in, lanes, padded_out);
  std::memcpy(out + done, padded_out, (count - done) * sizeof(R));
}

// The variant's whole blocks, then the rest one at a time.
template <typename Out>
std::size_t run_with(variant v, const float* sums, std::size_t count, Out* out) {
  std::size_t fallbacks = 0;
  std::size_t done = 0;
  registry::on_row<variant_table>(v, [&](auto i) {
    constexpr variant_code code = variant_entries(i);
    if constexpr (std::is_same_v<Out, float>) {
      done = code.floats(sums, count, out, fallbacks);
    } else {
      done = code.doubles(sums, count, out, fallbacks);
    }
  });
  return fallbacks + portable_run(sums + done, count - done, out + done);
}

}  // namespace

share share_here(std::size_t count) { return share_for(count, share_basis_for(cpu::here())); }

namespace {

// The blocks of each part of the share, by its variant's own entry point. The parts follow the
// block variants' rows from the widest down, so the rows are walked in that order at compile
// time, each calling its entry directly where the next part is its own: no dispatch on a
// variant that a part cannot be.
template <typename Out, std::size_t... i>
void run_parts(const share& s, const float* sums, Out* out, std::index_sequence<i...>) {
  std::size_t p = 0;
  std::size_t done = 0;
  std::size_t fallbacks = 0;  // not needed here
  const auto run_part = [&](auto index) {
    constexpr std::size_t r = decltype(index)::value;
    if constexpr (variant_rows[r].lanes > 1) {
      if (p < s.part_count && s.parts[p].id == variant_rows[r].id) {
        constexpr variant_code code = variant_entries(r);
        if constexpr (std::is_same_v<Out, float>) {
          code.floats(sums + done, s.parts[p].count, out + done, fallbacks);
        } else {
          code.doubles(sums + done, s.parts[p].count, out + done, fallbacks);
        }
        done += s.parts[p].count;
        ++p;
      }
    }
  };
  (run_part(std::integral_constant<std::size_t, variant_count - 1 - i>{}), ...);
}

template <typename Out>
void run_blocks(const share& s, const float* sums, Out* out) {
  run_parts(s, sums, out, std::make_index_sequence<variant_count>{});
}

template <typename Out>
void run_fastest(const float* sums, std::size_t count, Out* out) {
#ifdef HASHNET_HAVE_X86_ACTIVATION
  const share_basis b = share_basis_for(cpu::here());
  const share s = share_for(count, b);
  run_blocks(s, sums, out);
  std::size_t fallbacks = 0;  // not needed here
  registry::on_row<variant_table>(one_sum_variant(b), [&](auto i) {
    constexpr variant_code code = variant_entries(i);
    if constexpr (std::is_same_v<Out, float>) {
      code.floats(sums + s.blocked, count - s.blocked, out + s.blocked, fallbacks);
    } else {
      code.doubles(sums + s.blocked, count - s.blocked, out + s.blocked, fallbacks);
    }
  });
#else
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<Out>(literal(sums[i]));
#endif
}

}  // namespace

void exp_with(variant v, const double* q, std::size_t count, double* e) {
  registry::on_row<variant_table>(v, [&](auto i) {
    constexpr variant_code code = variant_entries(i);
    in_padded_blocks(code.row.lanes, q, count, e, code.exp);
  });
}

void clear_with(variant v, const double* d, std::size_t count, bool* clear) {
  registry::on_row<variant_table>(v, [&](auto i) {
    constexpr variant_code code = variant_entries(i);
    in_padded_blocks(code.row.lanes, d, count, clear, code.guard);
  });
}

std::size_t apply_with(variant v, const float* sums, std::size_t count, float* out) {
  return run_with(v, sums, count, out);
}

std::size_t apply_with(variant v, const float* sums, std::size_t count, double* out) {
  return run_with(v, sums, count, out);
}

void apply(const float* sums, std::size_t count, float* out) { run_fastest(sums, count, out); }

void apply(const float* sums, std::size_t count, double* out) { run_fastest(sums, count, out); }

void apply_blocks(const share& s, const float* sums, float* out) { run_blocks(s, sums, out); }

void apply_blocks(const share& s, const float* sums, double* out) { run_blocks(s, sums, out); }

}  // namespace hashnet::fast_logistic
