#include "net/layer_sums.h"

#include "net/walk.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define NET_HAVE_AVX_KERNEL 1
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

// `block` neurons whose terms are alike, summed side by side.
template <std::size_t block>
void block_sums(const neuron* n, const walk::terms& t, const double* x, float* sums) {
  const float* w[block];
  float acc[block];
  for (std::size_t b = 0; b < block; ++b) {
    w[b] = n[b].weights.data();
    acc[b] = 0.0f;
  }
  for (std::size_t k = 0; k < t.inputs; ++k) {
    const double xk = x[k];
    for (std::size_t b = 0; b < block; ++b) acc[b] = walk::add_term(acc[b], w[b][k], xk);
  }
  if (t.has_bias) {
    for (std::size_t b = 0; b < block; ++b) {
      acc[b] = walk::add_term(acc[b], w[b][t.bias_index], walk::bias_input);
    }
  }
  for (std::size_t b = 0; b < block; ++b) sums[b] = acc[b];
}

// One neuron's sum on its own, two terms per turn of the loop.
float chain_sum(const neuron& n, const walk::terms& t, const double* x) {
  const float* w = n.weights.data();
  float sum = 0.0f;
  std::size_t k = 0;
  for (; k + 2 <= t.inputs; k += 2) {
    sum = walk::add_term(sum, w[k], x[k]);
    sum = walk::add_term(sum, w[k + 1], x[k + 1]);
  }
  if (k < t.inputs) sum = walk::add_term(sum, w[k], x[k]);
  if (t.has_bias) sum = walk::add_term(sum, w[t.bias_index], walk::bias_input);
  return sum;
}

// Calls sum_run(first, length, terms, j) for each run of consecutive neurons among the first
// `count` whose terms are alike; `first` is neuron j. In a network as built, a layer is one run.
template <typename SumRun>
void for_each_alike_run(const neuron* n, std::size_t count, std::size_t available, SumRun sum_run) {
  std::size_t j = 0;
  while (j < count) {
    const walk::terms t = walk::terms_of(n[j], available);
    // Neurons of the same counts have the same terms: a cheap test that holds in every layer
    // as built.
    std::size_t end = j + 1;
    while (end < count && n[end].input_count == n[j].input_count &&
           n[end].weights.size() == n[j].weights.size()) {
      ++end;
    }
    sum_run(n + j, end - j, t, j);
    j = end;
  }
}

// Fewer than widest_block alike neurons, as one block.
template <std::size_t block = widest_block - 1>
void portable_rest(const neuron* n, std::size_t length, const walk::terms& t, const double* x,
                   float* sums) {
  if constexpr (block > 0) {
    if (length == block) return block_sums<block>(n, t, x, sums);
    portable_rest<block - 1>(n, length, t, x, sums);
  }
}

// A run of alike neurons in blocks of widest_block, then the rest as one block.
void portable_run(const neuron* n, std::size_t length, const walk::terms& t, const double* x,
                  float* sums) {
  std::size_t j = 0;
  for (; j + widest_block <= length; j += widest_block) {
    block_sums<widest_block>(n + j, t, x, sums + j);
  }
  portable_rest(n + j, length - j, t, x, sums + j);
}

void portable_sums(const neuron* n, std::size_t count, const double* x, std::size_t available,
                   float* sums) {
  for_each_alike_run(n, count, available,
                     [&](const neuron* first, std::size_t length, const walk::terms& t,
                         std::size_t j) { portable_run(first, length, t, x, sums + j); });
}

#ifdef NET_HAVE_AVX_KERNEL

// One step of four neurons' sums at once: each lane is walk::add_term for its neuron. The
// conversions are exact or round to nearest, and a float times a float is exact in double, so
// every lane has the scalar step's bits.
__attribute__((target("avx"))) inline __m128 avx_step(__m128 acc, __m128 w, __m256d x) {
  const __m256d product = _mm256_mul_pd(_mm256_cvtps_pd(w), x);
  return _mm256_cvtpd_ps(_mm256_add_pd(product, _mm256_cvtps_pd(acc)));
}

__attribute__((target("avx"))) inline __m128 avx_gather(const float* const* w, std::size_t k) {
  return _mm_setr_ps(w[0][k], w[1][k], w[2][k], w[3][k]);
}

