// Builds a network at the limit of the flat weight list, given by its argument: `at_limit`, two
// topologies of exactly 2^31 weights, one more than a 32-bit count holds, which must be refused
// before any memory is asked for; `below_limit`, one of 2^31 - 1, which must be built, so that
// it asks for its weights. This program's operator new refuses every request above 256 MiB and
// first writes its size to standard error, so that no run needs that memory and the answer
// shows which way the topology went.
//
// `past_count` (64-bit Linux only) counts the weights of a network whose sequences the caller
// lengthened past what construction allows: two neurons of 2^30 + 1 weights each, 2^31 + 2 in
// all, one more than a 32-bit count can say and more. count_weights must say INT32_MAX. The 8 GiB
// of weights take little memory: in this case a request above 1 GiB gets address space whose
// every 2 MiB are the same 2 MiB of one shared file, so that drawing zeros into all of them
// touches those 2 MiB alone.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hashnet/network.h"

#if defined(__linux__) && UINTPTR_MAX > 0xffffffffu
#include <sys/mman.h>
#include <unistd.h>
#define PROBE_HAVE_ALIASES 1
#endif

namespace {

constexpr std::size_t largest_granted = std::size_t{256} << 20;

#ifdef PROBE_HAVE_ALIASES
// Requests above this get aliased address space, once aliases are on.
constexpr std::size_t least_aliased = std::size_t{1} << 30;
constexpr std::size_t alias_chunk = std::size_t{2} << 20;
bool aliases_on = false;
int alias_file = -1;

struct aliased_region {
  void* start;
  std::size_t length;
};
aliased_region regions[4];

// `size` bytes, rounded up to whole chunks, each chunk a shared mapping of the same file; or
// nullptr.
void* aliased(std::size_t size) {
  if (alias_file < 0) {
    alias_file = memfd_create("weights", 0);
    if (alias_file < 0 || ftruncate(alias_file, alias_chunk) != 0) return nullptr;
  }
  aliased_region* free_slot = nullptr;
  for (aliased_region& r : regions) {
    if (r.start == nullptr) free_slot = &r;
  }
  if (free_slot == nullptr) return nullptr;
  const std::size_t length = (size + alias_chunk - 1) / alias_chunk * alias_chunk;
  void* start =
      mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (start == MAP_FAILED) return nullptr;
  for (std::size_t offset = 0; offset < length; offset += alias_chunk) {
    void* chunk = static_cast<char*>(start) + offset;
    if (mmap(chunk, alias_chunk, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED | MAP_POPULATE,
             alias_file, 0) == MAP_FAILED) {
      munmap(start, length);
      return nullptr;
    }
  }
  *free_slot = {start, length};
  return start;
}

// Whether `block` was aliased; unmapped then.
bool release_aliased(void* block) {
  for (aliased_region& r : regions) {
    if (r.start != nullptr && r.start == block) {
      munmap(r.start, r.length);
      r = {nullptr, 0};
      return true;
    }
  }
  return false;
}
#endif

void* allocate(std::size_t size) {
#ifdef PROBE_HAVE_ALIASES
  if (aliases_on && size >= least_aliased) {
    if (void* block = aliased(size)) return block;
    std::fprintf(stderr, "no aliased region of %llu bytes\n",
                 static_cast<unsigned long long>(size));
    std::exit(3);
  }
#endif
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

void release(void* block) noexcept {
#ifdef PROBE_HAVE_ALIASES
  if (release_aliased(block)) return;
#endif
  std::free(block);
}

#ifdef PROBE_HAVE_ALIASES
// One output layer of two neurons, lengthened by hand to 2^30 + 1 weights each.
int count_past_the_limit() {
  aliases_on = true;
  constexpr std::int32_t per_neuron = (std::int32_t{1} << 30) + 1;
  hashnet::network n(1, 1, 0, 0);
  hashnet::layer& output = n.layers.back();
  output.neurons.resize(2, output.neurons.front());
  output.neuron_count = 2;
  for (hashnet::neuron& u : output.neurons) {
    u.input_count = per_neuron;
    u.weights.resize(static_cast<std::size_t>(per_neuron));
  }
  std::printf("counted %d weights\n", static_cast<int>(n.count_weights()));
  return 0;
}
#endif

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }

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
#ifdef PROBE_HAVE_ALIASES
  if (argc == 2 && std::strcmp(argv[1], "past_count") == 0) return count_past_the_limit();
#endif
  std::fprintf(stderr, "usage: weight_limit_probe at_limit 0|1 | below_limit | past_count\n");
  return 2;
}
