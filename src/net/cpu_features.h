// The processor features that the kernels and the activation variants need, spelled as GCC's and
// clang's target attribute and __builtin_cpu_supports spell them, and which of them the processor
// this runs on gives. Internal to the component.
#pragma once

#include <cstddef>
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

/// Whether this processor and its system give feature_names[feature]: what the compiler's
/// runtime (libgcc's or compiler-rt's __cpu_model) found at start-up, read every time, with no
/// state of this component's own, so that a row known to the compiler costs its few tests and
/// nothing more. Both runtimes report AVX only where XCR0 shows that the system saves the ymm
/// state, and the AVX-512 subsets only where it saves the opmask and zmm state too. SSE2 is there
/// wherever the build is compiled for it. Nothing on a processor other than x86.
inline bool gives(std::size_t feature) {
#ifdef HASHNET_HAVE_CPU_SUPPORTS
  // __builtin_cpu_supports takes only a literal, hence one case per feature.
  switch (feature) {
#ifdef __SSE2__
    case index_of("sse2"):
      return true;
#endif
    case index_of("avx"):
      return __builtin_cpu_supports("avx");
    case index_of("avx2"):
      return __builtin_cpu_supports("avx2");
    case index_of("fma"):
      return __builtin_cpu_supports("fma");
    case index_of("avx512f"):
      return __builtin_cpu_supports("avx512f");
    case index_of("avx512vl"):
      return __builtin_cpu_supports("avx512vl");
    default:
      return false;
  }
#else
  (void)feature;
  return false;
#endif
}

template <std::size_t... f>
[[gnu::always_inline]] inline set here(std::index_sequence<f...>) {
  return ((gives(f) ? set{1} << f : set{0}) | ...);
}

/// Every feature of feature_names that this processor gives, each asked once: what an
/// evaluation reads at its start, so that every choice it makes after that is arithmetic.
[[gnu::always_inline]] inline set here() { return here(std::make_index_sequence<feature_count>{}); }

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
