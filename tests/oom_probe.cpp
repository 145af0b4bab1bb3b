// Asks for more memory than the process can have, in the way its argument names. It should never
// get it: the process ends with "out of memory" and status 1 before anything is printed.
#include <climits>
#include <cstdio>
#include <string>

#include "net/network.h"
#include "net/neuron.h"
#include "net/out_of_memory.h"

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  std::size_t size = 0;
  if (what == "weights") {
    size = hashnet::neuron(400'000'000).weights.size();  // 1.6 GB of weights
  } else if (what == "input_count") {
    // INT32_MAX inputs and the bias: a weight count no 32-bit count can hold.
    size = hashnet::neuron(INT32_MAX).weights.size();
  } else if (what == "neurons") {
    size = hashnet::layer(INT32_MAX, -1).neurons.size();  // more neurons than a sequence can hold
  } else if (what == "layers") {
    size = hashnet::network(1, 1, INT32_MAX - 1, 0).layers.size();  // more layers than memory
  } else if (what == "string") {
    // The program's own allocations take the same way out as main does.
    size = hashnet::exit_on_exhaustion([] { return std::string(1'000'000'000, '#').size(); });
  } else {
    std::fputs("usage: oom_probe weights|input_count|neurons|layers|string\n", stderr);
    return 2;
  }
  std::printf("allocated %zu\n", size);
  return 0;
}
