#include "net/layer_sums.h"

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "net/arithmetic.h"
#include "net/cpu_features.h"
#include "net/registry.h"
#include "net/walk.h"

// What each vector kernel needs of the processor, as the target attribute of its code and its
// row (kernel_at below) both take it, so that the two cannot disagree. The two-lane kernel
// needs SSE2, which every x86 build is compiled for: its code carries no attribute. The AVX2 and
// FMA kernel asks for AVX too, which the runtime reports apart from AVX2.
#define HASHNET_PAIRS_FEATURES "sse2"
#define HASHNET_AVX_FEATURES "avx"
#define HASHNET_AVX2_FMA_FEATURES "avx2,fma,avx"
#define HASHNET_AVX512_FEATURES "avx512f,avx512vl"

#ifdef HASHNET_HAVE_X86_KERNELS
#include <immintrin.h>
#endif

namespace hashnet::layer_sums {

namespace {

// The widest block of neurons summed together: enough independent chains to hide the latency of
// one step (a double add, then rounding to float and back), as far as the registers hold them.
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
constexpr std::size_t widest_block = 8;
#else
constexpr std::size_t widest_block = 4;
#endif

// `block` neurons whose terms are alike, summed side by side in plain C++.
template <std::size_t block>
void portable_block(const neuron* n, const walk::terms& t, const double* x, float* sums) {
  const float* w[block];
  float acc[block];
  for (std::size_t b = 0; b < block; ++b) {
    w[b] = n[b].weights.data();
    acc[b] = 0.0f;
  }
  for (std::size_t k = 0; k < t.inputs; ++k) {
    const double xk = x[k];
    for (std::size_t b = 0; b < block; ++b) acc[b] = arithmetic::add_term(acc[b], w[b][k], xk);
  }
  if (t.has_bias) {
    for (std::size_t b = 0; b < block; ++b) {
      acc[b] = arithmetic::add_term(acc[b], w[b][t.bias_index], arithmetic::bias_input);
    }
  }
  for (std::size_t b = 0; b < block; ++b) sums[b] = acc[b];
}

// The chains kernel's entry point: the evaluation's own body (layer_sums.h), with input 0 as
// the float it was widened from.
void chain_sums_of(const neuron* n, std::size_t count, const double* x, std::size_t available,
                   float* sums) {
  chain_sums(n, count, available != 0 ? static_cast<float>(x[0]) : 0.0f, x, available, sums);
}

// Neurons of the same counts have the same terms: a cheap test that holds in every layer as
// built.
bool alike(const neuron& a, const neuron& b) {
  return a.input_count == b.input_count && a.weights.size() == b.weights.size();
}

// Calls sum_run(first, length, terms, j) for each run of consecutive neurons among the first
// `count` whose terms are alike; `first` is neuron j. In a network as built, a layer is one run.
template <typename SumRun>
void for_each_alike_run(const neuron* n, std::size_t count, std::size_t available, SumRun sum_run) {
  std::size_t j = 0;
  while (j < count) {
    const walk::terms t = walk::terms_of(n[j], available);
    std::size_t end = j + 1;
    while (end < count && alike(n[end], n[j])) ++end;
    sum_run(n + j, end - j, t, j);
    j = end;
  }
}

// Fewer than widest_block alike neurons, as one block.
template <std::size_t block = widest_block - 1>
void portable_rest(const neuron* n, std::size_t length, const walk::terms& t, const double* x,
                   float* sums) {
  if constexpr (block > 0) {
    if (length == block) return portable_block<block>(n, t, x, sums);
    portable_rest<block - 1>(n, length, t, x, sums);
  }
}

// A run of alike neurons in blocks of widest_block, then the rest as one block.
void portable_run(const neuron* n, std::size_t length, const walk::terms& t, const double* x,
                  float* sums) {
  std::size_t j = 0;
  for (; j + widest_block <= length; j += widest_block) {
    portable_block<widest_block>(n + j, t, x, sums + j);
  }
  portable_rest(n + j, length - j, t, x, sums + j);
}

void portable_sums(const neuron* n, std::size_t count, const double* x, std::size_t available,
                   float* sums) {
  for_each_alike_run(n, count, available,
                     [&](const neuron* first, std::size_t length, const walk::terms& t,
                         std::size_t j) { portable_run(first, length, t, x, sums + j); });
}

#ifdef HASHNET_HAVE_X86_KERNELS

// The L1 data cache that the vector kernels' blocks of wide rows are laid out for: 64 sets of
// 64-byte lines, 12 ways (48 KiB), as on the AVX-512 processors the widest kernel is for (AMD
// since Zen 5, Intel since Ice Lake). A run of rows of which more than `ways` start in one set
// among those a block would read together is read in blocks short enough that none does
// (layer_sums_block.inc, groups_that_fit). Layers of fewer inputs than crowding_inputs never
// look: no allocator's class puts shorter rows a whole KiB apart (a class of 1 KiB takes rows of
// more than 7/8 KiB).
namespace l1_cache {
constexpr std::size_t line_bytes = 64;
constexpr std::size_t sets = 64;
constexpr std::size_t ways = 12;
constexpr std::size_t crowding_inputs = 7 * 1024 / 8 / sizeof(float);
}  // namespace l1_cache

// Widest blocks, in groups of neurons: enough independent chains to hide the latency of one step
// (widen the sum, multiply-add in double, round to float) while the conversions, one pipe's
// work, keep coming, as far as the registers hold the transposed weights: the AVX-512 kernel's
// eight groups fill its 32 registers, and the 32-bit build, with 8 registers, keeps the weights
// in memory between steps, where fewer groups of four lanes do better. The neurons left over
// after the full blocks go in the same pass as the others: a block may take one group more
// (merged_groups), and a run that would leave more shares its groups out evenly over its blocks;
// more than one group more spills registers. Each count is what the `layer_kernel` benchmark
// and `network_bench --rounds=widths` measure fastest (bench/README.md "Results", and its
// 32-bit run under wine).
#if defined(__x86_64__)
constexpr std::size_t avx_groups = 16;
#else
constexpr std::size_t avx_groups = 8;
#endif
constexpr std::size_t avx512_groups = 8;
constexpr std::size_t pair_groups = 8;
constexpr std::size_t merged_groups = 1;

// The two-neuron kernel: the low half of an xmm register holds two neurons' sums or weights, and
// a step widens them to two doubles. SSE2, which every x86-64 processor has and the 32-bit build
// is compiled for; its conversions take a cycle or two less than those that widen to a ymm or
// zmm register, which is what the narrow layers wait on.
namespace pairs {
#define HASHNET_KERNEL_TARGET
struct ops {
  using fvec = __m128;
  using dvec = __m128d;
  static constexpr std::size_t width = 2;
  static constexpr std::size_t groups = pair_groups;
  static constexpr std::size_t merged = merged_groups;
  using narrow = void;

