// Builds a network at the limit of the flat weight list, given by its argument: `at_limit`, two
// topologies of exactly 2^31 weights, one more than a 32-bit count holds, which must be refused
// before any memory is asked for; `below_limit`, one of 2^31 - 1, which must be built, so that
// it asks for its weights. This program's operator new refuses every request above 256 MiB and
// first writes its size to standard error, so that no run needs that memory and the answer
// shows which way the topology went.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hashnet/network.h"

namespace {

constexpr std::size_t largest_granted = std::size_t{256} << 20;

void* allocate(std::size_t size) {
  if (size > largest_granted) {
    std::fprintf(stderr, "asked for %llu bytes\n", static_cast<unsigned long long>(size));
    throw std::bad_alloc();
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

struct topology {
  std::int32_t inputs, outputs, hidden, width;
};

int build(const topology& t) {
  const hashnet::network n(t.inputs, t.outputs, t.hidden, t.width);
  // Not reached: a topology this large runs out of memory on the way, or is refused.
  std::printf("built %d weights\n", static_cast<int>(n.count_weights()));
  return 0;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

int main(int argc, char** argv) {
  // 2 neurons of 2^30 - 1 inputs and the bias: 2^31 weights in the output layer alone; and 2^31
  // over three layers, 2^31 - 2 weights in the hidden neuron, 2 in the output neuron.
  const topology at_limit[] = {{1073741823, 2, 0, 0}, {2147483645, 1, 1, 1}};
  // 2^31 - 3 weights in the hidden neuron and 2 in the output neuron: the largest count.
  const topology below_limit = {2147483644, 1, 1, 1};
  if (argc == 3 && std::strcmp(argv[1], "at_limit") == 0) {
    const int which = std::atoi(argv[2]);
    if (which < 0 || which > 1) return 2;
    return build(at_limit[which]);
  }
  if (argc == 2 && std::strcmp(argv[1], "below_limit") == 0) return build(below_limit);
  std::fprintf(stderr, "usage: weight_limit_probe at_limit 0|1 | below_limit\n");
  return 2;
}
