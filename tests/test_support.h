// Helpers shared by the unit tests: exact float comparison and the generator's own values.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

namespace test {

/// Runs `body` as the start-up left the x87 unit and, on 32-bit Windows, again with the unit at
/// 64-bit precision: how mingw-w64's default start-up leaves it for a program that links the
/// component without the double-precision start-up. The component computes with SSE2, so the
/// unit's precision must change nothing; were it the x87 unit's arithmetic, its wider registers
/// would round some sums differently.
template <typename Body>
void under_each_x87_precision(Body body) {
  body("x87 precision as the start-up left it");
#if defined(_WIN32) && defined(__i386__)
  const unsigned int before = _controlfp(0, 0);
  _controlfp(_PC_64, _MCW_PC);
  body("x87 at 64-bit precision");
  _controlfp(before, _MCW_PC);
#endif
}

/// The float with the bit pattern `b`.
inline float from_bits(std::uint32_t b) {
  float value;
  std::memcpy(&value, &b, sizeof value);
  return value;
}

/// The bit pattern of a float, so that comparisons are exact (and tell 0.0 from -0.0).
inline std::uint32_t bits(float value) {
  std::uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

/// The bit pattern of a double.
inline std::uint64_t bits(double value) {
  std::uint64_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

inline std::vector<std::uint32_t> bits(const std::vector<float>& values) {
  std::vector<std::uint32_t> out;
  for (float v : values) out.push_back(bits(v));
  return out;
}

/// The bits of every NaN result: whichever NaN a sum held, the component gives this one.
constexpr std::uint32_t result_nan = 0x7fc00000u;

/// Equal bits, NaN results included, which are all `result_nan`.
inline ::testing::AssertionResult same_outputs(const std::vector<float>& got,
                                               const std::vector<float>& expected) {
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << expected.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (bits(got[i]) != bits(expected[i])) {
      return ::testing::AssertionFailure()
             << "output " << i << ": " << got[i] << " (0x" << std::hex << bits(got[i])
             << ") against " << expected[i] << " (0x" << bits(expected[i]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

/// Equal bits, or both NaN: weighted sums, which are no result, may keep the NaN of either
/// operand of an addition (compilers may order them either way, and x86 and aarch64 make new
/// NaNs of different sign).
inline ::testing::AssertionResult same_sums(const std::vector<float>& got,
                                            const std::vector<float>& expected) {
  if (got.size() != expected.size()) {
    return ::testing::AssertionFailure() << "sizes " << got.size() << " and " << expected.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (std::isnan(got[i]) && std::isnan(expected[i])) continue;
    if (bits(got[i]) != bits(expected[i])) {
      return ::testing::AssertionFailure()
             << "sum " << i << ": " << got[i] << " (0x" << std::hex << bits(got[i]) << ") against "
             << expected[i] << " (0x" << bits(expected[i]) << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

/// How far rand()'s values are shifted right to keep their top 15 bits (0 where RAND_MAX is
/// 32767, 16 for glibc's 2^31 - 1).
inline int value_shift() {
  int shift = 0;
  while ((static_cast<unsigned long long>(RAND_MAX) >> shift) > 32767) ++shift;
  return shift;
}

/// The next `count` values of rand(), each cut to its top 15 bits as weights use them.
inline std::vector<std::int32_t> next_values(std::size_t count) {
  std::vector<std::int32_t> values;
  for (std::size_t i = 0; i < count; ++i) values.push_back(std::rand() >> value_shift());
  return values;
}

/// The first `count` values after srand(seed), cut to 15 bits; leaves the generator seeded with
/// `seed` again, so that the code under test draws the same values.
inline std::vector<std::int32_t> generator_values(unsigned seed, std::size_t count) {
  std::srand(seed);
  std::vector<std::int32_t> values = next_values(count);
  std::srand(seed);
  return values;
}

/// Values `first` ... `first + count - 1` of `values`.
inline std::vector<std::int32_t> slice(const std::vector<std::int32_t>& values, std::size_t first,
                                       std::size_t count) {
  return std::vector<std::int32_t>(values.begin() + static_cast<std::ptrdiff_t>(first),
                                   values.begin() + static_cast<std::ptrdiff_t>(first + count));
}

/// The weights that `count` draws make of `values` from `first_value` on: (a - b) / 32767 for
/// each consecutive pair a, b.
inline std::vector<float> weights_from(const std::vector<std::int32_t>& values, std::size_t count,
                                       std::size_t first_value = 0) {
  std::vector<float> weights;
  for (std::size_t i = 0; i < count; ++i) {
    const std::int32_t a = values[first_value + 2 * i];
    const std::int32_t b = values[first_value + 2 * i + 1];
    weights.push_back(static_cast<float>((a - b) / 32767.0));
  }
  return weights;
}

}  // namespace test
