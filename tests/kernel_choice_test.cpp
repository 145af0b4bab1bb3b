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

// What each kernel is and needs, by name: the instructions its body is written with, and
// whether it is a candidate for wide layers. Written out, so that a row that asks too little, too
// much, or stops being offered for wide layers fails here on every processor.
TEST(KernelChoice, EachKernelHasTheNameAndNeedsOfItsBody) {
  struct Case {
    kernel k;
    const char* name;
    const char* features;
    bool for_wide_layers;
  };
  const Case kCases[] = {
      {kernel::chains, "chains", "", false},
      {kernel::portable, "portable", "", true},
      {kernel::pairs, "pairs", "sse2", true},
      {kernel::avx, "avx", "avx", true},
      {kernel::avx2_fma, "avx2_fma", "avx2,fma,avx", true},
      {kernel::avx512, "avx512", "avx512f,avx512vl", true},
  };
  ASSERT_EQ(std::size(kCases), std::size(hashnet::layer_sums::all_kernels));
  for (const Case& c : kCases) {
    const hashnet::layer_sums::kernel_row row = row_of(c.k);
    EXPECT_EQ(std::string(row.name), c.name);
    EXPECT_EQ(std::string(row.features), c.features) << c.name;
    EXPECT_EQ(row.for_wide_layers, c.for_wide_layers) << c.name;
  }
}

// The fastest kernel the processor has, by what its CPUID says: AVX-512F with VL takes the
// eight-lane kernel, AVX2 with FMA the four-lane one with fused multiply-adds, AVX the plain
// four-lane one, SSE2 (every x86 build) the two-lane one, anything else the portable one. On an
// emulated processor CTest names the kernel too, in HASHNET_EXPECTED_KERNEL.
TEST(KernelChoice, TheFastestKernelIsTheOneCpuidCallsFor) {
  const features f = processor_features();
  const char* expected = f.avx512f && f.avx512vl ? "avx512"
                         : f.avx2 && f.fma       ? "avx2_fma"
                         : f.avx                 ? "avx"
                         : f.sse2                ? "pairs"
                                                 : "portable";
  const kernel chosen = hashnet::layer_sums::fastest_available();
  EXPECT_EQ(name_of(chosen), expected);
  EXPECT_TRUE(hashnet::layer_sums::available(chosen)) << name_of(chosen);
  if (const char* told = std::getenv("HASHNET_EXPECTED_KERNEL")) {
    EXPECT_EQ(name_of(chosen), told);
  }
}

// The choice on processors this suite may never run on, from their features as written here:
// the four-lane kernel for the middle widths (the one with FMA where there is one), and the
// fastest kernel for wide layers.
TEST(KernelChoice, HandWrittenProcessorsHaveTheirBases) {
  struct Case {
    const char* processor;
    const char* features;
    const char* four_lane;
    const char* fastest;
  };
  const Case kCases[] = {
      {"Westmere", "sse2", "pairs", "pairs"},
      {"SandyBridge", "sse2,avx", "avx", "avx"},
      {"Haswell", "sse2,avx,avx2,fma", "avx2_fma", "avx2_fma"},
      {"Piledriver (FMA without AVX2)", "sse2,avx,fma", "avx", "avx"},
      {"Knights Landing (AVX-512F without VL)", "sse2,avx,avx2,fma,avx512f", "avx2_fma",
       "avx2_fma"},
      {"Skylake-SP (AVX-512F and VL)", "sse2,avx,avx2,fma,avx512f,avx512vl", "avx2_fma", "avx512"},
      {"no features at all", "", "portable", "portable"},
  };
  for (const Case& c : kCases) {
    const hashnet::layer_sums::choice_basis basis =
        hashnet::layer_sums::basis_for(hashnet::cpu::parse(c.features).all);
    EXPECT_EQ(name_of(basis.four_lane), c.four_lane) << c.processor;
    EXPECT_EQ(name_of(basis.fastest), c.fastest) << c.processor;
  }
}

