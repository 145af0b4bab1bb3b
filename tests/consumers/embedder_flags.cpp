// A program of an embedder that compiles everything, the component's sources included, with
// floating-point flags of its own (-ffast-math, -Ofast, contraction, ...). It prints the output
// bits of many evaluations, one line per evaluation; embedder-flags.sh compares them with the
// same program built without those flags, which must print the same bytes.
//
// Every weight and input is made from integer bits, never by float arithmetic of this program,
// which its flags may change; the program only copies floats and prints their bits.
//
// Usage: embedder_flags TABLE   TABLE is tests/golden/table.txt: its networks, weights and input
//                               lists, then cases of the program's own (NaN and infinite inputs
//                               and weights, sums across the activation's whole range, every
//                               width of output layer up to 40)
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hashnet/network.h"

namespace {

float from_bits(std::uint32_t b) {
  float v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

void print_evaluation(const hashnet::network& n, const std::vector<float>& inputs) {
  const std::vector<float> outputs = n.feed_forward(inputs);
  std::printf("%u:", static_cast<unsigned>(outputs.size()));
  for (float v : outputs) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    std::printf(" %08" PRIx32, b);
  }
  std::printf("\n");
}

// The golden table's networks and input lists (its expected outputs are not read here).
bool evaluate_table(const char* path) {
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return false;
  }
  hashnet::network n(0, 0, -1, 0);
  int cases = 0;
  char word[16];
  while (std::fscanf(file, "%15s", word) == 1) {
    const std::string kind = word;
    if (kind == "net") {
      std::int32_t counts[4];
      if (std::fscanf(file, "%" SCNd32 " %" SCNd32 " %" SCNd32 " %" SCNd32, &counts[0], &counts[1],
                      &counts[2], &counts[3]) != 4)
        break;
      n = hashnet::network(counts[0], counts[1], counts[2], counts[3]);
    } else if (kind == "weights" || kind == "case") {
      // Hex words up to the line end, or for a case up to the colon.
      std::vector<float> values;
      for (;;) {
        int c = std::fgetc(file);
        while (c == ' ') c = std::fgetc(file);
        if (c == '\n' || c == EOF || c == ':') break;
        std::ungetc(c, file);
        std::uint32_t b;
        if (std::fscanf(file, "%" SCNx32, &b) != 1) break;
        values.push_back(from_bits(b));
      }
      if (kind == "weights") {
        n.import_weights(values);
      } else {
        print_evaluation(n, values);
        ++cases;
      }
    }
    // Everything else up to the line end is skipped: comments and a case's expected outputs.
    if (kind != "weights") {
      int c;
      while ((c = std::fgetc(file)) != '\n' && c != EOF) {
      }
    }
  }
  std::fclose(file);
  if (cases == 0) std::fprintf(stderr, "no cases in %s\n", path);
  return cases > 0;
}

// Bits of the program's own making (xorshift).
class bit_source {
 public:
  std::uint32_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<std::uint32_t>(state_ >> 32);
  }
  // A float of either sign with a random significand and a binary exponent in -4 ... 1.
  float ordinary() {
    const std::uint32_t r = next();
    return from_bits((r & 0x807fffffu) | ((123u + (r >> 23 & 7u) % 6u) << 23));
  }

 private:
  std::uint64_t state_ = 0x2545f4914f6cdd1du;
};

const std::uint32_t special_bits[] = {
    0x7fc00000u,  // NaN
    0xffc00000u,  // NaN of the other sign
    0x7f800001u,  // signalling NaN
    0x7f800000u,  // +infinity
    0xff800000u,  // -infinity
    0x7f7fffffu,  // the largest float
    0xff7fffffu,  // its negation
    0x00000001u,  // the smallest subnormal
    0x80400000u,  // a negative subnormal
    0x00800000u,  // the smallest normal
    0x00000000u,  // +0
    0x80000000u,  // -0
};