// `groups` groups of four neurons with alike terms, summed side by side. Weights are read four
// inputs at a time from each neuron and transposed, so that one register holds input k's weight
// of four neurons.
template <std::size_t groups>
__attribute__((target("avx"))) void avx_block_sums(const neuron* n, const walk::terms& t,
                                                   const double* x, float* sums) {
  const float* w[groups][4];
  __m128 acc[groups];
  // Every loop over the groups is unrolled: one left as a loop makes `acc` an array in memory,
  // and the -O2 build then stores and reloads the sums at every step (a quarter slower on
  // narrow layers).
#pragma GCC unroll 4
  for (std::size_t g = 0; g < groups; ++g) {
#pragma GCC unroll 4
    for (std::size_t b = 0; b < 4; ++b) w[g][b] = n[4 * g + b].weights.data();
    acc[g] = _mm_setzero_ps();
  }
  std::size_t k = 0;
  for (; k + 4 <= t.inputs; k += 4) {
    const __m256d x0 = _mm256_broadcast_sd(x + k);
    const __m256d x1 = _mm256_broadcast_sd(x + k + 1);
    const __m256d x2 = _mm256_broadcast_sd(x + k + 2);
    const __m256d x3 = _mm256_broadcast_sd(x + k + 3);
#pragma GCC unroll 4
    for (std::size_t g = 0; g < groups; ++g) {
      __m128 r0 = _mm_loadu_ps(w[g][0] + k);
      __m128 r1 = _mm_loadu_ps(w[g][1] + k);
      __m128 r2 = _mm_loadu_ps(w[g][2] + k);
      __m128 r3 = _mm_loadu_ps(w[g][3] + k);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);  // now r_i holds weight k + i of the four neurons
      acc[g] = avx_step(acc[g], r0, x0);
      acc[g] = avx_step(acc[g], r1, x1);
      acc[g] = avx_step(acc[g], r2, x2);
      acc[g] = avx_step(acc[g], r3, x3);
    }
  }
  for (; k < t.inputs; ++k) {
    const __m256d xk = _mm256_broadcast_sd(x + k);
#pragma GCC unroll 4
    for (std::size_t g = 0; g < groups; ++g) acc[g] = avx_step(acc[g], avx_gather(w[g], k), xk);
  }
  if (t.has_bias) {
    const __m256d bias_input = _mm256_set1_pd(static_cast<double>(walk::bias_input));
#pragma GCC unroll 4
    for (std::size_t g = 0; g < groups; ++g) {
      acc[g] = avx_step(acc[g], avx_gather(w[g], t.bias_index), bias_input);
    }
  }
#pragma GCC unroll 4
  for (std::size_t g = 0; g < groups; ++g) _mm_storeu_ps(sums + 4 * g, acc[g]);
}

// Groups of four neurons summed side by side. Four keep the AVX registers of x86-64 busy without
// spilling them; on x86, with half the registers, the sums go through memory between steps, and
// four groups still beat two there (measured under wine: 3.1x against 2.7x the reference at
// (64,10,2,64), 5.3x against 3.9x at (1024,16,1,1024)), since more independent chains are in
// flight.
constexpr std::size_t widest_avx_groups = 4;

// A run of alike neurons in blocks of 4 * `groups`, then in narrower ones; fewer than four
// neurons left go the portable way.
template <std::size_t groups>
__attribute__((target("avx"))) void avx_run(const neuron* n, std::size_t length,
                                            const walk::terms& t, const double* x, float* sums) {
  std::size_t j = 0;
  for (; j + 4 * groups <= length; j += 4 * groups) avx_block_sums<groups>(n + j, t, x, sums + j);
  if constexpr (groups > 1) {
    avx_run<groups / 2>(n + j, length - j, t, x, sums + j);
  } else {
    // The portable code is compiled without AVX: with the upper halves of the registers still
    // in use, every SSE instruction in it would pay for the change of state.
    _mm256_zeroupper();
    portable_run(n + j, length - j, t, x, sums + j);
  }
}

__attribute__((target("avx"))) void avx_sums(const neuron* n, std::size_t count, const double* x,
                                             std::size_t available, float* sums) {
  for_each_alike_run(
      n, count, available,
      [&](const neuron* first, std::size_t length, const walk::terms& t, std::size_t j) {
        avx_run<widest_avx_groups>(first, length, t, x, sums + j);
      });
  _mm256_zeroupper();  // the caller's code is SSE
}

// The same with AVX2 and FMA. A fused multiply-add in double gives the bits of the multiply and
// the add: the product of two floats is exact in double, so only the sum is rounded.
__attribute__((target("avx2,fma"))) inline __m128 fma_step(__m128 acc, __m128 w, __m256d x) {
  return _mm256_cvtpd_ps(_mm256_fmadd_pd(_mm256_cvtps_pd(w), x, _mm256_cvtps_pd(acc)));
}

