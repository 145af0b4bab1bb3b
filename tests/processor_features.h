// What the processor and the system offer, read from CPUID and XGETBV by the tests themselves,
// apart from the compiler's runtime that the component asks: the tests of which kernel and which
// activation variant the component takes compare its choice with these, and with the features
// each kernel's and variant's row names.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define TEST_HAVE_CPUID 1
#endif

namespace test {

/// The features, all false where the processor is not x86.
struct features {
  bool sse2 = false;
  bool avx = false;  // AVX, with the system saving the YMM registers
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;  // with the system saving the opmask and zmm registers too
  bool avx512vl = false;
};

inline features processor_features() {
  features f;
#ifdef TEST_HAVE_CPUID
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return f;
  const bool osxsave = (ecx & (1u << 27)) != 0;
  const bool cpu_avx = (ecx & (1u << 28)) != 0;
  const bool cpu_fma = (ecx & (1u << 12)) != 0;
  bool ymm_saved = false;
  bool zmm_saved = false;
  if (osxsave) {
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    ymm_saved = (xcr0_low & 0x6u) == 0x6u;    // XMM and YMM state
    zmm_saved = (xcr0_low & 0xe6u) == 0xe6u;  // and the opmask, ZMM_Hi256 and Hi16_ZMM state
  }
  f.sse2 = (edx & (1u << 26)) != 0;
  f.avx = cpu_avx && ymm_saved;
  f.fma = cpu_fma && f.avx;
  if (__get_cpuid_max(0, nullptr) >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    f.avx2 = (ebx & (1u << 5)) != 0 && f.avx;
    f.avx512f = (ebx & (1u << 16)) != 0 && zmm_saved;
    f.avx512vl = (ebx & (1u << 31)) != 0 && zmm_saved;
  }
#endif
  return f;
}

/// Every feature read above, by the names the rows use.
inline const char* const feature_names[] = {"sse2", "avx", "avx2", "fma", "avx512f", "avx512vl"};

/// Whether `f` has the feature of that name, or nothing for a name not read above.
inline std::optional<bool> gives(const features& f, const std::string& name) {
  if (name == "sse2") return f.sse2;
  if (name == "avx") return f.avx;
  if (name == "avx2") return f.avx2;
  if (name == "fma") return f.fma;
  if (name == "avx512f") return f.avx512f;
  if (name == "avx512vl") return f.avx512vl;
  return std::nullopt;
}

/// The names in a row's feature string ("avx2,fma"; "" for none), in its order.
inline std::vector<std::string> split_features(const char* row_features) {
  std::vector<std::string> names;
  std::istringstream in(row_features);
  std::string name;
  while (std::getline(in, name, ',')) names.push_back(name);
  return names;
}

/// The first feature of `row_features` that `f` lacks, or "-" where it has them all. A name not
/// read above counts as lacking.
inline std::string first_lacking(const features& f, const char* row_features) {
  for (const std::string& name : split_features(row_features)) {
    if (!gives(f, name).value_or(false)) return name;
  }
  return "-";
}

/// Whether `f` has every feature of `row_features`.
inline bool gives_all(const features& f, const char* row_features) {
  return first_lacking(f, row_features) == "-";
}

/// On an emulated processor CTest names, in HASHNET_EXPECTED_LACKING, the features of
/// feature_names that it lacks (separated by spaces); gives them back in `lacking`, or false
/// where the variable is not set (natively).
inline bool told_lacking(std::vector<std::string>& lacking) {
  const char* told = std::getenv("HASHNET_EXPECTED_LACKING");
  if (told == nullptr) return false;
  std::istringstream words(told);
  std::string word;
  while (words >> word) lacking.push_back(word);
  return true;
}

}  // namespace test
