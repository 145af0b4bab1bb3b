#include "net/layer_sums.h"

#include "net/walk.h"

namespace net::layer_sums {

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

// Sums neurons j ... count - 1 in blocks of `block`, then hands what is left, or a block whose
// neurons differ in their terms, to the next narrower block.
template <std::size_t block>
void sums_from(const neuron* n, std::size_t j, std::size_t count, const double* x,
               std::size_t available, float* sums) {
  while (j + block <= count) {
    const walk::terms t = walk::terms_of(n[j], available);
    bool alike = true;
    for (std::size_t b = 1; b < block && alike; ++b) {
      alike = walk::terms_of(n[j + b], available) == t;
    }
    if (!alike) break;
    block_sums<block>(n + j, t, x, sums + j);
    j += block;
  }
  if constexpr (block > 1) {
    sums_from<block / 2>(n, j, count, x, available, sums);
  } else {
    // A lone neuron whose terms differ from its neighbours' goes on its own.
    for (; j < count; ++j) block_sums<1>(n + j, walk::terms_of(n[j], available), x, sums + j);
  }
}

}  // namespace

void compute(const layer& l, std::size_t count, const double* x, std::size_t available,
             float* sums) {
  sums_from<widest_block>(l.neurons.data(), 0, count, x, available, sums);
}

}  // namespace net::layer_sums
