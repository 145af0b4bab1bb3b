// Which weighted-sum kernels the component takes on the processor this runs on: only ones the
// processor can run, the fastest of them on wide layers and the measured ones on narrow layers,
// and the feature each one that cannot run lacks. What each kernel needs comes from its row; what
// the processor gives, from the tests' own reading of CPUID (processor_features.h). Run natively
// and, for the x86-64 build, under qemu-x86_64 on processors without AVX-512, FMA, AVX2 or AVX,
// where CTest names the features the processor lacks in HASHNET_EXPECTED_LACKING and the kernel
// that must be chosen in HASHNET_EXPECTED_KERNEL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "net/layer_sums.h"
#include "processor_features.h"
#include "test_support.h"

namespace {

using hashnet::layer_sums::kernel;
using hashnet::layer_sums::row_of;
using test::features;
using test::processor_features;

std::string name_of(kernel k) { return hashnet::layer_sums::name(k); }

// Every row describes its own kernel under a name of its own, and names only features the tests
// read themselves, so that the tests below judge every one of them.
TEST(KernelChoice, EachRowIsItsKernelsAndNamesFeaturesTheTestsRead) {
  std::set<std::string> names;
  for (kernel k : hashnet::layer_sums::all_kernels) {
    const hashnet::layer_sums::kernel_row row = row_of(k);
    EXPECT_EQ(row.id, k) << row.name;
    EXPECT_EQ(name_of(k), row.name);
    EXPECT_TRUE(names.insert(row.name).second) << "two kernels named " << row.name;
    EXPECT_NE(std::string(row.description), "") << row.name;
    for (const std::string& feature : test::split_features(row.features)) {
      EXPECT_TRUE(test::gives(features{}, feature).has_value())
          << row.name << " needs " << feature << ", which the tests do not read";
    }
  }
}

// On an emulated processor, the tests' reading of CPUID agrees with what CTest says it lacks.
TEST(KernelChoice, TheTestsReadTheEmulatedProcessorAsCTestDescribesIt) {
  std::vector<std::string> lacking;
  if (!test::told_lacking(lacking)) GTEST_SKIP() << "not on an emulated processor";
  const features f = processor_features();
  for (const std::string& name : lacking) {
    EXPECT_TRUE(test::gives(f, name).has_value()) << "no feature named " << name;
  }
  for (const char* name : test::feature_names) {
    const bool lacks = std::find(lacking.begin(), lacking.end(), name) != lacking.end();
    EXPECT_EQ(*test::gives(f, name), !lacks) << name << ": CPUID read otherwise than CTest says";
  }
}

// A kernel is available exactly where CPUID shows every feature of its row, and names the first
// of them, in the row's order, that CPUID does not show.
TEST(KernelChoice, EachKernelIsAvailableExactlyWhereTheProcessorHasTheFeaturesOfItsRow) {
  const features f = processor_features();
  for (kernel k : hashnet::layer_sums::all_kernels) {
    SCOPED_TRACE(name_of(k));
    const char* missing = hashnet::layer_sums::missing_feature(k);
    EXPECT_EQ(std::string(missing == nullptr ? "-" : missing),
              test::first_lacking(f, row_of(k).features));
    EXPECT_EQ(hashnet::layer_sums::available(k), test::gives_all(f, row_of(k).features));
  }
}

// Kernels every build has, whatever the rows say: the baseline and the narrow layers' chains;
// and on x86 the two-lane kernel, whose SSE2 every x86 build is compiled for.
TEST(KernelChoice, TheBaselineKernelsAreAlwaysAvailable) {
  EXPECT_TRUE(hashnet::layer_sums::available(kernel::chains));
  EXPECT_TRUE(hashnet::layer_sums::available(kernel::portable));
#ifdef TEST_HAVE_CPUID
  EXPECT_TRUE(hashnet::layer_sums::available(kernel::pairs));
#else
  EXPECT_FALSE(hashnet::layer_sums::available(kernel::pairs));
#endif
}

// The best kernel the processor has: the last row for wide layers whose features CPUID shows, so
// that a choice that tries a slower kernel first fails on every processor that has the faster
// one. On an emulated processor CTest also names the kernel in HASHNET_EXPECTED_KERNEL: a row
// that asks for the wrong features fails there.
TEST(KernelChoice, TheChosenKernelIsTheBestThisProcessorHas) {
  const features f = processor_features();
  std::string best = "none";
  for (kernel k : hashnet::layer_sums::all_kernels) {
    if (row_of(k).for_wide_layers && test::gives_all(f, row_of(k).features)) best = name_of(k);
  }
  const kernel chosen = hashnet::layer_sums::fastest_available();
  EXPECT_TRUE(hashnet::layer_sums::available(chosen)) << name_of(chosen);
  EXPECT_EQ(name_of(chosen), best);
  if (const char* told = std::getenv("HASHNET_EXPECTED_KERNEL")) {
    EXPECT_EQ(name_of(chosen), told);
  }
}

// The basis an evaluation reads once, for every set of features a processor may give: the AVX
// kernel where its row's features are there, and as the fastest the last row for wide layers
// whose features are there, so that the choices of a processor this suite never runs on are
// checked too.
TEST(KernelChoice, EveryFeatureSetHasTheBasisOfItsRows) {
  namespace cpu = hashnet::cpu;
  for (cpu::set given = 0; given < (cpu::set{1} << cpu::feature_count); ++given) {
    const auto has = [&](kernel k) {
      return cpu::includes(given, cpu::parse(row_of(k).features).all);
    };
    kernel fastest = kernel::portable;
    for (kernel k : hashnet::layer_sums::all_kernels) {
      if (row_of(k).for_wide_layers && has(k)) fastest = k;
    }
    const hashnet::layer_sums::choice_basis basis = hashnet::layer_sums::basis_for(given);
    EXPECT_EQ(basis.avx, has(kernel::avx)) << given;
    EXPECT_EQ(name_of(basis.fastest), name_of(fastest)) << given;
  }
}

// The kernel chosen just below, at and just above each measured threshold of kernel_for (the
// constants chains_below_inputs, widest_two_lane_layer and widest_four_lane_layer in
// layer_sums.h, with their measurements): a neuron alone is a chain, a few neurons of few
// inputs are chains, then two neurons a register, then the AVX kernel, then the fastest. Where
// a kernel is missing, the next one the table names stands in.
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
                  hashnet::layer_sums::name(hashnet::layer_sums::kernel_here(c.neurons, c.inputs))),
              hashnet::layer_sums::name(c.expected))
        << c.neurons << " neurons of " << c.inputs << " inputs";
  }
}

}  // namespace
