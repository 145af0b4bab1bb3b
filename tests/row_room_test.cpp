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

// A row of `weights` floats (4 * weights bytes) that lies within a fifth of 1, 2, 3 or 4 KiB, no
// lower than where a capacity of that size and a cache line more (64 bytes, 16 floats) is a
// quarter more than the row, gets exactly that capacity: 218 to 256 floats get 272, 423 to 512
// get 528, 628 to 768 get 784, 832 to 1024 get 1040. Past 4 KiB, a row whose bytes fall 20 or
// fewer short of a multiple of 1 KiB (weights mod 256 from 251 to 255) gets one cache line more;
// any other row has exactly its size. Worked out by hand from that rule, not from the code.
struct fresh_row {
  std::size_t weights, capacity;
};
const fresh_row fresh_rows[] = {
    {0, 0},        // no weights (a neuron for -1 inputs)
    {3, 3},        // 12 bytes: far from any KiB
    {217, 217},    // 868 bytes: 1088 would be 25.3 % more
    {218, 272},    // 872 bytes: 1088 is 24.8 % more
    {251, 272},    // 1004 bytes: 20 short of 1 KiB, in the band all the same
    {255, 272},    // 1020 bytes: 4 short
    {256, 272},    // 1024 bytes: a whole KiB
    {257, 257},    // 1028 bytes: past 1 KiB, far below 2 KiB's band
    {422, 422},    // 1688 bytes: 2112 would be 25.1 % more
    {423, 528},    // 1692 bytes: 2112 is 24.8 % more
    {507, 528},    // 2028 bytes: 20 short of 2 KiB
    {512, 528},    // 2048 bytes
    {513, 513},    // 2052 bytes
    {627, 627},    // 2508 bytes: 3136 would be 25.04 % more
    {628, 784},    // 2512 bytes: 3136 is 24.8 % more
    {768, 784},    // 3072 bytes
    {769, 769},    // 3076 bytes
    {831, 831},    // 3324 bytes: 4160 would be 25.2 % more
    {832, 1040},   // 3328 bytes: 4160 is exactly 25 % more
    {1022, 1040},  // 4088 bytes: 8 short of 4 KiB
    {1024, 1040},  // 4096 bytes
    {1025, 1025},  // 4100 bytes: past the classes of whole KiB
    {1274, 1274},  // 5096 bytes: 24 short of 5 KiB
    {1275, 1291},  // 5100 bytes: 20 short
    {1279, 1295},  // 5116 bytes: 4 short
    {1280, 1280},  // 5120 bytes: a whole 5 KiB
    {2045, 2061},  // 8180 bytes: 12 short of 8 KiB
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

// The memory the room costs: at every size up to past 8 KiB, a built row holds its weights and at
// most a quarter more.
TEST(RowRoom, NoRowTakesMoreThanAQuarterMore) {
  for (std::size_t weights = 1; weights <= 2100; ++weights) {
    const hashnet::neuron built = neuron_of(weights);
    ASSERT_GE(built.weights.capacity(), weights);
    ASSERT_LE(4 * built.weights.capacity(), 5 * weights) << weights << " weights";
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
      {767, 3, 1, 216},  // 216 rows of 768, then 3 of 217
      {1278, 2, 0, 0},   // 2 rows of 1279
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