template <std::size_t groups>
__attribute__((target("avx2,fma"))) void fma_block_sums(const neuron* n, const walk::terms& t,
                                                        const double* x, float* sums) {
  const float* w[groups][4];
  __m128 acc[groups];
  // Every loop over the groups is unrolled: one left as a loop makes `acc` an array in memory,
  // and the -O2 build then stores and reloads the sums at every step (a quarter slower on
  // narrow layers).
#pragma GCC unroll 4
  for (std::size_t g = 0; g < groups; ++g) {
#pragma GCC unroll 4
    for (std::size_t b = 0; b < 4; ++b) w[g][b] = n[4 * g + b].weights.data();
    acc[g] = _mm_setzero_ps();
  }
  std::size_t k = 0;
  for (; k + 4 <= t.inputs; k += 4) {
    const __m256d x0 = _mm256_broadcast_sd(x + k);
    const __m256d x1 = _mm256_broadcast_sd(x + k + 1);
    const __m256d x2 = _mm256_broadcast_sd(x + k + 2);
    const __m256d x3 = _mm256_broadcast_sd(x + k + 3);
#pragma GCC unroll 4
    for (std::size_t g = 0; g < groups; ++g) {
      __m128 r0 = _mm_loadu_ps(w[g][0] + k);
      __m128 r1 = _mm_loadu_ps(w[g][1] + k);
      __m128 r2 = _mm_loadu_ps(w[g][2] + k);
      __m128 r3 = _mm_loadu_ps(w[g][3] + k);
      _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
      acc[g] = fma_step(acc[g], r0, x0);
      acc[g] = fma_step(acc[g], r1, x1);
      acc[g] = fma_step(acc[g], r2, x2);
      acc[g] = fma_step(acc[g], r3, x3);
    }
  }
  for (; k < t.inputs; ++k) {
    const __m256d xk = _mm256_broadcast_sd(x + k);
#pragma GCC unroll 4
    for (std::size_t g = 0; g < groups; ++g) acc[g] = fma_step(acc[g], avx_gather(w[g], k), xk);
  }
  if (t.has_bias) {
    const __m256d bias_input = _mm256_set1_pd(static_cast<double>(walk::bias_input));
#pragma GCC unroll 4
    for (std::size_t g = 0; g < groups; ++g) {
      acc[g] = fma_step(acc[g], avx_gather(w[g], t.bias_index), bias_input);
    }
  }
#pragma GCC unroll 4
  for (std::size_t g = 0; g < groups; ++g) _mm_storeu_ps(sums + 4 * g, acc[g]);
}

// A run of alike neurons, as avx_run does it.
template <std::size_t groups>
__attribute__((target("avx2,fma"))) void fma_run(const neuron* n, std::size_t length,
                                                 const walk::terms& t, const double* x,
                                                 float* sums) {
  std::size_t j = 0;
  for (; j + 4 * groups <= length; j += 4 * groups) fma_block_sums<groups>(n + j, t, x, sums + j);
  if constexpr (groups > 1) {
    fma_run<groups / 2>(n + j, length - j, t, x, sums + j);
  } else {
    _mm256_zeroupper();  // as in avx_run
    portable_run(n + j, length - j, t, x, sums + j);
  }
}

__attribute__((target("avx2,fma"))) void fma_sums(const neuron* n, std::size_t count,
                                                  const double* x, std::size_t available,
                                                  float* sums) {
  for_each_alike_run(
      n, count, available,
      [&](const neuron* first, std::size_t length, const walk::terms& t, std::size_t j) {
        fma_run<widest_avx_groups>(first, length, t, x, sums + j);
      });
  _mm256_zeroupper();
}

#endif  // NET_HAVE_AVX_KERNEL

}  // namespace

bool available(kernel k) {
  switch (k) {
    case kernel::portable:
      return true;
    case kernel::avx:
#ifdef NET_HAVE_AVX_KERNEL
      // Asks the processor (and whether the system saves AVX registers) every time: a cheap
      // read of what the runtime found at start-up, with no state of this component's own.
      return __builtin_cpu_supports("avx");
#else
      return false;
#endif
    case kernel::fma:
#ifdef NET_HAVE_AVX_KERNEL
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
      return false;
#endif
  }
  return false;
}

kernel fastest_available() {
  if (available(kernel::fma)) return kernel::fma;
  if (available(kernel::avx)) return kernel::avx;
  return kernel::portable;
}

void compute_with(kernel k, const layer& l, std::size_t count, const double* x,
                  std::size_t available_inputs, float* sums) {
#ifdef NET_HAVE_AVX_KERNEL
  if (k == kernel::avx) return avx_sums(l.neurons.data(), count, x, available_inputs, sums);
  if (k == kernel::fma) return fma_sums(l.neurons.data(), count, x, available_inputs, sums);
#endif
  (void)k;
  portable_sums(l.neurons.data(), count, x, available_inputs, sums);
}

void compute(const layer& l, std::size_t count, const double* x, std::size_t available_inputs,
             float* sums) {
  if (count < 4) {
    // Too few neurons for blocks: one chain each, which the processor overlaps by itself.
    for (std::size_t j = 0; j < count; ++j) {
      sums[j] = chain_sum(l.neurons[j], walk::terms_of(l.neurons[j], available_inputs), x);
    }
    return;
  }
  compute_with(fastest_available(), l, count, x, available_inputs, sums);
}

}  // namespace hashnet::layer_sums