// For every set of features a processor may give, the fastest kernel and the four-lane one are
// ones that set allows and are offered for wide layers: no basis may choose a kernel the
// processor cannot run. The four-lane one is AVX2+FMA's where the set has AVX2, FMA and AVX, else
// AVX's where it has AVX, else the fastest.
TEST(KernelChoice, EveryFeatureSetChoosesAKernelItCanRun) {
  namespace cpu = hashnet::cpu;
  for (cpu::set given = 0; given < cpu::set_count; ++given) {
    const hashnet::layer_sums::choice_basis basis = hashnet::layer_sums::basis_for(given);
    for (const kernel k : {basis.fastest, basis.four_lane}) {
      const hashnet::layer_sums::kernel_row row = row_of(k);
      EXPECT_TRUE(cpu::includes(given, cpu::parse(row.features).all)) << given << ": " << row.name;
      EXPECT_TRUE(row.for_wide_layers) << given << ": " << row.name;
    }
    const char* four_lane = cpu::includes(given, cpu::parse("avx2,fma,avx").all) ? "avx2_fma"
                            : cpu::includes(given, cpu::parse("avx").all)        ? "avx"
                                                                                 : nullptr;
    EXPECT_EQ(name_of(basis.four_lane), four_lane ? four_lane : name_of(basis.fastest)) << given;
  }
}

// The kernel chosen just below and at each threshold of kernel_for, from the named constants of
// layer_sums.h: a neuron alone is a chain; layers of 2 ... widest_chained_layer neurons are
// chains below their entry of chains_below_inputs and take the two-lane kernel from it on; wider
// layers up to widest_two_lane_layer take the two-lane kernel; up to widest_four_lane_layer the
// four-lane kernel, with FMA where there is one, else AVX; wider the fastest. Checked for
// hand-written processors.
TEST(KernelChoice, EachThresholdOfTheNarrowLayersChoiceSitsWhereItsConstantSays) {
  namespace ls = hashnet::layer_sums;
  const std::string two_lane = ls::available(kernel::pairs) ? "pairs" : "portable";
#ifdef TEST_HAVE_CPUID
  EXPECT_EQ(two_lane, "pairs");
#endif
  struct Processor {
    const char* name;
    const char* features;
    const char* four_lane;  // above widest_two_lane_layer
    const char* widest;     // above widest_four_lane_layer
  };
  const Processor kProcessors[] = {
      {"Westmere", "sse2", "pairs", "pairs"},
      {"SandyBridge", "sse2,avx", "avx", "avx"},
      {"Haswell", "sse2,avx,avx2,fma", "avx2_fma", "avx2_fma"},
      {"Skylake-SP", "sse2,avx,avx2,fma,avx512f,avx512vl", "avx2_fma", "avx512"},
  };
  for (const Processor& p : kProcessors) {
    SCOPED_TRACE(p.name);
    const ls::choice_basis here = ls::basis_for(hashnet::cpu::parse(p.features).all);
    const auto chosen = [&](std::size_t neurons, std::size_t inputs) {
      return name_of(ls::kernel_for(neurons, inputs, here));
    };
    EXPECT_EQ(chosen(0, 0), "chains");
    EXPECT_EQ(chosen(1, 0), "chains");
    EXPECT_EQ(chosen(1, 100000), "chains");
    for (std::size_t neurons = 2; neurons <= ls::widest_chained_layer; ++neurons) {
      const std::size_t below = ls::chains_below_inputs[neurons - 2];
      ASSERT_GT(below, 0u);
      EXPECT_EQ(chosen(neurons, 0), "chains") << neurons;
      EXPECT_EQ(chosen(neurons, below - 1), "chains") << neurons;
      EXPECT_EQ(chosen(neurons, below), two_lane) << neurons;
      EXPECT_EQ(chosen(neurons, 100000), two_lane) << neurons;
    }
    EXPECT_EQ(chosen(ls::widest_chained_layer + 1, 0), two_lane);
    EXPECT_EQ(chosen(ls::widest_chained_layer + 1, 1), two_lane);
    EXPECT_EQ(chosen(ls::widest_two_lane_layer, 0), two_lane);
    EXPECT_EQ(chosen(ls::widest_two_lane_layer, 100000), two_lane);
    EXPECT_EQ(chosen(ls::widest_two_lane_layer + 1, 0), p.four_lane);
    EXPECT_EQ(chosen(ls::widest_two_lane_layer + 1, 100000), p.four_lane);
    EXPECT_EQ(chosen(ls::widest_four_lane_layer, 0), p.four_lane);
    EXPECT_EQ(chosen(ls::widest_four_lane_layer + 1, 0), p.widest);
    EXPECT_EQ(chosen(ls::widest_four_lane_layer + 1, 100000), p.widest);
    EXPECT_EQ(chosen(100000, 100000), p.widest);
  }
}

