// The room of a neuron's row (its weights' capacity) however the row came to be: built, copied,
// or assigned onto a neuron, layer or network whose rows had other sizes or other room.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "hashnet/network.h"
#include "hashnet/neuron.h"

namespace {

// A row of `weights` floats gets one cache line more (64 bytes, 16 floats) where its bytes fall
// 20 or fewer short of a multiple of 1 KiB, that is where weights mod 256 is 251 to 255; any
// other row has exactly its size. Worked out by hand from that rule, not from the code.
struct fresh_row {
  std::size_t weights, capacity;
};
const fresh_row fresh_rows[] = {
    {0, 0},        // no weights (a neuron for -1 inputs)
    {3, 3},        // 12 bytes: 1012 short
    {250, 250},    // 1000 bytes: 24 short, just too far
    {251, 267},    // 1004 bytes: 20 short
    {255, 271},    // 1020 bytes: 4 short
    {256, 256},    // 1024 bytes: a whole KiB, 0 short of the next
    {507, 523},    // 2028 bytes: 20 short of 2 KiB
    {1022, 1038},  // 4088 bytes: 8 short of 4 KiB
    {1024, 1024},  // 4096 bytes
};

std::size_t capacity_of_fresh(std::size_t weights) {
  for (const fresh_row& r : fresh_rows) {
    if (r.weights == weights) return r.capacity;
  }
  ADD_FAILURE() << "no worked capacity for a row of " << weights;
  return 0;
}

// A neuron of `weights` weights (so weights - 1 inputs).
hashnet::neuron neuron_of(std::size_t weights) {
  return hashnet::neuron(static_cast<std::int32_t>(weights) - 1);
}

// A neuron of `weights` weights whose row has exactly `capacity`, as a caller's own list would.
hashnet::neuron with_capacity(std::size_t weights, std::size_t capacity) {
  hashnet::neuron n = neuron_of(weights);
  hashnet::weight_list row;
  row.reserve(capacity);
  row.assign(n.weights.begin(), n.weights.end());
  n.weights.swap(row);
  return n;
}

TEST(RowRoom, BuiltAndCopiedRowsHaveTheRoomOfTheirSize) {
  for (const fresh_row& r : fresh_rows) {
    const hashnet::neuron built = neuron_of(r.weights);
    ASSERT_EQ(built.weights.size(), r.weights);
    EXPECT_EQ(built.weights.capacity(), r.capacity) << r.weights << " weights, built";
    const hashnet::neuron roomy = with_capacity(r.weights, r.weights + 40);
    const hashnet::neuron copied(roomy);
    EXPECT_EQ(copied.weights.capacity(), r.capacity) << r.weights << " weights, copied";
  }
}

// Every source size assigned onto targets whose rows are of each other size, with their own room
// or with none, or with more room than any row of theirs gets.
TEST(RowRoom, AssignedNeuronsHaveTheRoomOfTheSourcesSize) {
  for (const fresh_row& source_row : fresh_rows) {
    std::srand(3);
    const hashnet::neuron source = neuron_of(source_row.weights);
    for (const fresh_row& target_row : fresh_rows) {
      const std::size_t target_capacities[] = {target_row.capacity, target_row.weights,
                                               target_row.weights + 300};
      for (const std::size_t target_capacity : target_capacities) {
        hashnet::neuron target = with_capacity(target_row.weights, target_capacity);
        target = source;
        ASSERT_EQ(target.weights, source.weights);
        EXPECT_EQ(target.weights.capacity(), source_row.capacity)
            << source_row.weights << " weights onto " << target_row.weights << " of capacity "
            << target_capacity;
      }
    }
  }
}

// A row that already has the room of the source's size is reused: assigning a network of the
// same topology asks for no new row.
TEST(RowRoom, AssignmentKeepsARowThatHasTheRoomAlready) {
  for (const fresh_row& r : fresh_rows) {
    if (r.weights == 0) continue;  // an empty row has no storage to keep
    const hashnet::neuron source = neuron_of(r.weights);
    hashnet::neuron target = neuron_of(r.weights);
    const float* const storage = target.weights.data();
    target = source;
    EXPECT_EQ(target.weights.data(), storage) << r.weights << " weights";
    EXPECT_EQ(target.weights, source.weights);
  }
}

// Every row of `l` has the room of a fresh row of its size.
void expect_fresh_rows(const hashnet::layer& l, const std::string& what) {
  for (std::size_t j = 0; j < l.neurons.size(); ++j) {
    const hashnet::weight_list& row = l.neurons[j].weights;
    EXPECT_EQ(row.capacity(), capacity_of_fresh(row.size()))
        << what << ", neuron " << j << ", " << row.size() << " weights";
  }
}

void expect_fresh_rows(const hashnet::network& n, const std::string& what) {
  for (std::size_t i = 0; i < n.layers.size(); ++i) {
    expect_fresh_rows(n.layers[i], what + ", layer " + std::to_string(i));
  }
}

// Layers and networks assign neuron by neuron onto the neurons they have and copy the rest: each
// way, every row ends with the room of its size. Every row of these topologies has a size of
// fresh_rows.
TEST(RowRoom, AssignedLayersAndNetworksHaveTheRoomOfTheirSizes) {
  struct topology {
    std::int32_t inputs, outputs, hidden, width;
  };
  const topology topologies[] = {
      {250, 1, 1, 2},    // 2 rows of 251, then 1 of 3
      {254, 3, 2, 255},  // 255 rows of 255, 255 of 256, then 3 of 256
      {1021, 4, 0, 0},   // 4 rows of 1022
      {1023, 2, 0, 0},   // 2 rows of 1024
      {506, 250, 0, 0},  // 250 rows of 507
  };
  for (const topology& s : topologies) {
    std::srand(5);
    const hashnet::network source(s.inputs, s.outputs, s.hidden, s.width);
    expect_fresh_rows(source, "built");
    for (const topology& t : topologies) {
      const std::string shape =
          std::to_string(s.inputs) + " inputs onto " + std::to_string(t.inputs) + " inputs";
      hashnet::network target(t.inputs, t.outputs, t.hidden, t.width);
      target = source;
      ASSERT_EQ(target.export_weights(), source.export_weights()) << shape;
      expect_fresh_rows(target, "network of " + shape);
      for (const hashnet::layer& source_layer : source.layers) {
        hashnet::layer target_layer =
            t.hidden > 0 ? hashnet::layer(t.width, t.inputs) : hashnet::layer(t.outputs, t.inputs);
        target_layer = source_layer;
        expect_fresh_rows(target_layer, "layer of " + shape);
      }
    }
  }
}

}  // namespace
