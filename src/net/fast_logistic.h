// The evaluation's activation, logistic(sum, 1), bit for bit as the literal formula gives it but
// without calling the C library's exp for almost every sum. Internal to the component.
//
// How it stays exact: e = e^q (q = -sum) comes from its own approximation (a 64-entry table of
// 2^(j/64) and a degree-5 polynomial), proved and checked over every float argument to lie
// within 2^-50 of e^q, relative, for |q| <= 708. d = 1 / (1 + e) is formed in double as the
// literal formula forms it. The literal result is float(d_c), d_c from the C library's exp.
// Both d and d_c lie within D * (error of their exp + 2^-52) of D = 1 / (1 + e^q): the relative
// error of e carries into 1 / (1 + e) scaled by e / (1 + e) < 1, and the add and the division
// round once each. So if the C library's exp is within 2^-40 of e^q, relative (an error of up to
// 4000 ulps: glibc's and wine's msvcrt's differ from the approximation by at most 1 ulp over all
// floats), d and d_c are less than d * 2^-40 apart. float(d) is then
// the literal result whenever d lies farther than that from every float rounding boundary (the
// midpoint of two adjacent floats): for d >= 2^-126, 2^13 double ulps of d, which is at least
// d * 2^-40; below, where floats are multiples of 2^-149, d * 2^-40 measured against the
// midpoints between those multiples. Any other sum (a d nearer a boundary, |q| > 708, NaN, an
// infinity) goes to the literal formula, network::logistic, which calls the C library's exp: in
// a sweep of all 2^32 floats that is about 8 in a million of the sums with |q| <= 708.
//
// Checked bit for bit against the literal formula over all 2^32 floats, for every variant the
// processor runs (portable, AVX2, AVX-512), on x86-64 Linux (glibc) and on the 32-bit Windows
// build (msvcrt.dll as wine provides it); the portable variant on aarch64 under qemu over the
// strided subset of the tests. Windows' own msvcrt.dll was not at hand to check.
#pragma once

#include <cstddef>

namespace hashnet::fast_logistic {

/// The ways of computing the activation; all give the same bits.
enum class variant {
  portable,  // one sum at a time in plain C++: every build has it
  avx2,      // four sums per AVX2 register, with fused multiply-adds
  avx512,    // eight sums per AVX-512 register
};

/// Every variant, the plainest first.
inline constexpr variant all_variants[] = {variant::portable, variant::avx2, variant::avx512};

/// The variant's name, as the enumerator is spelled.
const char* name(variant v);

/// The first processor feature `v` needs that this processor (or its system) does not give, or
/// nullptr where `v` is available.
const char* missing_feature(variant v);

/// Whether the processor this runs on can use `v`.
bool available(variant v);

/// logistic(sum, 1) by the portable variant.
float one(float sum);

/// The portable variant's e^q, for |q| <= 708 (what its error is measured on).
double approx_exp(double q);

/// Whether no float rounding boundary lies within d * 2^-40 of d, for 0 <= d <= 1: the guard.
bool clear_of_boundary(double d);

/// out[j] = logistic(sums[j], 1) for j < count by variant `v`, which must be available; `out`
/// may be `sums` itself. Gives back how many sums went to the literal formula.
std::size_t apply_with(variant v, const float* sums, std::size_t count, float* out);

/// The same, each result widened to double (the next layer's inputs); `out` does not overlap
/// `sums`.
std::size_t apply_with(variant v, const float* sums, std::size_t count, double* out);

/// Whether layers narrower than `narrowest_block` gain from the fast path: on Windows, where
/// msvcrt's exp costs about 55 ns, by far; with glibc, whose exp takes about 4 ns, not at all
/// (measured on AMD Zen 5: 5.9 against 4.6 ns for one sum; feed_forward at (2,2,2,3) takes 81
/// instead of 71 ns with the scalar fast path for its layers of 3 and 2).
#if defined(_WIN32)
inline constexpr bool narrow_layers_pay = true;
#else
inline constexpr bool narrow_layers_pay = false;
#endif

/// The fewest sums a vector block takes.
inline constexpr std::size_t narrowest_block = 4;

/// out[j] = logistic(sums[j], 1) for j < count, by whichever way is fastest for `count` sums on
/// this processor and platform.
void apply(const float* sums, std::size_t count, float* out);
void apply(const float* sums, std::size_t count, double* out);

}  // namespace hashnet::fast_logistic
