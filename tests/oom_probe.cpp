// Asks for more memory than the process can have, in the way its argument names. It should never
// get it: the process ends with "out of memory" and status 1 before it prints what it got.
//
// Before that it writes a line to standard output and one to a file of its own ("stream", in the
// working directory), each held in a full buffer the probe gave the stream: nothing but the flush
// of every stream that comes before the out-of-memory line can deliver them, so a missing flush
// (or one of standard output alone) loses them on every run.
//
// The copy and assignment cases first build a source that fits, eleven twentieths of the address
// space left to the process, and then write "built" and a line end to standard output, into the
// same buffer; copying the source then needs as much again, which is not there. A little over
// half, so that an allocator that rounds the source's block up to its next size class (by up to
// a quarter, as jemalloc's large classes do) and maps its own metadata still builds it. The
// allocator fails for real: the limit is the process's address space (on Linux an RLIMIT_AS set by
// the caller; on Windows the 2 GiB of a 32-bit process, of which the probe leaves one region free),
// not an allocator that pretends.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// How many objects of `size` bytes make eleven twentieths of what is left, or 0 when that is
// unknown.
std::int32_t source_count(std::size_t size) {
  const unsigned long long count = address_space_left() / 20 * 11 / size;
  return count > INT32_MAX ? INT32_MAX - 1 : static_cast<std::int32_t>(count);
}

// Left in standard output's buffer: the process ends before it could be written otherwise.
void say_built() { std::fputs("built\n", stdout); }

// The cases, each giving back the size it got (which it should never get). Those that copy or
// assign build their source first; 0 from source_count ends them with status 3.
std::size_t weights() { return hashnet::neuron(400'000'000).weights.size(); }  // 1.6 GB

// INT32_MAX inputs and the bias: a weight count no 32-bit count can hold.
std::size_t input_count() { return hashnet::neuron(INT32_MAX).weights.size(); }

// More neurons than a sequence can hold.
std::size_t neurons() { return hashnet::layer(INT32_MAX, -1).neurons.size(); }

// More layers than memory.
std::size_t layers() { return hashnet::network(1, 1, INT32_MAX - 1, 0).layers.size(); }

// The case `weights` with standard error given a full buffer of the probe's own first, as a
// program may: the out-of-memory line stays in that buffer unless it is flushed after it is
// written, since the process then ends without a flush of its own.
char stderr_buffer[4096];
std::size_t buffered_stderr() {
  std::setvbuf(stderr, stderr_buffer, _IOFBF, sizeof stderr_buffer);
  return weights();
}

// The program's own allocations take the same way out as main does.
std::size_t string() {
  return hashnet::exit_on_exhaustion([] { return std::string(1'000'000'000, '#').size(); });
}

// Neurons of 1024 weights (4 KiB each) in one hidden layer, many allocations of a size the heap
// serves from its own blocks: the copy fails in a neuron's weights.
hashnet::network network_of_neurons() {
  const std::int32_t count = source_count(1024 * sizeof(float));
  if (count == 0) std::exit(3);
  hashnet::network source(1023, 1, 1, count);
  say_built();
  return source;
}

// Layers without neurons, so that the copy fails in the network's own sequence of layers.
hashnet::network network_of_layers() {
  const std::int32_t count = source_count(sizeof(hashnet::layer));
  if (count == 0) std::exit(3);
  hashnet::network source(1, 1, count, 0);
  say_built();
  return source;
}

// One layer of neurons built for -1 inputs, which have no weights, so that the copy fails in the
// layer's own sequence of neurons.
hashnet::layer layer_of_neurons() {
  const std::int32_t count = source_count(sizeof(hashnet::neuron));
  if (count == 0) std::exit(3);
  hashnet::layer source(count, -1);
  say_built();
  return source;
}

// One neuron of that many weights.
hashnet::neuron neuron_of_weights() {
  const std::int32_t count = source_count(sizeof(float));
  if (count == 0) std::exit(3);
  hashnet::neuron source(count - 1);
  say_built();
  return source;
}

std::size_t size_of(const hashnet::network& n) { return n.layers.size(); }
std::size_t size_of(const hashnet::layer& l) { return l.neurons.size(); }
std::size_t size_of(const hashnet::neuron& u) { return u.weights.size(); }

template <typename Object>
std::size_t copied(const Object& source) {
  const Object copy(source);
  return size_of(copy);
}

// Assigned onto a small object of the same type, which must then grow to the source's size.
template <typename Object>
std::size_t assigned(const Object& source, Object target) {
  target = source;
  return size_of(target);
}

std::size_t copy_network() { return copied(network_of_neurons()); }
std::size_t assign_network() { return assigned(network_of_neurons(), hashnet::network()); }
std::size_t copy_layers() { return copied(network_of_layers()); }
std::size_t assign_layers() { return assigned(network_of_layers(), hashnet::network()); }
std::size_t copy_layer() { return copied(layer_of_neurons()); }
std::size_t assign_layer() { return assigned(layer_of_neurons(), hashnet::layer(0, 0)); }
std::size_t copy_neuron() { return copied(neuron_of_weights()); }
std::size_t assign_neuron() { return assigned(neuron_of_weights(), hashnet::neuron(2)); }

struct probe_case {
  const char* name;
  std::size_t (*run)();
};

const probe_case kCases[] = {
    {"weights", weights},
    {"buffered_stderr", buffered_stderr},
    {"input_count", input_count},
    {"neurons", neurons},
    {"layers", layers},
    {"string", string},
    {"copy_network", copy_network},
    {"assign_network", assign_network},
    {"copy_layers", copy_layers},
    {"assign_layers", assign_layers},
    {"copy_layer", copy_layer},
    {"assign_layer", assign_layer},
    {"copy_neuron", copy_neuron},
    {"assign_neuron", assign_neuron},
};

// Full buffering with a buffer of the probe's own, for standard output (which a file or pipe
// would buffer anyway on glibc, but msvcrt writes a printf at once while a stream has no buffer
// yet) and for a file: what is written stays there until a flush.
char stdout_buffer[4096];
char stream_buffer[4096];

}  // namespace

int main(int argc, char** argv) {
  const char* what = argc > 1 ? argv[1] : "";
  for (const auto& c : kCases) {
    if (std::strcmp(c.name, what) != 0) continue;
    std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
    std::FILE* stream = std::fopen("stream", "w");
    if (stream == nullptr) return 4;
    std::setvbuf(stream, stream_buffer, _IOFBF, sizeof stream_buffer);
    std::fputs("held in a stream of the probe's own\n", stream);
    std::fputs("held in standard output's buffer\n", stdout);
    const std::size_t size = c.run();
    std::printf("allocated %zu\n", size);
    return 0;
  }
  std::fputs("usage: oom_probe CASE, one of:", stderr);
  for (const auto& c : kCases) std::fprintf(stderr, " %s", c.name);
  std::fputs("\n", stderr);
  return 2;
}
