#include "net/fast_logistic.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "hashnet/network.h"
#include "net/walk.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HASHNET_HAVE_VECTOR_ACTIVATION 1
#include <immintrin.h>
#endif

namespace hashnet::fast_logistic {

namespace {

// 2^(j/64) for j = 0 ... 63, each the double nearest it.
constexpr double table[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};

// The arguments the approximation is proved for: |q| <= 708 keeps e^q and 1 / (1 + e^q) normal
// doubles, and the scale 2^(k >> 6) a normal power of two.
constexpr double proven_range = 708.0;
constexpr double to_index = 0x1.71547652b82fep+6;  // 64 / ln 2
// ln 2 / 64 in two parts; the first has 36 significant bits, so that k times it is exact for
// every |k| < 2^17 the range gives.
constexpr double ln2_64_hi = 0x1.62e42fefa0000p-7;
constexpr double ln2_64_lo = 0x1.cf79abc9e3b3ap-46;
// Added and taken away again, rounds q * 64 / ln 2 to an integer, which its low bits then hold.
constexpr double shifter = 0x1.8p52;
// Taylor coefficients of e^r - 1 = r + r^2 (c2 + r (c3 + r (c4 + r c5))); for |r| <= ln2 / 128
// the terms left out are below 2^-54 of e^r.
constexpr double c2 = 0.5;
constexpr double c3 = 1.0 / 6.0;
constexpr double c4 = 1.0 / 24.0;
constexpr double c5 = 1.0 / 120.0;
// Double ulps of d that cover d * 2^-40 in every binade: d < 2^(b+1) with ulps of 2^(b-52).
constexpr std::int64_t margin_ulps = 1 << 13;

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

float literal(float sum) { return network::logistic(sum, walk::activation_response); }

}  // namespace

// float(d) is the literal result for every d_c within d * 2^-40 of d when this holds.
bool clear_of_boundary(double d) {
  if (d >= 0x1p-126) {
    // Outside [0x10000000 - margin, 0x10000000 + margin]; below it the difference wraps round.
    const std::uint32_t low = (static_cast<std::uint32_t>(bits_of(d)) & 0x1fffffffu) -
                              static_cast<std::uint32_t>(0x10000000 - margin_ulps);
    return low > static_cast<std::uint32_t>(2 * margin_ulps);
  }
  const double z = d * 0x1p149;  // in units of the spacing of floats there
  return std::fabs(z - std::floor(z) - 0.5) > z * 0x1p-40;
}

// 2^(32 a) for a = -32 ... 31, and 2^b for b = 0 ... 31: the power of two 2^(k >> 6) as two
// exact factors, so that the scalar path needs no 64-bit integer arithmetic (which 32-bit x86
// does through memory, at the cost of a failed store forwarding each time).
constexpr double two_to_32a[64] = {
    0x1p-1024, 0x1p-992, 0x1p-960, 0x1p-928, 0x1p-896, 0x1p-864, 0x1p-832, 0x1p-800,
    0x1p-768,  0x1p-736, 0x1p-704, 0x1p-672, 0x1p-640, 0x1p-608, 0x1p-576, 0x1p-544,
    0x1p-512,  0x1p-480, 0x1p-448, 0x1p-416, 0x1p-384, 0x1p-352, 0x1p-320, 0x1p-288,
    0x1p-256,  0x1p-224, 0x1p-192, 0x1p-160, 0x1p-128, 0x1p-96,  0x1p-64,  0x1p-32,
    0x1p0,     0x1p32,   0x1p64,   0x1p96,   0x1p128,  0x1p160,  0x1p192,  0x1p224,
    0x1p256,   0x1p288,  0x1p320,  0x1p352,  0x1p384,  0x1p416,  0x1p448,  0x1p480,
    0x1p512,   0x1p544,  0x1p576,  0x1p608,  0x1p640,  0x1p672,  0x1p704,  0x1p736,
    0x1p768,   0x1p800,  0x1p832,  0x1p864,  0x1p896,  0x1p928,  0x1p960,  0x1p992,
};

// e^q for |q| <= proven_range, within 2^-50 of it: the steps of the vector blocks, each product
// and sum rounded on its own.
double approx_exp(double q) {
  const double kd = (q * to_index + shifter) - shifter;  // nearest integer to q * 64 / ln 2
  const auto k = static_cast<std::int32_t>(kd);          // exact; |k| < 2^17
  const double r = (q - kd * ln2_64_hi) - kd * ln2_64_lo;
  const double p = r + r * r * (c2 + r * (c3 + r * (c4 + r * c5)));
  // 2^((k & 63) / 64) * 2^(k >> 6), k >> 6 = 32 a + b: the products by powers of two are exact,
  // the first lies in [1, 2^32) and the second is a normal double for every |q| <= 708.
  const std::int32_t whole = (k - (k & 63)) / 64;
  const double scale = table[k & 63] * static_cast<double>(std::uint32_t{1} << (whole & 31)) *
                       two_to_32a[((whole - (whole & 31)) / 32) + 32];
  return scale + scale * p;
}

namespace {

// The fast result, or false where the literal formula must decide.
bool decide(float sum, float& out) {
  const double q = -static_cast<double>(sum);
  if (!(std::fabs(q) <= proven_range)) return false;  // NaN too
  const double d = 1.0 / (1.0 + approx_exp(q));
  if (!clear_of_boundary(d)) return false;
  out = static_cast<float>(d);
  return true;
}

template <typename Out>
std::size_t portable_run(const float* sums, std::size_t count, Out* out) {
  std::size_t fallbacks = 0;
  for (std::size_t i = 0; i < count; ++i) {
    float y;
    if (!decide(sums[i], y)) {
      y = literal(sums[i]);
      ++fallbacks;
    }
    out[i] = static_cast<Out>(y);
  }
  return fallbacks;
}

}  // namespace

#ifdef HASHNET_HAVE_VECTOR_ACTIVATION

// The vector variants have internal linkage, so that no copy of these functions compiled for a
// wide target can stand in for one of another file.
namespace {

namespace avx2 {

#define FAST_LOGISTIC_TARGET __attribute__((target("avx2,fma")))
constexpr unsigned lanes = 4;
using vd = __m256d;
using vi = __m256i;
FAST_LOGISTIC_TARGET inline vd set1(double x) { return _mm256_set1_pd(x); }
FAST_LOGISTIC_TARGET inline vi set1_i(std::int64_t x) { return _mm256_set1_epi64x(x); }
FAST_LOGISTIC_TARGET inline vd widen(const float* s) { return _mm256_cvtps_pd(_mm_loadu_ps(s)); }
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
FAST_LOGISTIC_TARGET inline vi shl46(vi a) { return _mm256_slli_epi64(a, 46); }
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

#include "net/fast_logistic_block.inc"
#undef FAST_LOGISTIC_TARGET

}  // namespace avx2

namespace avx512 {

#define FAST_LOGISTIC_TARGET __attribute__((target("avx512f")))
constexpr unsigned lanes = 8;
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
FAST_LOGISTIC_TARGET inline vi shl46(vi a) { return _mm512_maskz_slli_epi64(every_lane, a, 46); }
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

#include "net/fast_logistic_block.inc"
#undef FAST_LOGISTIC_TARGET

}  // namespace avx512

}  // namespace

#endif  // HASHNET_HAVE_VECTOR_ACTIVATION

const char* name(variant v) {
  switch (v) {
    case variant::portable:
      return "portable";
    case variant::avx2:
      return "avx2";
    case variant::avx512:
      return "avx512";
  }
  return "unknown";
}

const char* missing_feature(variant v) {
  // What the runtime found at start-up (including whether the system saves the registers).
  switch (v) {
    case variant::portable:
      return nullptr;
#ifdef HASHNET_HAVE_VECTOR_ACTIVATION
    case variant::avx2:
      if (!__builtin_cpu_supports("avx2")) return "avx2";
      if (!__builtin_cpu_supports("fma")) return "fma";
      return nullptr;
    case variant::avx512:
      if (!__builtin_cpu_supports("avx512f")) return "avx512f";
      return nullptr;
#else
    case variant::avx2:
      return "avx2";
    case variant::avx512:
      return "avx512f";
#endif
  }
  return nullptr;
}

bool available(variant v) { return missing_feature(v) == nullptr; }

float one(float sum) {
  float y;
  return decide(sum, y) ? y : literal(sum);
}

namespace {

template <typename Out>
std::size_t run_with(variant v, const float* sums, std::size_t count, Out* out) {
  std::size_t fallbacks = 0;
  std::size_t done = 0;
#ifdef HASHNET_HAVE_VECTOR_ACTIVATION
  if (v == variant::avx2) done = avx2::run(sums, count, out, fallbacks);
  if (v == variant::avx512) done = avx512::run(sums, count, out, fallbacks);
#endif
  (void)v;
  return fallbacks + portable_run(sums + done, count - done, out + done);
}

// Whole AVX-512 blocks first, then AVX2 ones, then the rest one at a time. Measured on AMD Zen 5,
// ns a sum on wide layers: AVX-512 1.0, AVX2 1.6 (2.4 on a layer of 4), the scalar path 3.9,
// the literal formula 3.8 natively and 37 under wine.
template <typename Out>
void run_fastest(const float* sums, std::size_t count, Out* out) {
  std::size_t done = 0;
#ifdef HASHNET_HAVE_VECTOR_ACTIVATION
  std::size_t fallbacks = 0;  // not needed here
  if (count >= avx512::lanes && available(variant::avx512)) {
    done = avx512::run(sums, count, out, fallbacks);
  }
  if (count - done >= avx2::lanes && available(variant::avx2)) {
    done += avx2::run(sums + done, count - done, out + done, fallbacks);
  }
#endif
  if (narrow_layers_pay) {
    portable_run(sums + done, count - done, out + done);
  } else {
    for (std::size_t i = done; i < count; ++i) out[i] = static_cast<Out>(literal(sums[i]));
  }
}

}  // namespace

std::size_t apply_with(variant v, const float* sums, std::size_t count, float* out) {
  return run_with(v, sums, count, out);
}

std::size_t apply_with(variant v, const float* sums, std::size_t count, double* out) {
  return run_with(v, sums, count, out);
}

void apply(const float* sums, std::size_t count, float* out) { run_fastest(sums, count, out); }

void apply(const float* sums, std::size_t count, double* out) { run_fastest(sums, count, out); }

}  // namespace hashnet::fast_logistic