// The kernel of each narrow layer, at each side of the crossovers the latency of a layer (each
// call waiting for the one before) puts them at, written out here rather than read from the
// constants: a threshold that moves, by accident or by a new measurement, shows here first. On
// a processor with AVX-512 and on one with AVX2 and FMA but no AVX-512.
TEST(KernelChoice, EachShapeTakesTheKernelMeasuredFastestForIt) {
  namespace ls = hashnet::layer_sums;
  struct Case {
    std::size_t neurons, inputs;
    const char* with_avx512;
    const char* with_avx2_fma;
  };
  const Case kCases[] = {
      {0, 0, "chains", "chains"},       {1, 100000, "chains", "chains"},
      {2, 22, "chains", "chains"},      {2, 23, "pairs", "pairs"},
      {3, 11, "chains", "chains"},      {3, 12, "pairs", "pairs"},
      {4, 0, "chains", "chains"},       {4, 6, "chains", "chains"},
      {4, 7, "pairs", "pairs"},         {5, 4, "chains", "chains"},
      {5, 5, "pairs", "pairs"},         {6, 2, "chains", "chains"},
      {6, 3, "pairs", "pairs"},         {7, 2, "chains", "chains"},
      {7, 3, "pairs", "pairs"},         {8, 0, "pairs", "pairs"},
      {8, 2, "pairs", "pairs"},         {14, 14, "pairs", "pairs"},
      {15, 15, "avx2_fma", "avx2_fma"}, {20, 20, "avx2_fma", "avx2_fma"},
      {21, 21, "avx512", "avx2_fma"},   {25, 25, "avx512", "avx2_fma"},
      {73, 73, "avx512", "avx2_fma"},   {1100, 1100, "avx512", "avx2_fma"},
  };
  const ls::choice_basis avx512 =
      ls::basis_for(hashnet::cpu::parse("sse2,avx,avx2,fma,avx512f,avx512vl").all);
  const ls::choice_basis avx2_fma = ls::basis_for(hashnet::cpu::parse("sse2,avx,avx2,fma").all);
  // Where the build has no x86 kernels, the portable kernel is the two-lane one.
  const auto expected = [](const std::string& k) {
    return k == "pairs" ? name_of(ls::two_lane_kernel) : k;
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(name_of(ls::kernel_for(c.neurons, c.inputs, avx512)), expected(c.with_avx512))
        << c.neurons << " neurons of " << c.inputs << " inputs";
    EXPECT_EQ(name_of(ls::kernel_for(c.neurons, c.inputs, avx2_fma)), expected(c.with_avx2_fma))
        << c.neurons << " neurons of " << c.inputs << " inputs";
  }
}

// On this processor, what an evaluation takes for a layer is kernel_for on this processor's
// basis, and the kernel for wide layers is the one CPUID calls for.
TEST(KernelChoice, ThisProcessorTakesTheKernelsOfItsBasis) {
  namespace ls = hashnet::layer_sums;
  const ls::choice_basis here = ls::basis_for(hashnet::cpu::here());
  const std::size_t shapes[][2] = {{1, 5},
                                   {2, ls::chains_below_inputs[0]},
                                   {ls::widest_two_lane_layer, 3},
                                   {ls::widest_two_lane_layer + 1, 3},
                                   {ls::widest_four_lane_layer + 1, 3},
                                   {256, 256}};
  for (const auto& s : shapes) {
    EXPECT_EQ(name_of(ls::kernel_here(s[0], s[1])), name_of(ls::kernel_for(s[0], s[1], here)))
        << s[0] << " neurons of " << s[1] << " inputs";
    EXPECT_TRUE(ls::available(ls::kernel_here(s[0], s[1])));
  }
  EXPECT_EQ(name_of(ls::kernel_here(256, 256)), name_of(ls::fastest_available()));
}

}  // namespace
