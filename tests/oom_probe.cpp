// Asks for more memory than the process can have, in the way its argument names. It should never
// get it: the process ends with "out of memory" and status 1 before anything is printed.
//
// The copy and assignment cases first build a source that fits, three fifths of the address
// space left to the process, and write "built" and a line end to standard output; copying it
// then needs as much again, which is not there. The allocator fails for real: the limit is the
// process's address space (on Linux an RLIMIT_AS set by the caller; on Windows the 2 GiB of a
// 32-bit process, of which the probe leaves one region free), not an allocator that pretends.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hashnet/network.h"
#include "hashnet/neuron.h"
#include "net/out_of_memory.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
// The largest region of address space one reservation can take now, reserved, or nullptr and 0
// when none of `least` bytes is left.
void* reserve_largest(std::size_t least, std::size_t& size) {
  std::size_t low = least;  // a size known to fit, once one has
  std::size_t high = std::size_t{1} << 31;
  void* found = nullptr;
  size = 0;
  while (low <= high) {
    const std::size_t middle = (low + (high - low) / 2) & ~std::size_t{0xffff};
    void* region = VirtualAlloc(nullptr, middle, MEM_RESERVE, PAGE_NOACCESS);
    if (region == nullptr) {
      high = middle - 0x10000;
      continue;
    }
    if (found != nullptr) VirtualFree(found, 0, MEM_RELEASE);
    found = region;
    size = middle;
    low = middle + 0x10000;
  }
  return found;
}

// Reserves the address space of this 32-bit process, the largest region first, until no
// region of 1 MiB is left, then frees the largest again and gives back its size: the process
// can then take that one region and slivers of less than 1 MiB. wine keeps parts of the 2 GiB
// for itself and hands them out on request, so the free regions that VirtualQuery lists are
// not all there is: only reserving by size finds every region.
unsigned long long leave_one_free_region() {
  constexpr std::size_t least = std::size_t{1} << 20;
  std::size_t largest_size = 0;
  void* largest = reserve_largest(least, largest_size);
  if (largest == nullptr) return 0;
  std::size_t size = 0;
  while (reserve_largest(least, size) != nullptr) {
  }
  VirtualFree(largest, 0, MEM_RELEASE);
  return largest_size;
}
#endif

// Bytes of address space the process may still take, or 0 where no limit is known.
unsigned long long address_space_left() {
#ifdef _WIN32
  return leave_one_free_region();
#else
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  // The first figure of statm is the whole address space in use, in pages.
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long long pages = 0;
  const bool read = std::fscanf(statm, "%llu", &pages) == 1;
  std::fclose(statm);
  const unsigned long long used = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
  if (!read || used >= limit.rlim_cur) return 0;
  return limit.rlim_cur - used;
#endif
}

// How many objects of `size` bytes make three fifths of what is left, or 0 when that is unknown.
std::int32_t source_count(std::size_t size) {
  const unsigned long long count = address_space_left() / 5 * 3 / size;
  return count > INT32_MAX ? INT32_MAX - 1 : static_cast<std::int32_t>(count);
}

void say_built() {
  std::fputs("built\n", stdout);
  std::fflush(stdout);
}

}  // namespace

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
  } else if (what == "copy_network" || what == "assign_network" || what == "copy_layers" ||
             what == "assign_layers") {
    // The network cases: neurons of 1024 weights (4 KiB each) in one hidden layer, many
    // allocations of a size the heap serves from its own blocks; the copy fails in a neuron's
    // weights. The layer cases: layers without neurons, so that the copy fails in the network's
    // own sequence of layers.
    const bool of_layers = what == "copy_layers" || what == "assign_layers";
    const std::int32_t count =
        of_layers ? source_count(sizeof(hashnet::layer)) : source_count(1024 * sizeof(float));
    if (count == 0) return 3;
    const hashnet::network source =
        of_layers ? hashnet::network(1, 1, count, 0) : hashnet::network(1023, 1, 1, count);
    say_built();
    if (what == "copy_network" || what == "copy_layers") {
      const hashnet::network copy(source);
      size = copy.layers.size();
    } else {
      hashnet::network target;
      target = source;
      size = target.layers.size();
    }
  } else if (what == "assign_neuron") {
    // One neuron of that many weights, assigned onto a small one.
    const std::int32_t weights = source_count(sizeof(float));
    if (weights == 0) return 3;
    const hashnet::neuron source(weights - 1);
    say_built();
    hashnet::neuron target(2);
    target = source;
    size = target.weights.size();
  } else {
    std::fputs(
        "usage: oom_probe weights|input_count|neurons|layers|string|copy_network|assign_network|"
        "copy_layers|assign_layers|assign_neuron\n",
        stderr);
    return 2;
  }
  std::printf("allocated %zu\n", size);
  return 0;
}