// One input, one output: the activation of sum x * weight + bias term over every binade of x,
// both signs, and the special values, with weights that move the sum across the activation's
// branches (exp's overflow and underflow, the table's range, the literal formula's).
void activation_sweep() {
  hashnet::network n(1, 1, 0, 0);
  const std::uint32_t weight_bits[][2] = {
      {0x3f800000u, 0x00000000u},  // 1, 0: the output is logistic(x)
      {0xbf800000u, 0x3f000000u},  // -1, 0.5
      {0x3a83126fu, 0x00000000u},  // 0.001
      {0x447a0000u, 0xc2c80000u},  // 1000, -100
  };
  std::vector<float> inputs;
  for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (std::uint32_t fraction : {0x000000u, 0x2aaaabu, 0x7fffffu}) {
      inputs.push_back(from_bits(exponent << 23 | fraction));
      inputs.push_back(from_bits(0x80000000u | exponent << 23 | fraction));
    }
  }
  for (std::uint32_t b : special_bits) inputs.push_back(from_bits(b));
  for (const auto& w : weight_bits) {
    n.import_weights({from_bits(w[0]), from_bits(w[1])});
    for (float x : inputs) print_evaluation(n, {x});
  }
}

// Networks whose weights are ordinary but for one special value at a time, at the first, a
// middle and the last position, with ordinary and special inputs.
void special_weights() {
  const std::int32_t shapes[][4] = {{3, 2, 2, 9}, {5, 17, 0, 0}, {4, 16, 1, 33}, {2, 9, 1, 5}};
  bit_source source;
  for (const auto& s : shapes) {
    hashnet::network n(s[0], s[1], s[2], s[3]);
    std::vector<float> weights(static_cast<std::size_t>(n.count_weights()));
    for (float& w : weights) w = source.ordinary();
    std::vector<float> ordinary_inputs(static_cast<std::size_t>(s[0]));
    for (float& x : ordinary_inputs) x = source.ordinary();
    std::vector<float> special_inputs = ordinary_inputs;
    for (std::size_t k = 0; k < special_inputs.size(); ++k)
      special_inputs[k] = from_bits(special_bits[k * 5 % (sizeof special_bits / 4)]);
    for (std::size_t position : {std::size_t{0}, weights.size() / 2, weights.size() - 1}) {
      for (std::uint32_t b : special_bits) {
        std::vector<float> changed = weights;
        changed[position] = from_bits(b);
        n.import_weights(changed);
        print_evaluation(n, ordinary_inputs);
        print_evaluation(n, special_inputs);
      }
    }
  }
}

// Every output width from 1 to 40, with and without a hidden layer, so that each vector kernel
// and activation and each of their remainders runs; inputs of growing size push the sums through
// every branch of the activation.
void output_widths() {
  bit_source source;
  for (std::int32_t width = 1; width <= 40; ++width) {
    for (std::int32_t hidden : {0, 1}) {
      hashnet::network n(7, width, hidden, 13);
      std::vector<float> weights(static_cast<std::size_t>(n.count_weights()));
      for (float& w : weights) w = source.ordinary();
      n.import_weights(weights);
      for (std::uint32_t scale = 0; scale < 8; ++scale) {
        std::vector<float> inputs(7);
        // Exponents -4 ... 1 moved up by 0, 3, 6 ... 21 binades.
        for (float& x : inputs) {
          std::uint32_t b;
          const float v = source.ordinary();
          std::memcpy(&b, &v, sizeof b);
          x = from_bits(b + (scale * 3u << 23));
        }
        print_evaluation(n, inputs);
      }
    }
  }
}

// Where the program was linked with -ffast-math, its start-up code set flush-to-zero and
// denormals-are-zero, which change subnormal results as documented; they are cleared here so
// that the comparison sees the compiled code alone.
void clear_flush_to_zero() {
#if defined(__i386__) || defined(__x86_64__)
  std::uint32_t csr;
  __asm__ volatile("stmxcsr %0" : "=m"(csr));
  csr &= ~0x8040u;  // FTZ, DAZ
  __asm__ volatile("ldmxcsr %0" : : "m"(csr));
#elif defined(__aarch64__)
  std::uint64_t fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr &= ~(std::uint64_t{1} << 24);  // FZ
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: embedder_flags TABLE\n", stderr);
    return 2;
  }
  clear_flush_to_zero();
  if (!evaluate_table(argv[1])) return 1;
  activation_sweep();
  special_weights();
  output_widths();
  return std::fflush(stdout) == 0 ? 0 : 1;
}
