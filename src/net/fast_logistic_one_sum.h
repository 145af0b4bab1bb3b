// The fast activation's approximation, its constants and table, and its two one-sum paths (the
// portable one, and the one with fused multiply-adds): fast_logistic.cpp builds its variants
// from them, and the evaluation applies them in place wherever a layer's sums go one at a time,
// so that nothing is called for them but the literal formula's fallback. How they stay exact is
// said in fast_logistic.h. Internal to the component. Each constant and table is one inline
// variable, one copy in the whole library. The functions are inline; those compiled for a target
// of their own carry its attribute in every object that includes them, so that whichever copy the
// linker keeps is built for the same target.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "hashnet/network.h"
#include "net/arithmetic.h"
#include "net/fast_logistic.h"

// The variants beside the portable one (one_sum_fma, avx2_fma, avx512) are x86 code, built
// where the compiler takes GCC's target attributes.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HASHNET_HAVE_X86_ACTIVATION 1
#include <immintrin.h>
#endif

namespace hashnet::fast_logistic {

// 2^(j/256) for j = 0 ... 255, each the double nearest it.
inline constexpr std::size_t table_size = 256;
inline constexpr double table[table_size] = {
    0x1.0000000000000p+0, 0x1.00b1afa5abcbfp+0, 0x1.0163da9fb3335p+0, 0x1.02168143b0281p+0,
    0x1.02c9a3e778061p+0, 0x1.037d42e11bbccp+0, 0x1.04315e86e7f85p+0, 0x1.04e5f72f654b1p+0,
    0x1.059b0d3158574p+0, 0x1.0650a0e3c1f89p+0, 0x1.0706b29ddf6dep+0, 0x1.07bd42b72a836p+0,
    0x1.0874518759bc8p+0, 0x1.092bdf66607e0p+0, 0x1.09e3ecac6f383p+0, 0x1.0a9c79b1f3919p+0,
    0x1.0b5586cf9890fp+0, 0x1.0c0f145e46c85p+0, 0x1.0cc922b7247f7p+0, 0x1.0d83b23395decp+0,
    0x1.0e3ec32d3d1a2p+0, 0x1.0efa55fdfa9c5p+0, 0x1.0fb66affed31bp+0, 0x1.1073028d7233ep+0,
    0x1.11301d0125b51p+0, 0x1.11edbab5e2ab6p+0, 0x1.12abdc06c31ccp+0, 0x1.136a814f204abp+0,
    0x1.1429aaea92de0p+0, 0x1.14e95934f312ep+0, 0x1.15a98c8a58e51p+0, 0x1.166a45471c3c2p+0,
    0x1.172b83c7d517bp+0, 0x1.17ed48695bbc0p+0, 0x1.18af9388c8deap+0, 0x1.1972658375d2fp+0,
    0x1.1a35beb6fcb75p+0, 0x1.1af99f8138a1cp+0, 0x1.1bbe084045cd4p+0, 0x1.1c82f95281c6bp+0,
    0x1.1d4873168b9aap+0, 0x1.1e0e75eb44027p+0, 0x1.1ed5022fcd91dp+0, 0x1.1f9c18438ce4dp+0,
    0x1.2063b88628cd6p+0, 0x1.212be3578a819p+0, 0x1.21f49917ddc96p+0, 0x1.22bdda27912d1p+0,
    0x1.2387a6e756238p+0, 0x1.2451ffb82140ap+0, 0x1.251ce4fb2a63fp+0, 0x1.25e85711ece75p+0,
    0x1.26b4565e27cddp+0, 0x1.2780e341ddf29p+0, 0x1.284dfe1f56381p+0, 0x1.291ba7591bb70p+0,
    0x1.29e9df51fdee1p+0, 0x1.2ab8a66d10f13p+0, 0x1.2b87fd0dad990p+0, 0x1.2c57e39771b2fp+0,
    0x1.2d285a6e4030bp+0, 0x1.2df961f641589p+0, 0x1.2ecafa93e2f56p+0, 0x1.2f9d24abd886bp+0,
    0x1.306fe0a31b715p+0, 0x1.31432edeeb2fdp+0, 0x1.32170fc4cd831p+0, 0x1.32eb83ba8ea32p+0,
    0x1.33c08b26416ffp+0, 0x1.3496266e3fa2dp+0, 0x1.356c55f929ff1p+0, 0x1.36431a2de883bp+0,
    0x1.371a7373aa9cbp+0, 0x1.37f26231e754ap+0, 0x1.38cae6d05d866p+0, 0x1.39a401b7140efp+0,
    0x1.3a7db34e59ff7p+0, 0x1.3b57fbfec6cf4p+0, 0x1.3c32dc313a8e5p+0, 0x1.3d0e544ede173p+0,
    0x1.3dea64c123422p+0, 0x1.3ec70df1c5175p+0, 0x1.3fa4504ac801cp+0, 0x1.40822c367a024p+0,
    0x1.4160a21f72e2ap+0, 0x1.423fb2709468ap+0, 0x1.431f5d950a897p+0, 0x1.43ffa3f84b9d4p+0,
    0x1.44e086061892dp+0, 0x1.45c2042a7d232p+0, 0x1.46a41ed1d0057p+0, 0x1.4786d668b3237p+0,
    0x1.486a2b5c13cd0p+0, 0x1.494e1e192aed2p+0, 0x1.4a32af0d7d3dep+0, 0x1.4b17dea6db7d7p+0,
    0x1.4bfdad5362a27p+0, 0x1.4ce41b817c114p+0, 0x1.4dcb299fddd0dp+0, 0x1.4eb2d81d8abffp+0,
    0x1.4f9b2769d2ca7p+0, 0x1.508417f4531eep+0, 0x1.516daa2cf6642p+0, 0x1.5257de83f4eefp+0,
    0x1.5342b569d4f82p+0, 0x1.542e2f4f6ad27p+0, 0x1.551a4ca5d920fp+0, 0x1.56070dde910d2p+0,
    0x1.56f4736b527dap+0, 0x1.57e27dbe2c4cfp+0, 0x1.58d12d497c7fdp+0, 0x1.59c0827ff07ccp+0,
    0x1.5ab07dd485429p+0, 0x1.5ba11fba87a03p+0, 0x1.5c9268a5946b7p+0, 0x1.5d84590998b93p+0,
    0x1.5e76f15ad2148p+0, 0x1.5f6a320dceb71p+0, 0x1.605e1b976dc09p+0, 0x1.6152ae6cdf6f4p+0,
    0x1.6247eb03a5585p+0, 0x1.633dd1d1929fdp+0, 0x1.6434634ccc320p+0, 0x1.652b9febc8fb7p+0,
    0x1.6623882552225p+0, 0x1.671c1c70833f6p+0, 0x1.68155d44ca973p+0, 0x1.690f4b19e9538p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6b052fa75173ep+0, 0x1.6c012750bdabfp+0, 0x1.6cfdcddd47645p+0,
    0x1.6dfb23c651a2fp+0, 0x1.6ef9298593ae5p+0, 0x1.6ff7df9519484p+0, 0x1.70f7466f42e87p+0,
    0x1.71f75e8ec5f74p+0, 0x1.72f8286ead08ap+0, 0x1.73f9a48a58174p+0, 0x1.74fbd35d7cbfdp+0,
    0x1.75feb564267c9p+0, 0x1.77024b1ab6e09p+0, 0x1.780694fde5d3fp+0, 0x1.790b938ac1cf6p+0,
    0x1.7a11473eb0187p+0, 0x1.7b17b0976cfdbp+0, 0x1.7c1ed0130c132p+0, 0x1.7d26a62ff86f0p+0,
    0x1.7e2f336cf4e62p+0, 0x1.7f3878491c491p+0, 0x1.80427543e1a12p+0, 0x1.814d2add106d9p+0,
    0x1.82589994cce13p+0, 0x1.8364c1eb941f7p+0, 0x1.8471a4623c7adp+0, 0x1.857f4179f5b21p+0,
    0x1.868d99b4492edp+0, 0x1.879cad931a436p+0, 0x1.88ac7d98a6699p+0, 0x1.89bd0a478580fp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8be05bad61778p+0, 0x1.8cf3216b5448cp+0, 0x1.8e06a5e0866d9p+0,
    0x1.8f1ae99157736p+0, 0x1.902fed0282c8ap+0, 0x1.9145b0b91ffc6p+0, 0x1.925c353aa2fe2p+0,
    0x1.93737b0cdc5e5p+0, 0x1.948b82b5f98e5p+0, 0x1.95a44cbc8520fp+0, 0x1.96bdd9a7670b3p+0,
    0x1.97d829fde4e50p+0, 0x1.98f33e47a22a2p+0, 0x1.9a0f170ca07bap+0, 0x1.9b2bb4d53fe0dp+0,
    0x1.9c49182a3f090p+0, 0x1.9d674194bb8d5p+0, 0x1.9e86319e32323p+0, 0x1.9fa5e8d07f29ep+0,
    0x1.a0c667b5de565p+0, 0x1.a1e7aed8eb8bbp+0, 0x1.a309bec4a2d33p+0, 0x1.a42c980460ad8p+0,
    0x1.a5503b23e255dp+0, 0x1.a674a8af46052p+0, 0x1.a799e1330b358p+0, 0x1.a8bfe53c12e59p+0,
    0x1.a9e6b5579fdbfp+0, 0x1.ab0e521356ebap+0, 0x1.ac36bbfd3f37ap+0, 0x1.ad5ff3a3c2774p+0,
    0x1.ae89f995ad3adp+0, 0x1.afb4ce622f2ffp+0, 0x1.b0e07298db666p+0, 0x1.b20ce6c9a8952p+0,
    0x1.b33a2b84f15fbp+0, 0x1.b468415b749b1p+0, 0x1.b59728de5593ap+0, 0x1.b6c6e29f1c52ap+0,
    0x1.b7f76f2fb5e47p+0, 0x1.b928cf22749e4p+0, 0x1.ba5b030a1064ap+0, 0x1.bb8e0b79a6f1fp+0,
    0x1.bcc1e904bc1d2p+0, 0x1.bdf69c3f3a207p+0, 0x1.bf2c25bd71e09p+0, 0x1.c06286141b33dp+0,
    0x1.c199bdd85529cp+0, 0x1.c2d1cd9fa652cp+0, 0x1.c40ab5fffd07ap+0, 0x1.c544778fafb22p+0,
    0x1.c67f12e57d14bp+0, 0x1.c7ba88988c933p+0, 0x1.c8f6d9406e7b5p+0, 0x1.ca3405751c4dbp+0,
    0x1.cb720dcef9069p+0, 0x1.ccb0f2e6d1675p+0, 0x1.cdf0b555dc3fap+0, 0x1.cf3155b5bab74p+0,
    0x1.d072d4a07897cp+0, 0x1.d1b532b08c968p+0, 0x1.d2f87080d89f2p+0, 0x1.d43c8eacaa1d6p+0,
    0x1.d5818dcfba487p+0, 0x1.d6c76e862e6d3p+0, 0x1.d80e316c98398p+0, 0x1.d955d71ff6075p+0,
    0x1.da9e603db3285p+0, 0x1.dbe7cd63a8315p+0, 0x1.dd321f301b460p+0, 0x1.de7d5641c0658p+0,
    0x1.dfc97337b9b5fp+0, 0x1.e11676b197d17p+0, 0x1.e264614f5a129p+0, 0x1.e3b333b16ee12p+0,
    0x1.e502ee78b3ff6p+0, 0x1.e653924676d76p+0, 0x1.e7a51fbc74c83p+0, 0x1.e8f7977cdb740p+0,
    0x1.ea4afa2a490dap+0, 0x1.eb9f4867cca6ep+0, 0x1.ecf482d8e67f1p+0, 0x1.ee4aaa2188510p+0,
    0x1.efa1bee615a27p+0, 0x1.f0f9c1cb6412ap+0, 0x1.f252b376bba97p+0, 0x1.f3ac948dd7274p+0,
    0x1.f50765b6e4540p+0, 0x1.f6632798844f8p+0, 0x1.f7bfdad9cbe14p+0, 0x1.f91d802243c89p+0,
    0x1.fa7c1819e90d8p+0, 0x1.fbdba3692d514p+0, 0x1.fd3c22b8f71f1p+0, 0x1.fe9d96b2a23d9p+0,
};

// The arguments the approximation is proved for: |q| <= 708 keeps e^q and 1 / (1 + e^q) normal
// doubles, and the scale 2^(k >> 8) a normal power of two.
inline constexpr double proven_range = 708.0;
inline constexpr double to_index = 0x1.71547652b82fep+8;  // 256 / ln 2
// ln 2 / 256 in two parts; the first has 34 significant bits, so that k times it is exact for
// every |k| < 2^18 the range gives (708 * 256 / ln 2 < 261,479).
inline constexpr double ln2_hi = 0x1.62e42fef80000p-9;
inline constexpr double ln2_lo = 0x1.1cf79abc9e3b4p-44;
// ln 2 / 256, the nearest double: a fused multiply-add forms q - k * ln2 with one rounding, so
// that one step reduces q, its error k * (ln2 - ln 2 / 256) within 2^-63.26 * 2^18 = 2.37e-14.
// One step less on the way from a sum to its activation, which the narrow layers of the small
// topologies wait on (bench/README.md, `narrow_layer_kernel` and the topology rounds).
inline constexpr double ln2 = 0x1.62e42fefa39efp-9;
// Added and taken away again, rounds q * 256 / ln 2 to an integer, which its low bits then hold.
inline constexpr double shifter = 0x1.8p52;
// Taylor coefficients of e^r - 1 = r + r^2 (c2 + r c3); for |r| <= ln 2 / 512 the terms left out
// are below 1.3997e-13 of e^r.
inline constexpr double c2 = 0.5;
inline constexpr double c3 = 1.0 / 6.0;
// Double ulps of d that cover d * 2^-40 in every binade: d < 2^(b+1) with ulps of 2^(b-52).
inline constexpr std::int64_t margin_ulps = 1 << 13;

inline std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

inline float literal(float sum) { return network::logistic(sum, arithmetic::activation_response); }

// float(d) is the literal result for every d_c within d * 2^-40 of d when this holds.
inline bool is_clear(double d) {
  if (d >= 0x1p-126) {
    // Outside [0x10000000 - margin, 0x10000000 + margin]; below it the difference wraps round.
    const std::uint32_t low = (static_cast<std::uint32_t>(bits_of(d)) & 0x1fffffffu) -
                              static_cast<std::uint32_t>(0x10000000 - margin_ulps);
    return low > static_cast<std::uint32_t>(2 * margin_ulps);
  }
  const double z = d * 0x1p149;  // in units of the spacing of floats there
  return std::fabs(z - std::floor(z) - 0.5) > z * 0x1p-40;
}

// 2^(32 a) for a = -32 ... 31, and 2^b for b = 0 ... 31: the power of two 2^(k >> 8) as two
// exact factors, so that the scalar path needs no 64-bit integer arithmetic (which 32-bit x86
// does through memory, at the cost of a failed store forwarding each time).
inline constexpr double two_to_32a[64] = {
    0x1p-1024, 0x1p-992, 0x1p-960, 0x1p-928, 0x1p-896, 0x1p-864, 0x1p-832, 0x1p-800,
    0x1p-768,  0x1p-736, 0x1p-704, 0x1p-672, 0x1p-640, 0x1p-608, 0x1p-576, 0x1p-544,
    0x1p-512,  0x1p-480, 0x1p-448, 0x1p-416, 0x1p-384, 0x1p-352, 0x1p-320, 0x1p-288,
    0x1p-256,  0x1p-224, 0x1p-192, 0x1p-160, 0x1p-128, 0x1p-96,  0x1p-64,  0x1p-32,
    0x1p0,     0x1p32,   0x1p64,   0x1p96,   0x1p128,  0x1p160,  0x1p192,  0x1p224,
    0x1p256,   0x1p288,  0x1p320,  0x1p352,  0x1p384,  0x1p416,  0x1p448,  0x1p480,
    0x1p512,   0x1p544,  0x1p576,  0x1p608,  0x1p640,  0x1p672,  0x1p704,  0x1p736,
    0x1p768,   0x1p800,  0x1p832,  0x1p864,  0x1p896,  0x1p928,  0x1p960,  0x1p992,
};

// e^q for |q| <= proven_range, within exp_error_bound of it: the steps of the vector blocks, each
// product and sum rounded on its own.
inline double scalar_exp(double q) {
  const double kd = (q * to_index + shifter) - shifter;  // nearest integer to q * 256 / ln 2
  const auto k = static_cast<std::int32_t>(kd);          // exact; |k| < 2^18
  const double r = (q - kd * ln2_hi) - kd * ln2_lo;      // the first difference is exact
  const double p = r + (r * r) * (c2 + r * c3);
  // 2^((k & 255) / 256) * 2^(k >> 8), k >> 8 = 32 a + b: the products by powers of two are
  // exact, the first lies in [1, 2^32) and the second is a normal double for every |q| <= 708.
  const std::int32_t whole = (k - (k & 255)) / 256;
  const double scale = table[k & 255] * static_cast<double>(std::uint32_t{1} << (whole & 31)) *
                       two_to_32a[((whole - (whole & 31)) / 32) + 32];
  return scale + scale * p;
}

// The fast result into `out`, or false where the literal formula must decide: a sum outside the
// proven range (or NaN), or a d the guard does not clear.
inline bool decide(float sum, float& out) {
  const double q = -static_cast<double>(sum);
  if (!(std::fabs(q) <= proven_range)) return false;  // NaN too
  const double d = 1.0 / (1.0 + scalar_exp(q));
  if (!is_clear(d)) return false;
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

// logistic(sum, 1) by the portable variant: its approximation where the guard clears it, the
// literal formula elsewhere.
inline float portable_one(float sum) {
  float y;
  return decide(sum, y) ? y : literal(sum);
}

#ifdef HASHNET_HAVE_X86_ACTIVATION
// One sum in the low lane of an xmm register: the block body at its shortest, for the latency of
// narrow layers. The integer steps stay in the register (no 64-bit arithmetic in 32-bit code);
// the guard is the portable one on the double (FAST_LOGISTIC_ONE_LANE), which needs no vector
// comparisons.
namespace one_sum_fma {

#define FAST_LOGISTIC_TARGET __attribute__((target(FAST_LOGISTIC_ONE_SUM_FMA_FEATURES)))
inline constexpr unsigned lanes = one_sum_fma_lanes;
using vd = __m128d;
using vi = __m128i;
FAST_LOGISTIC_TARGET inline vd set1(double x) { return _mm_set_sd(x); }
FAST_LOGISTIC_TARGET inline vi set1_i(std::int64_t x) { return _mm_set1_epi64x(x); }
FAST_LOGISTIC_TARGET inline vd widen(const float* s) {
  const __m128 f = _mm_load_ss(s);
  return _mm_cvtss_sd(_mm_castps_pd(f), f);
}
[[maybe_unused]] FAST_LOGISTIC_TARGET inline vd load(const double* x) { return _mm_load_sd(x); }
FAST_LOGISTIC_TARGET inline vd neg(vd a) { return _mm_xor_pd(a, _mm_set_sd(-0.0)); }
FAST_LOGISTIC_TARGET inline vd vabs(vd a) { return _mm_andnot_pd(_mm_set_sd(-0.0), a); }
FAST_LOGISTIC_TARGET inline vd add(vd a, vd b) { return _mm_add_sd(a, b); }
FAST_LOGISTIC_TARGET inline vd sub(vd a, vd b) { return _mm_sub_sd(a, b); }
FAST_LOGISTIC_TARGET inline vd mul(vd a, vd b) { return _mm_mul_sd(a, b); }
FAST_LOGISTIC_TARGET inline vd div(vd a, vd b) { return _mm_div_sd(a, b); }
FAST_LOGISTIC_TARGET inline vd fmadd(vd a, vd b, vd c) { return _mm_fmadd_sd(a, b, c); }
FAST_LOGISTIC_TARGET inline vd fnmadd(vd a, vd b, vd c) { return _mm_fnmadd_sd(a, b, c); }
FAST_LOGISTIC_TARGET inline vi bits(vd a) { return _mm_castpd_si128(a); }
FAST_LOGISTIC_TARGET inline vd from_bits(vi a) { return _mm_castsi128_pd(a); }
FAST_LOGISTIC_TARGET inline vi add_i(vi a, vi b) { return _mm_add_epi64(a, b); }
FAST_LOGISTIC_TARGET inline vi sub_i(vi a, vi b) { return _mm_sub_epi64(a, b); }
FAST_LOGISTIC_TARGET inline vi and_i(vi a, vi b) { return _mm_and_si128(a, b); }
FAST_LOGISTIC_TARGET inline vi to_exponent(vi a) { return _mm_slli_epi64(a, 44); }
FAST_LOGISTIC_TARGET inline vd gather(const double* base, vi index) {
  return _mm_load_sd(base + _mm_cvtsi128_si32(index));
}
FAST_LOGISTIC_TARGET inline unsigned le_bits(vd a, vd b) {
  return static_cast<unsigned>(_mm_movemask_pd(_mm_cmp_sd(a, b, _CMP_LE_OQ))) & 1u;
}
FAST_LOGISTIC_TARGET inline void store(float* out, vd d) {
  _mm_store_ss(out, _mm_cvtsd_ss(_mm_setzero_ps(), d));
}
FAST_LOGISTIC_TARGET inline void store(double* out, vd d) {
  _mm_store_sd(out, _mm_cvtss_sd(d, _mm_cvtsd_ss(_mm_setzero_ps(), d)));
}
[[maybe_unused]] FAST_LOGISTIC_TARGET inline void store_exact(double* out, vd d) {
  _mm_store_sd(out, d);
}

#define FAST_LOGISTIC_ONE_LANE 1
#include "net/fast_logistic_block.inc"
#undef FAST_LOGISTIC_ONE_LANE
#undef FAST_LOGISTIC_TARGET

}  // namespace one_sum_fma
#endif  // HASHNET_HAVE_X86_ACTIVATION

}  // namespace hashnet::fast_logistic