  // Weights k ... k + 3 of the two neurons `w`, one register per input, in its low two lanes.
  static void transposed(const float* const* w, std::size_t k, fvec* r) {
    const fvec r0 = _mm_loadu_ps(w[0] + k), r1 = _mm_loadu_ps(w[1] + k);
    const fvec low = _mm_unpacklo_ps(r0, r1), high = _mm_unpackhi_ps(r0, r1);
    r[0] = low;
    r[1] = _mm_movehl_ps(low, low);
    r[2] = high;
    r[3] = _mm_movehl_ps(high, high);
  }
  static fvec gather(const float* const* w, std::size_t k) {
    return _mm_unpacklo_ps(_mm_load_ss(w[0] + k), _mm_load_ss(w[1] + k));
  }
  static fvec zero() { return _mm_setzero_ps(); }
  static dvec broadcast(const double* x) { return _mm_set1_pd(*x); }
  // arithmetic::add_term in each lane: the product of two floats is exact in double, the add rounds
  // once, the conversion back to float once, as the scalar step does.
  static fvec step(fvec acc, fvec w, dvec x) {
    return _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(w), x), _mm_cvtps_pd(acc)));
  }
  static void store(float* to, fvec v) { _mm_storel_pi(reinterpret_cast<__m64*>(to), v); }
  static void store_lanes(float* to, fvec v, std::size_t lanes) {
    if (lanes == 2) return store(to, v);
    _mm_store_ss(to, v);
  }
  static void leave() {}
};
#include "net/layer_sums_block.inc"

