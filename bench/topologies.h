// The topologies every benchmark program measures, the networks and inputs it measures them
// with and the generator calls construction is set against, so that the native benchmark and
// the Windows timing driver time the same work.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "hashnet/network.h"

namespace bench {

/// Inputs, outputs, hidden layers, neurons per hidden layer.
struct topology {
  std::int32_t inputs, outputs, hidden, width;
};

/// The first five are the sizes of earlier results; then shapes as users pick them: odd widths,
/// small networks of one or two hidden layers, an image-sized input layer.
inline const topology kTopologies[] = {
    {2, 2, 2, 3},        {8, 4, 1, 16},     {64, 10, 2, 64},   {256, 10, 2, 256},
    {1024, 16, 1, 1024}, {4, 2, 2, 10},     {8, 4, 2, 20},     {32, 8, 2, 50},
    {64, 10, 2, 61},     {100, 10, 2, 100}, {200, 10, 2, 200}, {784, 10, 1, 100},
};

/// Further shapes the interleaved ratios cover (network_bench --rounds=topologies): one hidden
/// layer as wide as the inputs where a neuron's row of weights is about 1, 2 or 4 KiB, a square
/// wide network, and a width one short of a multiple of 64; then rows that an allocator with size
/// classes puts 4 and 2 KiB apart, and rows of a little over 4 KiB.
inline const topology kMoreTopologies[] = {
    {250, 4, 1, 250},      {251, 4, 1, 251},   {252, 4, 1, 252},   {253, 4, 1, 253},
    {506, 4, 1, 506},      {507, 4, 1, 507},   {508, 4, 1, 508},   {509, 4, 1, 509},
    {1018, 4, 1, 1018},    {1019, 4, 1, 1019}, {1020, 4, 1, 1020}, {1021, 4, 1, 1021},
    {1020, 1020, 1, 1020}, {128, 10, 2, 127},  {1016, 4, 1, 1016}, {504, 10, 1, 256},
    {1050, 4, 1, 1050},    {1100, 4, 1, 1100},
};

/// Small networks as neuroevolution programs evolve them that the lists above lack, so that the
/// topology rounds time every shape the benchmark has a floor for (floor.h).
inline const topology kSmallTopologies[] = {{5, 3, 2, 7}, {12, 3, 1, 7}, {4, 2, 2, 16}};

/// The network of topology `t` built right after srand(1).
inline hashnet::network network_for(const topology& t) {
  std::srand(1);
  return hashnet::network(t.inputs, t.outputs, t.hidden, t.width);
}

/// A fixed input list of the right length for `n`: values in -0.4 ... 0.56.
inline std::vector<float> inputs_for(const hashnet::network& n) {
  std::vector<float> in;
  for (std::int32_t i = 0; i < n.input_count; ++i) {
    in.push_back(0.01f * static_cast<float>(i % 97) - 0.4f);
  }
  return in;
}

/// The rand() calls that building a network of `weights` weights makes, two per weight; gives
/// back the last value, for the caller to keep.
inline int rand_calls_for(std::int64_t weights) {
  int last = 0;
  for (std::int64_t k = 0; k < 2 * weights; ++k) last = std::rand();
  return last;
}

}  // namespace bench
