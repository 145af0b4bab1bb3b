// What the processor and the system offer, read from CPUID and XGETBV by the tests themselves,
// apart from the compiler's runtime that the component asks: the tests of which kernel and which
// activation variant the component takes compare its choice with these.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define TEST_HAVE_CPUID 1
#endif

namespace test {

/// The features, all false where the processor is not x86.
struct features {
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

}  // namespace test