// Two or three alike neurons as one block, without the bookkeeping of runs and blocks that
// wider layers need.
void few_sums(const neuron* n, std::size_t count, const walk::terms& t, const double* x,
              float* sums) {
  if (count <= 2) return vector_block<1>(n, count, t, x, sums);
  vector_block<2>(n, count, t, x, sums);
}

// The kernel's entry point: few_sums where that is all the layer is.
void sums_of_layer(const neuron* n, std::size_t count, const double* x, std::size_t available,
                   float* sums) {
  if (count >= 2 && count <= 3 && alike(n[1], n[0]) && alike(n[count - 1], n[0])) {
    return few_sums(n, count, walk::terms_of(n[0], available), x, sums);
  }
  pairs::sums(n, count, x, available, sums);
}
#undef HASHNET_KERNEL_TARGET
}  // namespace pairs

// The ops of the four-neuron kernels (AVX, and AVX2 with FMA): one xmm register holds four
// neurons' sums or weights; a step widens them to a ymm register of doubles.
#define HASHNET_XMM_ROWS_TARGET __attribute__((target(HASHNET_AVX_FEATURES)))
struct xmm_rows {
  using fvec = __m128;
  static constexpr std::size_t width = 4;
  static constexpr std::size_t merged = merged_groups;
  using narrow = void;

  // Weights k ... k + 3 of the four neurons `w`, one register per input.
  HASHNET_XMM_ROWS_TARGET static void transposed(const float* const* w, std::size_t k, fvec* r) {
    const fvec r0 = _mm_loadu_ps(w[0] + k), r1 = _mm_loadu_ps(w[1] + k);
    const fvec r2 = _mm_loadu_ps(w[2] + k), r3 = _mm_loadu_ps(w[3] + k);
    const fvec t0 = _mm_unpacklo_ps(r0, r1), t1 = _mm_unpacklo_ps(r2, r3);
    const fvec t2 = _mm_unpackhi_ps(r0, r1), t3 = _mm_unpackhi_ps(r2, r3);
    r[0] = _mm_shuffle_ps(t0, t1, 0x44);
    r[1] = _mm_shuffle_ps(t0, t1, 0xee);
    r[2] = _mm_shuffle_ps(t2, t3, 0x44);
    r[3] = _mm_shuffle_ps(t2, t3, 0xee);
  }
  HASHNET_XMM_ROWS_TARGET static fvec gather(const float* const* w, std::size_t k) {
    return _mm_setr_ps(w[0][k], w[1][k], w[2][k], w[3][k]);
  }
  HASHNET_XMM_ROWS_TARGET static fvec zero() { return _mm_setzero_ps(); }
  HASHNET_XMM_ROWS_TARGET static void store(float* to, fvec v) { _mm_storeu_ps(to, v); }
  // The first `lanes` (1 ... 4) of v, and nothing past them. Not a masked store (vmaskmovps):
  // a load of its values waits for it to reach the cache, where plain stores pass their values
  // straight on, which layers whose calls wait on each other feel (`narrow_layer_kernel`).
  HASHNET_XMM_ROWS_TARGET static void store_lanes(float* to, fvec v, std::size_t lanes) {
    if (lanes == 4) return store(to, v);
    if (lanes == 1) return _mm_store_ss(to, v);
    _mm_storel_pi(reinterpret_cast<__m64*>(to), v);
    if (lanes == 3) _mm_store_ss(to + 2, _mm_movehl_ps(v, v));
  }
  HASHNET_XMM_ROWS_TARGET static __m256d broadcast(const double* x) {
    return _mm256_broadcast_sd(x);
  }
  // The caller's code is SSE: with the upper halves of the registers still in use, every SSE
  // instruction in it would pay for the change of state.
  HASHNET_XMM_ROWS_TARGET static void leave() { _mm256_zeroupper(); }
};
#undef HASHNET_XMM_ROWS_TARGET

