// The processor features that the kernels and the activation variants need, spelled as GCC's and
// clang's target attribute and __builtin_cpu_supports spell them, and which of them the processor
// this runs on gives. Internal to the component.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>  // the C library's own macros (__GLIBC__)
#include <iterator>
#include <utility>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define HASHNET_HAVE_CPU_SUPPORTS 1
#endif

namespace hashnet::cpu {

/// Every feature a row may name; a set of them has bit i for feature_names[i].
inline constexpr const char* feature_names[] = {"sse2", "avx",     "avx2",
                                                "fma",  "avx512f", "avx512vl"};
inline constexpr std::size_t feature_count = std::size(feature_names);
using set = unsigned;
static_assert(feature_count <= sizeof(set) * 8);
/// How many sets of features there are: a table with an entry for each is indexed by the set.
inline constexpr std::size_t set_count = std::size_t{1} << feature_count;

/// What a feature string needs: the features it names, in its order (the order they are asked
/// in), and all of them as a set.
struct needs {
  std::size_t count = 0;
  std::size_t feature[feature_count] = {};  // indices in feature_names
  set all = 0;
};

constexpr bool names(const char* word, std::size_t length, const char* name) {
  for (std::size_t i = 0; i < length; ++i) {
    if (name[i] != word[i]) return false;
  }
  return name[length] == '\0';
}

/// The needs of `features`: names of feature_names separated by commas ("avx2,fma"), or "" for
/// none. Meant for constant expressions, where a name not in feature_names, or one named twice,
/// stops the build.
constexpr needs parse(const char* features) {
  needs n;
  std::size_t i = 0;
  while (features[i] != '\0') {
    std::size_t end = i;
    while (features[end] != '\0' && features[end] != ',') ++end;
    std::size_t f = 0;
    while (f < feature_count && !names(features + i, end - i, feature_names[f])) ++f;
    if (f == feature_count) throw "a processor feature not in feature_names";
    if ((n.all >> f) & 1u) throw "a processor feature named twice";
    n.feature[n.count++] = f;
    n.all |= set{1} << f;
    i = features[end] == ',' ? end + 1 : end;
  }
  return n;
}

/// The index in feature_names of the feature `name`.
constexpr std::size_t index_of(const char* name) { return parse(name).feature[0]; }

/// What the processor says of itself, as CPUID and XGETBV give it: leaf 1's ECX and EDX, leaf 7's
/// (subleaf 0) EBX and ECX, and XCR0, the state components the system saves. Zero where a leaf
/// is not there (XCR0 where the system has not enabled XSAVE). Trivial, so that code the loader
/// runs makes one (`registers r{};`, all zero) without calling a constructor.
struct registers {
  std::uint32_t leaf1_ecx;
  std::uint32_t leaf1_edx;
  std::uint32_t leaf7_ebx;
  std::uint32_t leaf7_ecx;
  std::uint64_t xcr0;
};

namespace bit {
// The bits as Intel's and AMD's manuals number them.
inline constexpr std::uint32_t leaf1_ecx_fma = std::uint32_t{1} << 12;
inline constexpr std::uint32_t leaf1_ecx_osxsave = std::uint32_t{1} << 27;
inline constexpr std::uint32_t leaf1_ecx_avx = std::uint32_t{1} << 28;
inline constexpr std::uint32_t leaf1_edx_sse2 = std::uint32_t{1} << 26;
inline constexpr std::uint32_t leaf7_ebx_avx2 = std::uint32_t{1} << 5;
inline constexpr std::uint32_t leaf7_ebx_avx512f = std::uint32_t{1} << 16;
inline constexpr std::uint32_t leaf7_ebx_avx512vl = std::uint32_t{1} << 31;
// XCR0: SSE (the xmm registers) and AVX (their upper halves); then also opmask, ZMM_Hi256 (the
// upper halves of zmm0-15) and Hi16_ZMM (zmm16-31).
inline constexpr std::uint64_t xcr0_ymm = 0x6;
inline constexpr std::uint64_t xcr0_zmm = 0xe6;
}  // namespace bit

// What runs while the loader relocates the program (the reading of the processor's registers
// and its decoding, where the loader reads them once) runs before any sanitizer's runtime is
// set up: it may not be instrumented. clang's no_sanitize("thread") still reports the function's
// entry and exit to ThreadSanitizer; disable_sanitizer_instrumentation leaves out that too.
#if defined(__has_attribute)
#if __has_attribute(disable_sanitizer_instrumentation)
#define HASHNET_UNINSTRUMENTED \
  __attribute__((disable_sanitizer_instrumentation, no_sanitize("address", "thread", "undefined")))
#elif __has_attribute(no_sanitize)
#define HASHNET_UNINSTRUMENTED __attribute__((no_sanitize("address", "thread", "undefined")))
#endif
#endif
#ifndef HASHNET_UNINSTRUMENTED
#define HASHNET_UNINSTRUMENTED
#endif

/// The features of feature_names that a processor describing itself by `r` gives. AVX and what
/// uses its registers (FMA, AVX2) count only where the system saves the ymm state (OSXSAVE, and
/// XCR0's SSE and AVX bits), the AVX-512 subsets only where it saves the opmask and zmm state
/// too, and AVX512VL only with AVX512F, whose instructions it extends to the narrower registers.
HASHNET_UNINSTRUMENTED constexpr set decode(const registers& r) {
  const bool xsave_enabled = (r.leaf1_ecx & bit::leaf1_ecx_osxsave) != 0;
  const bool ymm_saved = xsave_enabled && (r.xcr0 & bit::xcr0_ymm) == bit::xcr0_ymm;
  const bool zmm_saved = xsave_enabled && (r.xcr0 & bit::xcr0_zmm) == bit::xcr0_zmm;
  const bool avx = ymm_saved && (r.leaf1_ecx & bit::leaf1_ecx_avx) != 0;
  const bool avx512f = zmm_saved && (r.leaf7_ebx & bit::leaf7_ebx_avx512f) != 0;
  const bool given[feature_count] = {
      (r.leaf1_edx & bit::leaf1_edx_sse2) != 0,
      avx,
      avx && (r.leaf7_ebx & bit::leaf7_ebx_avx2) != 0,
      avx && (r.leaf1_ecx & bit::leaf1_ecx_fma) != 0,
      avx512f,
      avx512f && (r.leaf7_ebx & bit::leaf7_ebx_avx512vl) != 0,
  };
  static_assert(index_of("sse2") == 0 && index_of("avx") == 1 && index_of("avx2") == 2 &&
                    index_of("fma") == 3 && index_of("avx512f") == 4 && index_of("avx512vl") == 5,
                "decode's list follows feature_names");
  set features = 0;
  for (std::size_t f = 0; f < feature_count; ++f) {
    if (given[f]) features |= set{1} << f;
  }
  return features;
}

#if defined(HASHNET_HAVE_CPU_SUPPORTS) && defined(__ELF__) && defined(__GLIBC__) && \
    defined(__has_attribute)
#if __has_attribute(ifunc)
#define HASHNET_CPU_AT_LOAD 1
#endif
#endif

#ifdef HASHNET_CPU_AT_LOAD
/// decode() of this processor's own registers, read once, while the program is loaded: the
/// loader runs the reading (CPUID, XGETBV) and points this call at a function that gives the
/// answer, so that asking costs a call and the component keeps no state of its own.
set here_at_load();
#else
/// This processor's registers as the compiler's runtime (libgcc's or compiler-rt's __cpu_model)
/// found them at start-up, where the loader cannot read them once itself (Windows): each feature
/// the runtime reports, as the bit that says it and the state that it implies the system saves
/// (both runtimes report AVX only where XCR0 shows that the system saves the ymm state, and the
/// AVX-512 subsets only where it saves the opmask and zmm state too). Asked every time, with no
/// state of this component's own. SSE2 is there wherever the build is compiled for it. Nothing
/// on a processor other than x86.
inline registers registers_from_runtime() {
  registers r{};
#ifdef HASHNET_HAVE_CPU_SUPPORTS
#ifdef __SSE2__
  r.leaf1_edx |= bit::leaf1_edx_sse2;
#endif
  // __builtin_cpu_supports takes only a literal, hence one test per feature.
  if (__builtin_cpu_supports("avx")) {
    r.leaf1_ecx |= bit::leaf1_ecx_osxsave | bit::leaf1_ecx_avx;
    r.xcr0 |= bit::xcr0_ymm;
  }
  if (__builtin_cpu_supports("fma")) r.leaf1_ecx |= bit::leaf1_ecx_fma;
  if (__builtin_cpu_supports("avx2")) r.leaf7_ebx |= bit::leaf7_ebx_avx2;
  if (__builtin_cpu_supports("avx512f")) {
    r.leaf1_ecx |= bit::leaf1_ecx_osxsave;
    r.leaf7_ebx |= bit::leaf7_ebx_avx512f;
    r.xcr0 |= bit::xcr0_zmm;
  }
  if (__builtin_cpu_supports("avx512vl")) r.leaf7_ebx |= bit::leaf7_ebx_avx512vl;
#endif
  return r;
}
#endif

/// Every feature of feature_names that this processor gives: what an evaluation reads at its
/// start, so that every choice it makes after that is arithmetic.
[[gnu::always_inline]] inline set here() {
#ifdef HASHNET_CPU_AT_LOAD
  return here_at_load();
#else
  return decode(registers_from_runtime());
#endif
}

/// Whether this processor and its system give feature_names[feature].
inline bool gives(std::size_t feature) { return ((here() >> feature) & 1u) != 0; }

/// Whether the features `given` include every one of `needed`.
constexpr bool includes(set given, set needed) { return (given & needed) == needed; }

template <const needs& n, std::size_t... j>
const char* first_missing(std::index_sequence<j...>) {
  const char* missing = nullptr;
  (void)((gives(n.feature[j]) || (missing = feature_names[n.feature[j]], false)) && ...);
  return missing;
}

template <const needs& n, std::size_t... j>
bool gives_all(std::index_sequence<j...>) {
  return (gives(n.feature[j]) && ...);
}

/// The first feature of `n` that this processor lacks, asked in the order of `n`, or nullptr
/// where it has them all. `n` is a constant, so that each feature is asked by its literal.
template <const needs& n>
const char* first_missing() {
  return first_missing<n>(std::make_index_sequence<n.count>{});
}

/// Whether this processor gives every feature of `n`, asked in its order up to the first it
/// lacks.
template <const needs& n>
bool gives_all() {
  return gives_all<n>(std::make_index_sequence<n.count>{});
}

}  // namespace hashnet::cpu
