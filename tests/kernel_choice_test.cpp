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
#include "processor_features.h"
#include "test_support.h"

namespace {

using hashnet::layer_sums::kernel;
using test::features;
using test::processor_features;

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

// The best kernel the processor has, in the order of preference of fastest_available: AVX-512
// (F and VL), then AVX2 with FMA, then AVX, then the two-lane SSE2 kernel that every x86 build
// has, then the portable one. Read from CPUID, so that a choice that tries a slower kernel first
// fails on every processor that has the faster one. On an emulated processor CTest also names
// the kernel in HASHNET_EXPECTED_KERNEL, and the reading must agree with it.
TEST(KernelChoice, TheChosenKernelIsTheBestThisProcessorHas) {
  const features f = processor_features();
  kernel best = kernel::portable;
#ifdef TEST_HAVE_CPUID
  best = kernel::pairs;
#endif
  if (f.avx) best = kernel::avx;
  if (f.avx2 && f.fma) best = kernel::fma;
  if (f.avx512f && f.avx512vl) best = kernel::avx512;
  const std::string chosen = hashnet::layer_sums::name(hashnet::layer_sums::fastest_available());
  EXPECT_EQ(chosen, hashnet::layer_sums::name(best));
  if (const char* told = std::getenv("HASHNET_EXPECTED_KERNEL")) {
    EXPECT_EQ(chosen, told);
    EXPECT_EQ(std::string(hashnet::layer_sums::name(best)), told) << "CPUID read otherwise";
  }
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
    // No x86 processor: every vector kernel lacks its first instruction set by construction.
    expected[index(kernel::pairs)] = "sse2";
    expected[index(kernel::avx)] = "avx";
    expected[index(kernel::fma)] = "avx2";
    expected[index(kernel::avx512)] = "avx512f";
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