namespace avx {
#define HASHNET_KERNEL_TARGET __attribute__((target(HASHNET_AVX_FEATURES)))
struct ops : xmm_rows {
  using dvec = __m256d;
  static constexpr std::size_t groups = avx_groups;
  // One step of four neurons' sums at once: each lane is arithmetic::add_term for its neuron. The
  // conversions are exact or round to nearest, and a float times a float is exact in double, so
  // every lane has the scalar step's bits.
  HASHNET_KERNEL_TARGET static fvec step(fvec acc, fvec w, dvec x) {
    const __m256d product = _mm256_mul_pd(_mm256_cvtps_pd(w), x);
    return _mm256_cvtpd_ps(_mm256_add_pd(product, _mm256_cvtps_pd(acc)));
  }
};
#include "net/layer_sums_block.inc"
#undef HASHNET_KERNEL_TARGET
}  // namespace avx

namespace avx2_fma {
#define HASHNET_KERNEL_TARGET __attribute__((target(HASHNET_AVX2_FMA_FEATURES)))
struct ops : xmm_rows {
  using dvec = __m256d;
  static constexpr std::size_t groups = avx_groups;
  // A fused multiply-add in double gives the bits of the multiply and the add: the product of
  // two floats is exact in double, so only the sum is rounded.
  HASHNET_KERNEL_TARGET static fvec step(fvec acc, fvec w, dvec x) {
    return _mm256_cvtpd_ps(_mm256_fmadd_pd(_mm256_cvtps_pd(w), x, _mm256_cvtps_pd(acc)));
  }
};
#include "net/layer_sums_block.inc"
#undef HASHNET_KERNEL_TARGET
}  // namespace avx2_fma

namespace avx512 {
#define HASHNET_KERNEL_TARGET __attribute__((target(HASHNET_AVX512_FEATURES)))
// Four neurons, the group that closes a block whose last neurons fit in it: one xmm register
// holds their sums or weights, and a step widens them to a ymm register of doubles, half the
// work of a step of eight. The multiply-add is AVX-512VL's (the target does not take FMA's
// own), with a mask of every lane.
struct quad : xmm_rows {
  using dvec = __m256d;
  HASHNET_KERNEL_TARGET static fvec step(fvec acc, fvec w, dvec x) {
    const dvec sum = _mm256_maskz_fmadd_pd(all_lanes, _mm256_cvtps_pd(w), x, _mm256_cvtps_pd(acc));
    return _mm256_cvtpd_ps(sum);
  }
  static constexpr __mmask8 all_lanes = 0xf;
};

// Eight neurons per group: one ymm register holds their sums or weights, and a step widens them
// to a zmm register of doubles.
struct ops {
  using fvec = __m256;
  using dvec = __m512d;
  static constexpr std::size_t width = 8;
  static constexpr std::size_t groups = avx512_groups;
  static constexpr std::size_t merged = merged_groups;
  using narrow = quad;

