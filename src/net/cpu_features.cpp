#include "net/cpu_features.h"

#ifdef HASHNET_CPU_AT_LOAD

#include <cpuid.h>

#include <cstddef>
#include <utility>

namespace hashnet::cpu {

namespace {

[[gnu::always_inline]] HASHNET_UNINSTRUMENTED inline registers registers_here() {
  registers r{};
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid(0, eax, ebx, ecx, edx);
  const unsigned highest_leaf = eax;
  if (highest_leaf < 1) return r;
  __cpuid(1, eax, ebx, ecx, edx);
  r.leaf1_ecx = ecx;
  r.leaf1_edx = edx;
  if (highest_leaf >= 7) {
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    r.leaf7_ebx = ebx;
    r.leaf7_ecx = ecx;
  }
  // XGETBV faults where the system has not enabled XSAVE, which OSXSAVE says.
  if ((r.leaf1_ecx & bit::leaf1_ecx_osxsave) != 0) {
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    r.xcr0 = (std::uint64_t{high} << 32) | low;
  }
  return r;
}

// One function for each set of features, giving it: the loader points here_at_load at one.
template <set features>
set constant() {
  return features;
}

using here_function = set (*)();

// The function that gives `features`, chosen by a test for each set rather than read from a
// table of them, which would be data of its own.
template <std::size_t... s>
[[gnu::always_inline]] HASHNET_UNINSTRUMENTED inline here_function constant_for(
    set features, std::index_sequence<s...>) {
  here_function chosen = constant<0>;
  (void)((features == s ? (chosen = constant<static_cast<set>(s)>, true) : false) || ...);
  return chosen;
}

}  // namespace

extern "C" {
// What the loader runs to point here_at_load at its answer.
HASHNET_UNINSTRUMENTED here_function hashnet_cpu_resolve_here() {
  return constant_for(decode(registers_here()), std::make_index_sequence<set_count>{});
}
}

set here_at_load() __attribute__((ifunc("hashnet_cpu_resolve_here")));

}  // namespace hashnet::cpu

#endif
