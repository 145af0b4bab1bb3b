// Evolves the weights of a small network until it computes XOR: a (1 + 8) evolution strategy
// that reads the parent's weights as one flat list, writes mutated copies into a child network,
// and keeps the best child whenever it beats the parent. Prints each improvement and the final
// truth table; exits with status 0 once all four outputs are on the right side of 0.5.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "hashnet/network.h"

namespace {

struct example {
  std::vector<float> inputs;
  float target;
};

const example kXor[] = {{{0, 0}, 0}, {{0, 1}, 1}, {{1, 0}, 1}, {{1, 1}, 0}};

// The network's one output for `inputs`. An input list of another length than the network's
// gets an empty list back, so the size is tested before the result is indexed; NaN then stands
// for the missing output and fails every comparison below.
float output_of(const hashnet::network& n, const std::vector<float>& inputs) {
  const std::vector<float> outputs = n.feed_forward(inputs);
  return outputs.empty() ? std::numeric_limits<float>::quiet_NaN() : outputs[0];
}

// Sum of squared errors over the four cases.
double error_of(const hashnet::network& n) {
  double error = 0;
  for (const example& e : kXor) {
    const double d = output_of(n, e.inputs) - e.target;
    error += d * d;
  }
  return error;
}

bool solves_xor(const hashnet::network& n) {
  for (const example& e : kXor) {
    const float output = output_of(n, e.inputs);
    if (std::isnan(output) || (output > 0.5f) != (e.target > 0.5f)) return false;
  }
  return true;
}

// A step of up to +-1 on every weight, drawn from the same generator as the initial weights.
std::vector<float> mutated(std::vector<float> weights) {
  for (float& w : weights) w += static_cast<float>(std::rand() % 2001 - 1000) / 1000.0f;
  return weights;
}

}  // namespace

int main() {
  std::srand(2024);                     // the component never seeds the generator itself
  hashnet::network parent(2, 1, 1, 3);  // 2 inputs, 1 output, 1 hidden layer of 3 neurons
  double parent_error = error_of(parent);
  std::printf("generation 0: error %.6f\n", parent_error);

  hashnet::network child = parent;
  for (int generation = 1; generation <= 2000 && !(solves_xor(parent) && parent_error < 0.05);
       ++generation) {
    const std::vector<float> genome = parent.export_weights();
    std::vector<float> best;
    double best_error = parent_error;
    for (int i = 0; i < 8; ++i) {
      std::vector<float> candidate = mutated(genome);
      child.import_weights(candidate);
      const double e = error_of(child);
      if (e < best_error) {
        best_error = e;
        best = std::move(candidate);
      }
    }
    if (!best.empty()) {
      parent.import_weights(best);
      parent_error = best_error;
      std::printf("generation %d: error %.6f\n", generation, parent_error);
    }
  }

  std::printf("\n a b | xor | network\n");
  for (const example& e : kXor) {
    std::printf(" %.0f %.0f |  %.0f  | %.4f\n", e.inputs[0], e.inputs[1], e.target,
                output_of(parent, e.inputs));
  }
  const bool solved = solves_xor(parent);
  std::printf("%s\n", solved ? "solved" : "not solved");
  return solved ? 0 : 1;
}