  // Weights k ... k + 3 of neurons b (low lane) and b + 4 (high lane): a load and a load into
  // both lanes, joined by a blend, so that the transposition that follows stays within lanes
  // and off the pipe the conversions need.
  HASHNET_KERNEL_TARGET static fvec row(const float* low, const float* high) {
    return _mm256_blend_ps(_mm256_castps128_ps256(_mm_loadu_ps(low)),
                           _mm256_broadcast_ps(reinterpret_cast<const __m128*>(high)), 0xf0);
  }
  HASHNET_KERNEL_TARGET static void transposed(const float* const* w, std::size_t k, fvec* r) {
    const fvec r0 = row(w[0] + k, w[4] + k), r1 = row(w[1] + k, w[5] + k);
    const fvec r2 = row(w[2] + k, w[6] + k), r3 = row(w[3] + k, w[7] + k);
    const fvec t0 = _mm256_unpacklo_ps(r0, r1), t1 = _mm256_unpacklo_ps(r2, r3);
    const fvec t2 = _mm256_unpackhi_ps(r0, r1), t3 = _mm256_unpackhi_ps(r2, r3);
    r[0] = _mm256_shuffle_ps(t0, t1, 0x44);
    r[1] = _mm256_shuffle_ps(t0, t1, 0xee);
    r[2] = _mm256_shuffle_ps(t2, t3, 0x44);
    r[3] = _mm256_shuffle_ps(t2, t3, 0xee);
  }
  HASHNET_KERNEL_TARGET static fvec gather(const float* const* w, std::size_t k) {
    return _mm256_setr_ps(w[0][k], w[1][k], w[2][k], w[3][k], w[4][k], w[5][k], w[6][k], w[7][k]);
  }
  HASHNET_KERNEL_TARGET static fvec zero() { return _mm256_setzero_ps(); }
  HASHNET_KERNEL_TARGET static void store(float* to, fvec v) { _mm256_storeu_ps(to, v); }
  // The first `lanes` (1 ... 8) of v: a masked store writes nothing past them.
  HASHNET_KERNEL_TARGET static void store_lanes(float* to, fvec v, std::size_t lanes) {
    _mm256_mask_storeu_ps(to, static_cast<__mmask8>((1u << lanes) - 1), v);
  }
  HASHNET_KERNEL_TARGET static dvec broadcast(const double* x) { return _mm512_set1_pd(*x); }
  // The step of the four-neuron kernels, eight lanes wide. The conversions are written with a
  // mask of every lane: g++ 12's unmasked ones take an undefined source that -Wmaybe-uninitialized
  // reports; the instructions are the same.
  HASHNET_KERNEL_TARGET static fvec step(fvec acc, fvec w, dvec x) {
    const dvec sum = _mm512_fmadd_pd(widen(w), x, widen(acc));
    return _mm512_maskz_cvtpd_ps(all_lanes, sum);
  }
  static constexpr __mmask8 all_lanes = 0xff;
  HASHNET_KERNEL_TARGET static dvec widen(fvec v) { return _mm512_maskz_cvtps_pd(all_lanes, v); }
  HASHNET_KERNEL_TARGET static void leave() { _mm256_zeroupper(); }
};
#include "net/layer_sums_block.inc"
#undef HASHNET_KERNEL_TARGET
}  // namespace avx512

#endif  // HASHNET_HAVE_X86_KERNELS

}  // namespace

