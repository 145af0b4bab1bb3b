// Which weighted-sum kernels the component takes on the processor this runs on: only ones the
// processor can run, and the fastest of them. Run natively and, for the x86-64 build, under
// qemu-x86_64 on processors without AVX-512, FMA, AVX2 or AVX, where CTest names the kernel
// that must be chosen in HASHNET_EXPECTED_KERNEL.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/layer_sums.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#define TEST_HAVE_CPUID 1
#endif

namespace {

using hashnet::layer_sums::kernel;

// What the processor and the system offer, read from CPUID and XGETBV directly rather than
// through the compiler's runtime, which the component itself asks.
struct features {
  bool avx = false;  // AVX, with the system saving the YMM registers
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;  // with the system saving the opmask and zmm registers too
  bool avx512vl = false;
};

features processor_features() {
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

TEST(KernelChoice, KnownKernelsAreAvailableExactlyWhereTheProcessorHasTheirInstructions) {
  const features f = processor_features();
  for (kernel k : hashnet::layer_sums::all_kernels) {
    const bool available = hashnet::layer_sums::available(k);
    switch (k) {
      case kernel::chains:
      case kernel::portable:
        EXPECT_TRUE(available);
        break;
      case kernel::avx:
        EXPECT_EQ(available, f.avx) << "avx: AVX " << f.avx;
        break;
      case kernel::fma:
        // Both AVX2 and FMA: a processor may have either without the other.
        EXPECT_EQ(available, f.avx2 && f.fma) << "fma: AVX2 " << f.avx2 << ", FMA " << f.fma;
        break;
      case kernel::avx512:
        // Its leftover neurons go to the AVX2+FMA kernel, so it needs that one's features too.
        EXPECT_EQ(available, f.avx512f && f.avx512vl && f.avx2 && f.fma)
            << "avx512: AVX-512F " << f.avx512f << ", AVX-512VL " << f.avx512vl;
        break;
    }
  }
}

TEST(KernelChoice, TheChosenKernelIsAvailable) {
  EXPECT_TRUE(hashnet::layer_sums::available(hashnet::layer_sums::fastest_available()))
      << hashnet::layer_sums::name(hashnet::layer_sums::fastest_available());
}

// On an emulated processor the test is told which kernel must be chosen there.
TEST(KernelChoice, TheChosenKernelIsTheOneExpectedOnThisProcessor) {
  const char* expected = std::getenv("HASHNET_EXPECTED_KERNEL");
  if (expected == nullptr) GTEST_SKIP() << "no kernel named for this processor";
  EXPECT_EQ(std::string(hashnet::layer_sums::name(hashnet::layer_sums::fastest_available())),
            expected);
}

}  // namespace
