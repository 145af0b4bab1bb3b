// Evaluates fixed one-layer networks in the floating-point environment the program starts with,
// to show what flush-to-zero and denormals-are-zero do to the component's results. Built twice:
// plainly, and linked with -ffast-math, whose start-up code (crtfastmath.o) sets both modes.
//
// Usage: fp_environment evaluate   the MXCSR modes, then the output bits of every case
//        fp_environment flushed    the same cases with every subnormal weight, input and output
//                                  replaced by zero of its sign: what the two modes must give
#include <xmmintrin.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hashnet/network.h"

namespace {

std::uint32_t bits(float v) {
  std::uint32_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

float from_bits(std::uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Zero of the same sign for a subnormal, read from the bits so that the program's own mode
// cannot touch it: exponent field 0 and a fraction that is not.
float flush(float v) {
  const std::uint32_t b = bits(v);
  return (b & 0x7f800000u) == 0 && (b & 0x007fffffu) != 0 ? from_bits(b & 0x80000000u) : v;
}

std::vector<float> flushed(std::vector<float> values) {
  for (float& v : values) v = flush(v);
  return values;
}

const float two_m140 = from_bits(0x00000800u);  // 2^-140, subnormal
const float two_120 = from_bits(0x7b800000u);   // 2^120
const float two_126 = from_bits(0x7e800000u);   // 2^126

// Each neuron reads two inputs: weight 0, weight 1, bias weight (its term is weight times -1).
// No partial sum is subnormal, so the modes act only where a case names them.
const std::vector<float> weights = {
    1.0f,    0.0f,     0.0f,   // sum x0: logistic(-90) = 8.2e-40 and logistic(-95) are subnormal
    -1.0f,   0.0f,     0.0f,   // sum -x0
    two_126, 0.0f,     0.0f,   // a subnormal x0 gives 2^-14, a visible step from 0.5
    0.0f,    two_m140, 0.0f};  // a subnormal weight: x1 = 2^120 gives 2^-20
const std::vector<std::vector<float>> cases = {
    {90.0f, two_120},  {-90.0f, -two_120}, {-95.0f, 1.0f}, {two_m140, two_120},
    {-two_m140, 1.0f}, {-80.0f, 0.5f},  // e^-80 = 1.8e-35: a normal output, unchanged
};

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "evaluate" && mode != "flushed") {
    std::fputs("usage: fp_environment evaluate | fp_environment flushed\n", stderr);
    return 2;
  }
  const bool model = mode == "flushed";
  if (!model) {
    const unsigned csr = _mm_getcsr();
    std::printf("flush-to-zero %u denormals-are-zero %u\n", (csr >> 15) & 1u, (csr >> 6) & 1u);
  }
  hashnet::network n(2, 4, 0, 1);
  n.import_weights(model ? flushed(weights) : weights);
  for (const auto& inputs : cases) {
    const std::vector<float> out = n.feed_forward(model ? flushed(inputs) : inputs);
    for (float v : model ? flushed(out) : out)
      std::printf("%08x\n", static_cast<unsigned>(bits(v)));
  }
  return 0;
}
