#include "hashnet/neuron.h"

#include <climits>
#include <cstdlib>

#include "net/draw.h"
#include "net/out_of_memory.h"

namespace hashnet {

namespace {

// Weights are made of 15-bit generator values. Where rand() spans more (glibc: 0 ... 2^31 - 1),
// its high 15 bits are taken, which is exact only when RAND_MAX + 1 is a power of two.
constexpr unsigned long long generator_range = static_cast<unsigned long long>(RAND_MAX) + 1;
static_assert(generator_range >= 32768 && (generator_range & (generator_range - 1)) == 0,
              "RAND_MAX + 1 must be a power of two of at least 32768");
constexpr unsigned long long generator_scale = generator_range / 32768;

// The room a row of `count` weights is given. The rows of a layer are allocated one after
// another, and the rows that a vector kernel reads together then lie one allocator block apart.
// Where that distance is a multiple of 1 KiB they start in a few of the L1 cache's sets and evict
// each other (bench/README.md, "Rows that share cache sets"). The room moves a row's block off
// such a distance; the values and the size stay as they are, and nothing reads the room.
//
// An allocator with size classes (jemalloc, tcmalloc) gives every row of a class a slot of the
// class's size, and its classes of 1, 2, 3 and 4 KiB take rows of up to a fifth less than that.
// A row within a fifth of one of those sizes gets the capacity of the size and a cache line more,
// so that its block falls into a larger class, which is not a multiple of 1 KiB or lies on more
// sets. The band's lower end is where that room is a quarter of the row: no row takes more than
// a quarter more memory. Rows longer than 4 KiB land in classes a whole number of KiB apart
// whatever their room; the wide kernels read fewer of them together instead (layer_sums).
//
// An allocator that adds a small header puts rows whose bytes fall just short of a multiple of
// 1 KiB exactly that multiple apart: 8 to 20 bytes short with glibc on 64 bits (an 8-byte header,
// then rounding to 16), 4 to 16 on 32 bits, 8 to 12 with the Windows heap (8 and 8). Past the
// bands above, such a row gets one cache line more, which moves each row a line further on than
// the one before. Rows near neither keep their size: more room there only costs memory.
constexpr unsigned long long kib = 1024;
constexpr unsigned long long line_bytes = 64;
constexpr unsigned long long largest_whole_kib_class = 4;
constexpr unsigned long long row_bytes_near_a_kib = 20;

unsigned long long row_capacity(unsigned long long count) {
  const unsigned long long bytes = count * sizeof(float);
  for (unsigned long long size = kib; size <= largest_whole_kib_class * kib; size += kib) {
    // room = size + line - bytes is at most bytes / 4 where 5 * bytes >= 4 * (size + line).
    if (bytes <= size && 5 * bytes >= 4 * (size + line_bytes)) {
      return (size + line_bytes) / sizeof(float);
    }
  }
  const unsigned long long short_of_a_kib = kib - bytes % kib;
  return short_of_a_kib <= row_bytes_near_a_kib ? count + line_bytes / sizeof(float) : count;
}

weight_list drawn_weights(std::int32_t count) {
  weight_list weights;
  if (count > 0) reserve_or_exit(weights, row_capacity(static_cast<unsigned long long>(count)));
  for (std::int32_t k = 0; k < count; ++k) weights.push_back(draw_weight());
  return weights;
}

// A copy of `weights` with the room of a row of its size.
weight_list row_copy(const weight_list& weights) {
  weight_list copy;
  reserve_or_exit(copy, row_capacity(weights.size()));
  copy.assign(weights.begin(), weights.end());
  return copy;
}

std::vector<neuron> built_neurons(std::int32_t count, std::int32_t inputs) {
  std::vector<neuron> neurons;
  if (count > 0) reserve_or_exit(neurons, static_cast<unsigned long long>(count));
  for (std::int32_t i = 0; i < count; ++i) neurons.emplace_back(inputs);
  return neurons;
}

}  // namespace

std::int32_t next_generator_value() {
  return static_cast<std::int32_t>(static_cast<unsigned long long>(std::rand()) / generator_scale);
}

float weight_from_values(std::int32_t a, std::int32_t b) {
  // Divided by 32767, the largest value, so that weights reach -1 and 1 exactly. The difference
  // of two 32-bit values needs 33 bits; in 64 bits it is exact, and so is its conversion to
  // double. Rounding the double quotient to float gives the float nearest the exact quotient
  // d / 32767: a midpoint between two floats has 25 significant bits, m = M * 2^E, and for a
  // quotient that is not m itself |d / 32767 - m| = |d * 2^-E - 32767 * M| * 2^E / 32767 is at
  // least 2^(E - 15), far more than the half unit of a double near m, 2^(E - 29). So the double
  // never lands on a midpoint the exact quotient is off. For 15-bit values this is the float
  // quotient of the two exact floats, the same value.
  const std::int64_t difference = static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b);
  return static_cast<float>(static_cast<double>(difference) / 32767.0);
}

float draw_weight() {
  const std::int32_t a = next_generator_value();
  const std::int32_t b = next_generator_value();
  return weight_from_values(a, b);
}

neuron::neuron(std::int32_t inputs) {
  if (inputs == INT32_MAX) out_of_memory();
  input_count = inputs + 1;
  weights = exit_on_exhaustion([&] { return drawn_weights(input_count); });
}

neuron::neuron(const neuron& other)
    : input_count(other.input_count),
      weights(exit_on_exhaustion([&] { return row_copy(other.weights); })) {}

neuron& neuron::operator=(const neuron& other) {
  // A row that already has exactly the room of the source's size is reused, as a plain copy
  // would reuse it; any other gets a new row, so that an assigned row holds what a built one of
  // its size holds: a row kept from a larger one would keep that one's size of block, and one
  // without room would stay where it shares cache sets with its neighbours.
  exit_on_exhaustion([&] {
    if (weights.capacity() == row_capacity(other.weights.size())) {
      weights = other.weights;
    } else {
      weights = row_copy(other.weights);
    }
  });
  input_count = other.input_count;
  return *this;
}

layer::layer(std::int32_t count, std::int32_t inputs)
    : neurons(exit_on_exhaustion([&] { return built_neurons(count, inputs); })),
      neuron_count(count),
      inputs_per_neuron(inputs) {}

layer::layer(const layer& other)
    : neurons(exit_on_exhaustion([&] { return other.neurons; })),
      neuron_count(other.neuron_count),
      inputs_per_neuron(other.inputs_per_neuron) {}

layer& layer::operator=(const layer& other) {
  exit_on_exhaustion([&] { neurons = other.neurons; });
  neuron_count = other.neuron_count;
  inputs_per_neuron = other.inputs_per_neuron;
  return *this;
}

}  // namespace hashnet
