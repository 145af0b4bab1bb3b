// Writes the golden table (tests/golden/table.txt) to standard output: networks of many shapes
// with imported weights, input lists, and the output bits of the plain reference evaluation.
// Run on x86-64 Linux; golden_test compares every platform's results with what it wrote.
//
// The table's lines (all values as the 8 hex digits of a float's bits):
//   net INPUTS OUTPUTS HIDDEN_LAYERS NEURONS_PER_HIDDEN_LAYER   a network, built with these counts
//   weights W...                                                 its whole weight list, imported
//   case X... : Y...                                             inputs and the expected outputs
// Lines starting with '#' are comments. A case line applies to the network above it.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "hashnet/network.h"
#include "net/reference.h"

namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

float from_bits(std::uint32_t b) {
  float value;
  std::memcpy(&value, &b, sizeof value);
  return value;
}

std::uint32_t bits(float value) {
  std::uint32_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

void print_list(const std::vector<float>& values) {
  for (float v : values) std::printf(" %08" PRIx32, bits(v));
}

// Values of the table's own making (xorshift), independent of rand: weights and inputs.
class values {
 public:
  explicit values(std::uint64_t seed) : state_(seed) {}

  // A float with 24 random significand bits, in -scale ... scale.
  float uniform(float scale) {
    const auto top = static_cast<std::int32_t>(next() >> 40) - (1 << 23);  // -2^23 ... 2^23 - 1
    return static_cast<float>(top) * 0x1p-23f * scale;
  }

  // Mostly ordinary weights, with now and then a large, a tiny, a subnormal one or a zero.
  float weight() {
    switch (next() % 64) {
      case 0:
        return uniform(1e6f);
      case 1:
        return uniform(1e-20f);
      case 2:
        return uniform(0x1p-127f);  // subnormal
      case 3:
        return (next() & 1) != 0 ? 0.0f : -0.0f;
      default:
        return uniform(2.0f);
    }
  }

 private:
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::uint64_t state_;
};

// Input lists for a network of `count` inputs: ordinary values of two sizes, then large and tiny
// magnitudes, then subnormals, zeros of both signs, infinities and NaNs in turn.
std::vector<std::vector<float>> input_lists(std::int32_t count, values& v) {
  // NaN of both signs, one of them signalling with a payload: every result they give is one NaN.
  const float specials[] = {inf,       -inf,  nan,     1e-40f,   -1.4e-45f, 0.0f,
                            -0.0f,     3e38f, -3e38f,  1e-30f,   1e30f,     -7.5f,
                            0x1p-126f, 1.0f,  -1e-38f, 65504.0f, -nan,      from_bits(0xff800123u)};
  const std::size_t n = static_cast<std::size_t>(count);
  std::vector<std::vector<float>> lists(4, std::vector<float>(n));
  for (std::size_t k = 0; k < n; ++k) {
    lists[0][k] = v.uniform(1.0f);
    lists[1][k] = v.uniform(4.0f);
    lists[2][k] = (k % 2 == 0) ? v.uniform(1e25f) : v.uniform(1e-25f);
    lists[3][k] = specials[k % (sizeof specials / sizeof specials[0])];
  }
  if (n == 0) lists.resize(1);  // a network without inputs has one input list, the empty one
  return lists;
}

struct shape {
  std::int32_t inputs, outputs, hidden, width;
};

}  // namespace

int main() {
  // Widths on both sides of every block of neurons the fast sums use (4, 8 and 16 at a time) and
  // of the evaluation's 64 values on the stack; two hidden layers where the network stays small.
  const shape shapes[] = {
      {2, 2, 2, 3},  {0, 1, 1, 2},  {0, 3, 0, 0},  {3, 2, 0, 9},  {5, 17, 0, 0}, {2, 2, -1, 3},
      {2, 2, -5, 0}, {2, 2, 1, -3}, {2, 2, 2, 0},  {3, 2, 2, 1},  {3, 2, 2, 4},  {3, 2, 2, 5},
      {3, 2, 2, 7},  {3, 2, 2, 8},  {3, 2, 2, 9},  {3, 2, 2, 15}, {3, 2, 2, 16}, {3, 2, 2, 17},
      {3, 2, 1, 31}, {3, 2, 1, 32}, {3, 2, 1, 33}, {3, 2, 1, 63}, {3, 2, 1, 64}, {3, 2, 1, 65},
      {4, 4, 0, 0},  {4, 8, 0, 0},  {4, 16, 0, 0}, {20, 3, 1, 8}, {2, 9, 1, 5},  {70, 1, 0, 0},
  };
  values v(0x9e3779b97f4a7c15u);
  std::printf(
      "# Golden results of the reference evaluation, written by make_golden.cpp on x86-64.\n");
  for (const shape& s : shapes) {
    hashnet::network n(s.inputs, s.outputs, s.hidden, s.width);
    std::vector<float> weights(static_cast<std::size_t>(n.count_weights()));
    for (float& w : weights) w = v.weight();
    n.import_weights(weights);
    std::printf("net %d %d %d %d\nweights", s.inputs, s.outputs, s.hidden, s.width);
    print_list(weights);
    std::printf("\n");
    for (const auto& inputs : input_lists(s.inputs, v)) {
      std::printf("case");
      print_list(inputs);
      std::printf(" :");
      print_list(hashnet::reference_feed_forward(n, inputs));
      std::printf("\n");
    }
  }
  return 0;
}
