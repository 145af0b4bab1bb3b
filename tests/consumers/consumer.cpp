// A program of someone else's that takes the network component in: it links only hashnet::net,
// brings its own global allocation functions, and is built with its own flags. The consumer
// tests build it outside the project (from an install, through add_subdirectory or FetchContent,
// through pkg-config) and compare what it prints with the same source built inside.
//
// Built with CONSUMER_PLUGIN defined, it is a shared object instead, without allocation functions
// of its own, that consumer_loader (plugin_loader.cpp) loads and runs with its own arguments.
//
// Usage: consumer outputs           the output bits of fixed networks and inputs, one per line
//        consumer exhaust WHAT      runs out of memory in one component operation (construct,
//                                   copy-network, assign-network, copy-layer, copy-neuron,
//                                   export, feed-forward): prints "WHAT set up" once what the
//                                   operation needs exists, then repeats the operation until
//                                   memory runs out; must end with that line delivered, "out of
//                                   memory" on standard error and status 1
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// Networking code often names Boost.Asio or the Networking TS `net`; the component's names must
// not clash with such an alias.
namespace net = std;

#include <hashnet/network.h>

// The consumer's own headers of the same names as headers of the component's tree, in a folder
// searched after the component's include path (-idirafter): the component's path must not
// shadow them.
#include "net/network.h"
#include "print.h"
static_assert(consumer_own_net_network_h && consumer_own_print_h,
              "the consumer's own headers are the ones it gets");

#ifndef CONSUMER_PLUGIN
// The embedder's own allocation functions: the component must call these, not bring its own.
static std::size_t own_allocations = 0;

void* operator new(std::size_t size) {
  ++own_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

// Weights and inputs that every float arithmetic gives exactly, whatever this program's own
// flags: small multiples of 1/16.
float sixteenths(std::size_t i, int spread) {
  return static_cast<float>(static_cast<int>(i % static_cast<std::size_t>(2 * spread + 1)) -
                            spread) /
         16.0f;
}

void print_bits(const std::vector<float>& values) {
  for (float v : values) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    std::printf("%08x\n", static_cast<unsigned>(b));
  }
}

int outputs() {
  const std::int32_t topologies[][4] = {{2, 2, 2, 3}, {5, 3, 2, 9}, {40, 7, 3, 33}, {0, 2, 1, 4}};
  for (const auto& t : topologies) {
    hashnet::network n(t[0], t[1], t[2], t[3]);
    std::vector<float> weights(static_cast<std::size_t>(n.count_weights()));
    for (std::size_t i = 0; i < weights.size(); ++i) weights[i] = sixteenths(i * 7, 20);
    n.import_weights(weights);
    std::vector<float> inputs(static_cast<std::size_t>(t[0]));
    for (std::size_t i = 0; i < inputs.size(); ++i) inputs[i] = sixteenths(i * 3, 40);
    print_bits(n.feed_forward(inputs));
    const hashnet::network copy = n;
    print_bits(copy.feed_forward(inputs));
  }
  // Weights drawn from rand: the same C library gives the same network.
  std::srand(7);
  const hashnet::network drawn;
  print_bits(drawn.export_weights());
  print_bits(drawn.feed_forward({0.5f, -0.25f}));
#ifndef CONSUMER_PLUGIN
  if (own_allocations == 0) {
    std::fputs("the component did not use this program's operator new\n", stderr);
    return 1;
  }
#endif
  return 0;
}

// 1,000,009 weights, 4 MB, in one network.
hashnet::network big_network() { return hashnet::network(1'000'000, 1, 1, 4); }

// Repetitions of an operation: a thousand of 4 MB each exceed what a 32-bit process can address.
constexpr int repetitions = 1000;

// Says that what the operation works on exists, so that memory can only run out in the
// operation itself. The line stays in the stream's buffer: running out must deliver it.
void set_up(const std::string& what) { std::printf("%s set up\n", what.c_str()); }

int exhaust(const std::string& what) {
  // Copies are kept until memory runs out; the list of them is reserved first, so that every
  // later allocation is one of the component's.
  std::vector<hashnet::network> networks;
  std::vector<hashnet::layer> layers;
  std::vector<hashnet::neuron> neurons;
  std::vector<hashnet::weight_list> lists;
  networks.reserve(repetitions + 1);
  layers.reserve(repetitions + 1);
  neurons.reserve(repetitions + 1);
  lists.reserve(4 * repetitions);
  if (what == "construct") {
    set_up(what);
    networks.emplace_back(400'000'000, 1, 1, 4);  // 6.4 GB of weights
  } else if (what == "copy-network") {
    networks.push_back(big_network());
    set_up(what);
    for (int i = 0; i < repetitions; ++i) networks.push_back(networks.front());
  } else if (what == "assign-network") {
    networks.push_back(big_network());
    set_up(what);
    for (int i = 0; i < repetitions; ++i) {
      networks.emplace_back(1, 1, 1, 1);
      networks.back() = networks.front();
    }
  } else if (what == "copy-layer") {
    layers.push_back(big_network().layers[0]);
    set_up(what);
    for (int i = 0; i < repetitions; ++i) layers.push_back(layers.front());
  } else if (what == "copy-neuron") {
    neurons.push_back(big_network().layers[0].neurons[0]);
    set_up(what);
    for (int i = 0; i < repetitions; ++i) neurons.push_back(neurons.front());
  } else if (what == "export") {
    const hashnet::network n = big_network();
    set_up(what);
    for (int i = 0; i < repetitions; ++i) lists.push_back(n.export_weights());
  } else if (what == "feed-forward") {
    // Each evaluation gives 1 MB of outputs, from a network of 16 MB.
    const hashnet::network n(1, 250'000, 1, 1);
    const hashnet::weight_list input = {1.0f};
    set_up(what);
    for (int i = 0; i < 4 * repetitions; ++i) lists.push_back(n.feed_forward(input));
  } else {
    std::fprintf(stderr, "unknown operation %s\n", what.c_str());
    return 2;
  }
  std::puts("memory did not run out");
  return 0;
}

}  // namespace

#ifdef CONSUMER_PLUGIN
// Built as a shared object (with the component linked into it), the program is this function,
// which consumer_loader calls after loading the object.
extern "C" __attribute__((visibility("default"))) int consumer_main(int argc, char** argv) {
#else
int main(int argc, char** argv) {
#endif
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "outputs") return outputs();
  if (mode == "exhaust" && argc > 2) return exhaust(argv[2]);
  std::fputs("usage: consumer outputs | consumer exhaust WHAT\n", stderr);
  return 2;
}
