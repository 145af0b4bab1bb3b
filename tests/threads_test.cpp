// Several threads on one shared const network at once, every result against one thread's bit for
// bit: the operations that only read a network (count_weights, export_weights, feed_forward,
// logistic, and the layer sums of every kernel the processor can run) keep nothing between calls
// or between threads. Under ThreadSanitizer the same runs show that none of them writes what
// another thread reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <tuple>
#include <vector>

#include "hashnet/network.h"
#include "net/layer_sums.h"
#include "test_support.h"
#include "test_threads.h"

namespace {

using test::bits;

constexpr int thread_count = 8;
// Enough rounds that every thread is still at work while the others start.
constexpr int rounds = 40;

// What the reading operations give for one network, as bit patterns.
struct readings {
  std::int32_t weight_count = 0;
  std::vector<std::uint32_t> weights;
  std::vector<std::vector<std::uint32_t>> outputs;     // one list per input list
  std::vector<std::uint32_t> logistic_values;          // one per logistic case
  std::vector<std::vector<std::uint32_t>> layer_sums;  // per available kernel, per layer

  bool operator==(const readings& other) const {
    return std::tie(weight_count, weights, outputs, logistic_values, layer_sums) ==
           std::tie(other.weight_count, other.weights, other.outputs, other.logistic_values,
                    other.layer_sums);
  }
};

struct logistic_case {
  float activation;
  float response;
};

// Ordinary values, a quotient that float cannot hold, both ends of exp's range and a subnormal.
const logistic_case kLogisticCases[] = {
    {0.0f, 1.0f},   {1.0f, 1.0f},   {-3.5f, 1.0f},  {2.0f, 3.0f},   {20.0f, 0.5f},
    {-90.0f, 1.0f}, {700.0f, 1.0f}, {-1e30f, 1.0f}, {1e-40f, 1.0f}, {0.1f, -0.7f},
};

struct topology {
  std::int32_t inputs, outputs, hidden_layers, neurons_per_hidden;
};

// Widths below a kernel's block, between blocks, and past 64 (evaluation buffers on the heap);
// no hidden layer; one input.
const topology kTopologies[] = {
    {2, 2, 2, 3}, {9, 5, 1, 13}, {6, 3, 3, 70}, {4, 7, 0, 0}, {1, 4, 2, 17},
};

std::vector<std::vector<float>> input_lists(const hashnet::network& n) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> value(-4.0f, 4.0f);
  std::vector<std::vector<float>> lists;
  for (int i = 0; i < 6; ++i) {
    std::vector<float> list;
    for (std::int32_t k = 0; k < n.input_count; ++k) list.push_back(value(rng));
    lists.push_back(list);
  }
  lists.push_back(std::vector<float>(static_cast<std::size_t>(n.input_count), 0.0f));
  lists.push_back({});  // the wrong length (every topology has inputs): an empty answer
  return lists;
}

std::vector<hashnet::layer_sums::kernel> available_kernels() {
  std::vector<hashnet::layer_sums::kernel> kernels;
  for (auto k : hashnet::layer_sums::all_kernels) {
    if (hashnet::layer_sums::available(k)) kernels.push_back(k);
  }
  return kernels;
}

readings read_all(const hashnet::network& n, const std::vector<std::vector<float>>& inputs,
                  const std::vector<hashnet::layer_sums::kernel>& kernels) {
  readings r;
  r.weight_count = n.count_weights();
  for (float w : n.export_weights()) r.weights.push_back(bits(w));
  for (const auto& list : inputs) {
    std::vector<std::uint32_t> out;
    for (float v : n.feed_forward(list)) out.push_back(bits(v));
    r.outputs.push_back(out);
  }
  for (const auto& c : kLogisticCases) {
    r.logistic_values.push_back(bits(hashnet::network::logistic(c.activation, c.response)));
  }
  // Each layer's sums over inputs of its own, as many as the layer before it gives.
  for (auto k : kernels) {
    std::size_t available = static_cast<std::size_t>(n.input_count);
    for (const auto& l : n.layers) {
      std::vector<double> x;
      for (std::size_t i = 0; i < available; ++i) x.push_back(0.25 * static_cast<double>(i) - 1.0);
      std::vector<float> sums(l.neurons.size());
      hashnet::layer_sums::compute_with(k, l, l.neurons.size(), x.data(), x.size(), sums.data());
      std::vector<std::uint32_t> sum_bits;
      for (float s : sums) sum_bits.push_back(bits(s));
      r.layer_sums.push_back(sum_bits);
      available = l.neurons.size();
    }
  }
  return r;
}

TEST(Threads, ReadingOneNetworkGivesEveryThreadTheBitsOfOne) {
  const auto kernels = available_kernels();
  ASSERT_FALSE(kernels.empty());
  for (const auto& t : kTopologies) {
    SCOPED_TRACE(::testing::Message() << "topology " << t.inputs << ", " << t.outputs << ", "
                                      << t.hidden_layers << ", " << t.neurons_per_hidden);
    std::srand(5);
    const hashnet::network n(t.inputs, t.outputs, t.hidden_layers, t.neurons_per_hidden);
    const auto inputs = input_lists(n);
    const readings expected = read_all(n, inputs, kernels);
    ASSERT_EQ(expected.outputs.back(), std::vector<std::uint32_t>{});
    ASSERT_EQ(expected.outputs.front().size(), static_cast<std::size_t>(t.outputs));

    // Each thread counts its own rounds that differ; nothing is shared but the network.
    std::vector<int> differing(thread_count, 0);
    test::on_threads(thread_count, [&](int thread) {
      for (int round = 0; round < rounds; ++round) {
        if (!(read_all(n, inputs, kernels) == expected))
          ++differing[static_cast<std::size_t>(thread)];
      }
    });
    for (int thread = 0; thread < thread_count; ++thread) {
      EXPECT_EQ(differing[static_cast<std::size_t>(thread)], 0) << "thread " << thread;
    }
  }
}

}  // namespace