namespace {

// Where a build has no vector kernels (other than x86), their rows are never available, and this
// stands in for their sums.
#ifdef HASHNET_HAVE_X86_KERNELS
#define HASHNET_X86_SUMS(kernel_namespace) kernel_namespace::sums
#define HASHNET_X86_SUMS_OF_LAYER(kernel_namespace) kernel_namespace::sums_of_layer
#else
#define HASHNET_X86_SUMS(kernel_namespace) portable_sums
#define HASHNET_X86_SUMS_OF_LAYER(kernel_namespace) portable_sums
#endif

// A kernel's row and its entry point: compute_with's work once the kernel is chosen.
struct kernel_code {
  kernel_row row;
  void (*sums)(const neuron* n, std::size_t count, const double* x, std::size_t available_inputs,
               float* sums);
};

// One row per kernel, in the order of all_kernels. A function rather than a table: each row is
// read in a constant expression where it is needed (registry.h), so that the calls through it
// are direct ones and no table of pointers is built.
//
// A new kernel (NEON, say) touches these places and no others:
//   1. layer_sums.h: its enumerator in `kernel` and in all_kernels;
//   2. this file: its body, a namespace with its `ops` and layer_sums_block.inc (or an entry
//      point of its own), under the guard of the builds that compile it;
//   3. this file: its row below, whose entry point stands in as portable_sums where the build
//      has no body (as HASHNET_X86_SUMS does);
//   4. cpu_features.h: a feature its row names that feature_names lacks, and its decoding;
//   5. tests/kernel_choice_test.cpp: the kernel expected on the hand-written processors;
//   6. tests/CMakeLists.txt: the kernel expected on an emulated processor that chooses it.
// Where it should be chosen for narrow layers, kernel_for (layer_sums.h) says so. Its name,
// availability, the bases and the entry point compute_with takes all follow from the row.
constexpr kernel_code kernel_at(std::size_t i) {
  constexpr kernel_code kernels[] = {
      {{kernel::chains, "chains",
        "one chain per neuron, which the processor overlaps by itself: for narrow layers", "",
        false},
       chain_sums_of},
      {{kernel::portable, "portable",
        "independent chains in plain C++: the baseline every build has", "", true},
       portable_sums},
      {{kernel::pairs, "pairs",
        "two neurons per SSE2 register, the shortest vector step: for narrow layers on x86",
        HASHNET_PAIRS_FEATURES, true},
       HASHNET_X86_SUMS_OF_LAYER(pairs)},
      {{kernel::avx, "avx", "four neurons per AVX register", HASHNET_AVX_FEATURES, true},
       HASHNET_X86_SUMS(avx)},
      {{kernel::avx2_fma, "avx2_fma",
        "four neurons per register, with AVX2 and fused multiply-adds in double",
        HASHNET_AVX2_FMA_FEATURES, true},
       HASHNET_X86_SUMS(avx2_fma)},
      {{kernel::avx512, "avx512",
        "eight neurons per AVX-512 register of doubles, with fused multiply-adds",
        HASHNET_AVX512_FEATURES, true},
       HASHNET_X86_SUMS(avx512)},
  };
  static_assert(std::size(kernels) == std::size(all_kernels));
  return kernels[i];
}
#undef HASHNET_X86_SUMS
#undef HASHNET_X86_SUMS_OF_LAYER

// The kernels' table, as registry.h reads it.
struct kernel_table {
  static constexpr auto& all = all_kernels;
  static constexpr kernel_code at(std::size_t i) { return kernel_at(i); }
};
static_assert(registry::rows_in_order<kernel_table>(),
              "one row per kernel, in the order of the enumerators");

constexpr std::size_t kernel_count = registry::count<kernel_table>;

// The last of the rows `i` (in their order) for wide layers whose features are all among
// `features`.
template <std::size_t... i>
constexpr kernel fastest_of(cpu::set features, std::index_sequence<i...>) {
  constexpr std::size_t last = kernel_count - 1;
  kernel fastest = kernel::portable;
  (void)(((kernel_at(last - i).row.for_wide_layers &&
           registry::given_at<kernel_table, last - i>(features))
              ? (fastest = all_kernels[last - i], true)
              : false) ||
         ...);
  return fastest;
}

// What an evaluation's choices rest on, on a processor that gives `features`.
constexpr choice_basis basis_of(cpu::set features) {
  const kernel fastest = fastest_of(features, std::make_index_sequence<kernel_count>{});
  constexpr std::size_t avx2_fma = registry::index_of<kernel_table>(kernel::avx2_fma);
  constexpr std::size_t avx = registry::index_of<kernel_table>(kernel::avx);
  const kernel four_lane = registry::given_at<kernel_table, avx2_fma>(features) ? kernel::avx2_fma
                           : registry::given_at<kernel_table, avx>(features)    ? kernel::avx
                                                                                : fastest;
  return {four_lane, fastest};
}

}  // namespace

kernel_row row_of(kernel k) { return registry::row_of<kernel_table>(k); }

const char* missing_feature(kernel k) { return registry::missing_feature<kernel_table>(k); }

bool available(kernel k) { return registry::available<kernel_table>(k); }

constexpr std::array<choice_basis, cpu::set_count> bases =
    registry::for_every_set<choice_basis>(basis_of);

kernel fastest_available() { return basis_for(cpu::here()).fastest; }

void compute_with(kernel k, const layer& l, std::size_t count, const double* x,
                  std::size_t available_inputs, float* sums) {
  const neuron* n = l.neurons.data();
  const bool known = registry::on_row<kernel_table>(k, [&](auto i) {
    constexpr auto kernel_sums = kernel_at(i).sums;
    kernel_sums(n, count, x, available_inputs, sums);
  });
  if (!known) portable_sums(n, count, x, available_inputs, sums);
}

}  // namespace hashnet::layer_sums
