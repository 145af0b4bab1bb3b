// Which weighted-sum kernels the component takes on the processor this runs on: only ones the
// processor can run, the fastest of them on wide layers and the measured ones on narrow layers,
// and the feature each one that cannot run lacks. Run natively and, for the x86-64 build, under
// qemu-x86_64 on processors without AVX-512, FMA, AVX2 or AVX, where CTest names the kernel
// that must be chosen in HASHNET_EXPECTED_KERNEL and the missing features in
// HASHNET_EXPECTED_MISSING_KERNELS.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "net/layer_sums.h"
#include "test_support.h"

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
      case kernel::pairs:
        // SSE2, which every x86 build of the component is compiled for.
#ifdef TEST_HAVE_CPUID
        EXPECT_TRUE(available);
#else
        EXPECT_FALSE(available);
#endif
        break;
      case kernel::avx:
        EXPECT_EQ(available, f.avx) << "avx: AVX " << f.avx;
        break;
      case kernel::fma:
        // Both AVX2 and FMA: a processor may have either without the other.
        EXPECT_EQ(available, f.avx2 && f.fma) << "fma: AVX2 " << f.avx2 << ", FMA " << f.fma;
        break;
      case kernel::avx512:
        // Its leftover neurons go in its own blocks, so it needs AVX-512F and VL alone.
        EXPECT_EQ(available, f.avx512f && f.avx512vl)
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

std::string missing_or_none(kernel k) {
  const char* missing = hashnet::layer_sums::missing_feature(k);
  return missing == nullptr ? "-" : missing;
}

// On an emulated processor the test is told, as `kernel:feature` words, the first feature each
// kernel lacks there (qemu-x86_64 -cpu max has no AVX-512; SandyBridge has AVX without AVX2;
// Westmere no AVX); kernels not named lack nothing. Natively the answer comes from CPUID: the
// features each kernel needs, in the order they are asked.
TEST(KernelChoice, EachKernelNamesTheFeatureItLacks) {
  std::string expected[std::size(hashnet::layer_sums::all_kernels)];
  for (auto& e : expected) e = "-";
  const auto index = [](kernel k) { return static_cast<std::size_t>(k); };
  std::map<std::string, std::string> told;
  if (test::expected_missing_features("HASHNET_EXPECTED_MISSING_KERNELS", told)) {
    for (const auto& entry : told) {
      bool known = false;
      for (kernel k : hashnet::layer_sums::all_kernels) {
        if (entry.first == hashnet::layer_sums::name(k)) {
          expected[index(k)] = entry.second;
          known = true;
        }
      }
      EXPECT_TRUE(known) << "no kernel named " << entry.first;
    }
  } else {
#ifdef TEST_HAVE_CPUID
    const features f = processor_features();
    const char* avx = f.avx ? "-" : "avx";
    expected[index(kernel::avx)] = avx;
    expected[index(kernel::fma)] = !f.avx2 ? "avx2" : !f.fma ? "fma" : avx;
    expected[index(kernel::avx512)] = !f.avx512f ? "avx512f" : !f.avx512vl ? "avx512vl" : "-";
#else
    GTEST_SKIP() << "no x86 processor: the kernels lack their instruction sets by construction";
#endif
  }
  for (kernel k : hashnet::layer_sums::all_kernels) {
    EXPECT_EQ(missing_or_none(k), expected[index(k)]) << hashnet::layer_sums::name(k);
  }
}

// The kernel chosen just below, at and just above each measured threshold of kernel_for (see
// layer_sums.cpp for the measurements): a neuron alone is a chain; two neurons are chains below
// 23 inputs, three below 11, four and five below 3; then two neurons a register up to 14
// neurons; the AVX kernel from 15 to 20 neurons; the fastest kernel from 21. Where a kernel is
// missing, the next one the table names stands in.
TEST(KernelChoice, NarrowLayersTakeTheMeasuredKernels) {
  using hashnet::layer_sums::available;
  const kernel pairs = available(kernel::pairs) ? kernel::pairs : kernel::portable;
  const kernel avx =
      available(kernel::avx) ? kernel::avx : hashnet::layer_sums::fastest_available();
  const kernel fastest = hashnet::layer_sums::fastest_available();
  struct Case {
    std::size_t neurons, inputs;
    kernel expected;
  };
  const Case kCases[] = {
      {0, 0, kernel::chains},
      {1, 0, kernel::chains},
      {1, 23, kernel::chains},
      {1, 1000, kernel::chains},
      {2, 0, kernel::chains},
      {2, 22, kernel::chains},
      {2, 23, pairs},
      {2, 24, pairs},
      {3, 0, kernel::chains},
      {3, 10, kernel::chains},
      {3, 11, pairs},
      {3, 12, pairs},
      {4, 2, kernel::chains},
      {4, 3, pairs},
      {4, 4, pairs},
      {5, 0, kernel::chains},
      {5, 2, kernel::chains},
      {5, 3, pairs},
      {5, 4, pairs},
      {6, 0, pairs},
      {6, 2, pairs},
      {13, 1000, pairs},
      {14, 0, pairs},
      {14, 1000, pairs},
      {15, 0, avx},
      {15, 1000, avx},
      {19, 2, avx},
      {20, 0, avx},
      {20, 1000, avx},
      {21, 0, fastest},
      {21, 1000, fastest},
      {22, 3, fastest},
      {1000, 1000, fastest},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(std::string(
                  hashnet::layer_sums::name(hashnet::layer_sums::kernel_for(c.neurons, c.inputs))),
              hashnet::layer_sums::name(c.expected))
        << c.neurons << " neurons of " << c.inputs << " inputs";
  }
}

}  // namespace
