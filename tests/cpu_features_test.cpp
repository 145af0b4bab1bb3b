// The decoding of what a processor says of itself (CPUID leaves 1 and 7, XCR0) into the features
// the kernels need, on register values written out from Intel's and AMD's manuals, and on this
// processor against the tests' own reading of it.
#include "net/cpu_features.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "processor_features.h"

namespace {

namespace cpu = hashnet::cpu;

// The bits as the manuals give them.
constexpr std::uint32_t ecx1_fma = 1u << 12;
constexpr std::uint32_t ecx1_osxsave = 1u << 27;
constexpr std::uint32_t ecx1_avx = 1u << 28;
constexpr std::uint32_t edx1_sse2 = 1u << 26;
constexpr std::uint32_t ebx7_avx2 = 1u << 5;
constexpr std::uint32_t ebx7_avx512f = 1u << 16;
constexpr std::uint32_t ebx7_avx512vl = 1u << 31;
constexpr std::uint64_t xcr0_sse = 1u << 1;
constexpr std::uint64_t xcr0_avx = 1u << 2;
constexpr std::uint64_t xcr0_opmask = 1u << 5;
constexpr std::uint64_t xcr0_zmm_hi256 = 1u << 6;
constexpr std::uint64_t xcr0_hi16_zmm = 1u << 7;

// Where a bit is: a register of the decoding's argument, and the bit in it.
enum class where { ecx1, edx1, ebx7, xcr0 };
struct bit_at {
  where reg;
  std::uint64_t mask;
};

// Registers with these bits set and no other.
cpu::registers with(const std::vector<bit_at>& bits) {
  cpu::registers r{};
  for (const bit_at& b : bits) {
    switch (b.reg) {
      case where::ecx1:
        r.leaf1_ecx |= static_cast<std::uint32_t>(b.mask);
        break;
      case where::edx1:
        r.leaf1_edx |= static_cast<std::uint32_t>(b.mask);
        break;
      case where::ebx7:
        r.leaf7_ebx |= static_cast<std::uint32_t>(b.mask);
        break;
      case where::xcr0:
        r.xcr0 |= b.mask;
        break;
    }
  }
  return r;
}

cpu::registers without(cpu::registers r, const bit_at& b) {
  switch (b.reg) {
    case where::ecx1:
      r.leaf1_ecx &= ~static_cast<std::uint32_t>(b.mask);
      break;
    case where::edx1:
      r.leaf1_edx &= ~static_cast<std::uint32_t>(b.mask);
      break;
    case where::ebx7:
      r.leaf7_ebx &= ~static_cast<std::uint32_t>(b.mask);
      break;
    case where::xcr0:
      r.xcr0 &= ~b.mask;
      break;
  }
  return r;
}

cpu::set named(std::initializer_list<const char*> names) {
  cpu::set s = 0;
  for (const char* name : names) s |= cpu::set{1} << cpu::index_of(name);
  return s;
}

std::string names_of(cpu::set s) {
  std::string out;
  for (std::size_t f = 0; f < cpu::feature_count; ++f) {
    if ((s >> f) & 1u) out += std::string(out.empty() ? "" : ",") + cpu::feature_names[f];
  }
  return out.empty() ? "none" : out;
}

const bit_at fma{where::ecx1, ecx1_fma};
const bit_at osxsave{where::ecx1, ecx1_osxsave};
const bit_at avx{where::ecx1, ecx1_avx};
const bit_at sse2{where::edx1, edx1_sse2};
const bit_at avx2{where::ebx7, ebx7_avx2};
const bit_at avx512f{where::ebx7, ebx7_avx512f};
const bit_at avx512vl{where::ebx7, ebx7_avx512vl};
const bit_at sse_state{where::xcr0, xcr0_sse};
const bit_at avx_state{where::xcr0, xcr0_avx};
const bit_at opmask_state{where::xcr0, xcr0_opmask};
const bit_at zmm_hi256_state{where::xcr0, xcr0_zmm_hi256};
const bit_at hi16_zmm_state{where::xcr0, xcr0_hi16_zmm};

// Each feature: its own bit, the bits it needs besides (of the processor and of the system's
// saved state), and what those bits together give. Without its own bit the feature goes and
// nothing else changes; without any one of the others the feature goes too.
struct feature_case {
  const char* feature;
  bit_at own;
  std::vector<bit_at> needed;
  cpu::set gives;
};

std::vector<feature_case> feature_cases() {
  const std::vector<bit_at> ymm = {osxsave, sse_state, avx_state};
  const std::vector<bit_at> zmm = {osxsave,      sse_state,       avx_state,
                                   opmask_state, zmm_hi256_state, hi16_zmm_state};
  std::vector<bit_at> ymm_and_avx = ymm;
  ymm_and_avx.push_back(avx);
  std::vector<bit_at> zmm_and_f = zmm;
  zmm_and_f.push_back(avx512f);
  return {
      {"sse2", sse2, {}, named({"sse2"})},
      {"avx", avx, ymm, named({"avx"})},
      {"fma", fma, ymm_and_avx, named({"avx", "fma"})},
      {"avx2", avx2, ymm_and_avx, named({"avx", "avx2"})},
      {"avx512f", avx512f, zmm, named({"avx512f"})},
      {"avx512vl", avx512vl, zmm_and_f, named({"avx512f", "avx512vl"})},
  };
}

cpu::registers all_of(const feature_case& c) {
  std::vector<bit_at> bits = c.needed;
  bits.push_back(c.own);
  return with(bits);
}

TEST(Decode, EachFeatureFromItsOwnBitAndWhatItNeeds) {
  for (const feature_case& c : feature_cases()) {
    const cpu::registers r = all_of(c);
    EXPECT_EQ(names_of(cpu::decode(r)), names_of(c.gives)) << c.feature;
    const cpu::set without_own = c.gives & ~named({c.feature});
    EXPECT_EQ(names_of(cpu::decode(without(r, c.own))), names_of(without_own))
        << c.feature << " without its own bit";
    for (const bit_at& b : c.needed) {
      const cpu::set s = cpu::decode(without(r, b));
      EXPECT_EQ((s >> cpu::index_of(c.feature)) & 1u, 0u)
          << c.feature << " without the needed bit " << b.mask << " of register "
          << static_cast<int>(b.reg) << " gives " << names_of(s);
    }
  }
}

TEST(Decode, WholeRegisters) {
  struct whole_case {
    const char* what;
    cpu::registers r{};
    cpu::set gives;
  };
  cpu::registers everything{};
  everything.leaf1_ecx = everything.leaf1_edx = everything.leaf7_ebx = everything.leaf7_ecx =
      0xffffffffu;
  everything.xcr0 = ~std::uint64_t{0};
  cpu::registers no_xsave = everything;
  no_xsave.leaf1_ecx &= ~ecx1_osxsave;
  cpu::registers ymm_only = everything;
  ymm_only.xcr0 = 0x7;  // x87, SSE, AVX
  cpu::registers zmm_without_ymm = everything;
  zmm_without_ymm.xcr0 = 0xe3;  // x87, SSE, opmask, ZMM_Hi256, Hi16_ZMM: no AVX state
  const whole_case cases[] = {
      {"nothing", cpu::registers{}, 0},
      {"every bit", everything, named({"sse2", "avx", "avx2", "fma", "avx512f", "avx512vl"})},
      // A system that has not enabled XSAVE saves no ymm or zmm state, whatever XCR0 would say.
      {"every bit but OSXSAVE", no_xsave, named({"sse2"})},
      {"a system that saves the ymm state alone", ymm_only, named({"sse2", "avx", "avx2", "fma"})},
      {"zmm state without the ymm state", zmm_without_ymm, named({"sse2"})},
      // Leaf 7's ECX names none of the features.
      {"leaf 7 ECX alone",
       [] {
         cpu::registers r{};
         r.leaf7_ecx = 0xffffffffu;
         return r;
       }(),
       0},
  };
  for (const whole_case& c : cases) {
    EXPECT_EQ(names_of(cpu::decode(c.r)), names_of(c.gives)) << c.what;
  }
}

// What the component reads of this processor is what the tests read of it themselves, from
// their own CPUID and XGETBV (under qemu-x86_64 too, as the processors of the cpu.* tests).
TEST(Here, IsThisProcessorsOwnFeatures) {
  const test::features f = test::processor_features();
  const cpu::set expected = (f.sse2 ? named({"sse2"}) : 0) | (f.avx ? named({"avx"}) : 0) |
                            (f.avx2 ? named({"avx2"}) : 0) | (f.fma ? named({"fma"}) : 0) |
                            (f.avx512f ? named({"avx512f"}) : 0) |
                            (f.avx512vl ? named({"avx512vl"}) : 0);
  EXPECT_EQ(names_of(cpu::here()), names_of(expected));
  for (std::size_t feature = 0; feature < cpu::feature_count; ++feature) {
    EXPECT_EQ(cpu::gives(feature), ((expected >> feature) & 1u) != 0)
        << cpu::feature_names[feature];
  }
}

}  // namespace
