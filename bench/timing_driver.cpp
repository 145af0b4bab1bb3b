// Times the component where Google Benchmark and FANN are not at hand (the Windows build, run
// under wine): feed_forward against the plain reference of the same build, and construction
// against its rand() calls alone, on the benchmark's topologies. Rounds are interleaved; each
// ratio is the median of the per-round ratios, shown with their smallest and largest.
//
// Usage: timing_driver [ROUNDS] [MILLISECONDS_PER_MEASUREMENT] [activation]   (defaults 11 and 20)
// With `activation`, only the activation's tables (activation_tables below).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "hashnet/network.h"
#include "net/fast_logistic.h"
#include "net/layer_sums.h"
#include "net/reference.h"
#include "topologies.h"

namespace {

using bench::kTopologies;
using bench::topology;

using clock_type = std::chrono::steady_clock;

// Seconds per repetition of `work`, run `count` times.
template <typename Work>
double seconds_per_call(long count, Work work) {
  const auto start = clock_type::now();
  for (long i = 0; i < count; ++i) work();
  const std::chrono::duration<double> elapsed = clock_type::now() - start;
  return elapsed.count() / static_cast<double>(count);
}

// How many repetitions of `work` fill about `seconds`.
template <typename Work>
long calibrated_count(double seconds, Work work) {
  long count = 1;
  while (true) {
    const double each = seconds_per_call(count, work);
    if (each * static_cast<double>(count) >= seconds / 4 || count > (1L << 28)) {
      return std::max(1L, static_cast<long>(seconds / each));
    }
    count *= 4;
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Half the distance between the first and third quartiles, relative to the median: how noisy
// the rounds were.
double half_spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return (v[(3 * n) / 4] - v[n / 4]) / 2 / median(v);
}

struct measurement {
  // seconds per call; `activations` is the network::logistic calls of one evaluation alone
  std::vector<double> feed_forward, reference, construct, rand_calls, activations;
};

// ns per activation of a layer of each width, into the next layer's doubles: the literal
// formula (network::logistic, with the C library's exp), each fast variant the processor runs,
// and the choice feed_forward makes. Medians of interleaved rounds.
void activation_table(int rounds, double seconds) {
  namespace fl = hashnet::fast_logistic;
  const std::size_t widths[] = {1, 2, 3, 4, 8, 16, 64, 256};
  // literal, each variant, chosen
  constexpr int variants = static_cast<int>(std::size(fl::all_variants));
  constexpr int ways = variants + 2;
  const auto runs = [](int way) {
    return way < 1 || way > variants || fl::available(fl::all_variants[way - 1]);
  };
  const auto run = [](int way, const std::vector<float>& sums, std::vector<double>& out) {
    const std::size_t n = sums.size();
    if (way == 0) {
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<double>(hashnet::network::logistic(sums[i], 1.0f));
      }
    } else if (way <= variants) {
      fl::apply_with(fl::all_variants[way - 1], sums.data(), n, out.data());
    } else {
      fl::apply(sums.data(), n, out.data());
    }
  };
  std::printf(
      "\nActivation ns per neuron by layer width (sums spread over -5 ... 5)\n\n| width | literal "
      "|");
  for (const fl::variant v : fl::all_variants) std::printf(" %s |", fl::name(v));
  std::printf(" chosen | literal / chosen |\n|---|");
  for (int w = 0; w <= ways; ++w) std::printf("---|");
  std::printf("\n");
  for (const std::size_t width : widths) {
    std::vector<float> sums(width);
    for (std::size_t i = 0; i < width; ++i) {
      sums[i] = 0.0137f * static_cast<float>(i % 731) - 5.0f;
    }
    std::vector<double> out(width);
    volatile double sink = 0;
    std::vector<double> times[ways];
    long n[ways] = {};
    for (int w = 0; w < ways; ++w) {
      if (!runs(w)) continue;
      n[w] = calibrated_count(seconds, [&] {
        run(w, sums, out);
        sink = out[0];
      });
    }
    for (int r = 0; r < rounds; ++r) {
      for (int w = 0; w < ways; ++w) {
        if (!runs(w)) continue;
        times[w].push_back(seconds_per_call(n[w],
                                            [&] {
                                              run(w, sums, out);
                                              sink = out[0];
                                            }) /
                           static_cast<double>(width));
      }
    }
    std::printf("| %zu |", width);
    for (int w = 0; w < ways; ++w) {
      if (times[w].empty()) {
        std::printf(" - |");
      } else {
        std::printf(" %.2f |", median(times[w]) * 1e9);
      }
    }
    std::printf(" %.2f |\n", median(times[0]) / median(times[ways - 1]));
  }
}

// The activation on its own, by latency and by throughput, and feed_forward on small networks,
// where the activation's latency decides. Latency: each call's sums are made from the one
// before's results, as a layer's sums wait for the layer before; throughput: calls on fixed sums,
// free to overlap. ns per call of a layer of `width` sums, medians of interleaved rounds.
void activation_tables(int rounds, double seconds) {
  namespace fl = hashnet::fast_logistic;
  constexpr int variants = static_cast<int>(std::size(fl::all_variants));
  constexpr int ways = variants + 2;  // literal, each variant, chosen
  const auto runs = [](int way) {
    return way < 1 || way > variants || fl::available(fl::all_variants[way - 1]);
  };
  const auto run = [](int way, const float* sums, std::size_t n, double* out) {
    if (way == 0) {
      for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<double>(hashnet::network::logistic(sums[i], 1.0f));
      }
    } else if (way <= variants) {
      fl::apply_with(fl::all_variants[way - 1], sums, n, out);
    } else {
      fl::apply(sums, n, out);
    }
  };
  std::string head = "| width | literal |";
  for (const fl::variant v : fl::all_variants) head += std::string(" ") + fl::name(v) + " |";
  head += " chosen |\n|---|";
  for (int w = 0; w <= ways; ++w) head += "---|";
  // The layer widths small networks have, and two wide enough for the vector blocks to rule.
  const std::size_t chain_widths[] = {1, 2, 3, 4, 8, 10, 16, 64};
  for (const bool chained : {true, false}) {
    std::printf("\nActivation, ns per call of a layer, %s\n\n%s\n",
                chained ? "latency (each call waits for the one before)"
                        : "throughput (calls free to overlap)",
                head.c_str());
    for (const std::size_t width : chain_widths) {
      std::vector<float> sums(width);
      std::vector<double> out(width, 0.25);
      volatile double sink = 0;
      // Sums in -4 ... 4 from the results in 0 ... 1.
      const auto call = [&](int w) {
        if (chained) {
          for (std::size_t i = 0; i < width; ++i) {
            sums[i] = static_cast<float>((out[i] - 0.5) * 8.0 + 0.01 * static_cast<double>(i));
          }
        } else {
          for (std::size_t i = 0; i < width; ++i) sums[i] = 0.37f * static_cast<float>(i) - 1.3f;
        }
        run(w, sums.data(), width, out.data());
        sink = out[0];
      };
      std::vector<double> times[ways];
      long n[ways] = {};
      for (int w = 0; w < ways; ++w) {
        if (runs(w)) n[w] = calibrated_count(seconds, [&] { call(w); });
      }
      for (int r = 0; r < rounds; ++r) {
        for (int w = 0; w < ways; ++w) {
          if (runs(w)) times[w].push_back(seconds_per_call(n[w], [&] { call(w); }));
        }
      }
      std::printf("| %zu |", width);
      for (int w = 0; w < ways; ++w) {
        if (times[w].empty()) {
          std::printf(" - |");
        } else {
          std::printf(" %.2f ±%.0f%% |", median(times[w]) * 1e9, half_spread(times[w]) * 100);
        }
      }
      std::printf("\n");
    }
  }
  std::printf("\n(± half the spread of the middle half of the rounds, relative to the median)\n");

  const topology small[] = {{2, 2, 2, 3}, {8, 4, 1, 16}, {4, 2, 2, 10}, {8, 4, 2, 20}};
  std::printf(
      "\nfeed_forward on small networks, ns per call\n\n| topology | feed_forward ns "
      "|\n|---|---|\n");
  std::vector<hashnet::network> networks;
  std::vector<std::vector<float>> inputs;
  for (const topology& t : small) {
    networks.push_back(bench::network_for(t));
    inputs.push_back(bench::inputs_for(networks.back()));
  }
  volatile float sink = 0.0f;
  std::vector<long> n;
  std::vector<std::vector<double>> times(networks.size());
  for (std::size_t i = 0; i < networks.size(); ++i) {
    n.push_back(calibrated_count(seconds, [&] { sink = networks[i].feed_forward(inputs[i])[0]; }));
  }
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < networks.size(); ++i) {
      times[i].push_back(
          seconds_per_call(n[i], [&] { sink = networks[i].feed_forward(inputs[i])[0]; }));
    }
  }
  for (std::size_t i = 0; i < networks.size(); ++i) {
    std::printf("| (%d,%d,%d,%d) | %.1f |\n", small[i].inputs, small[i].outputs, small[i].hidden,
                small[i].width, median(times[i]) * 1e9);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const double seconds = (argc > 2 ? std::max(1, std::atoi(argv[2])) : 20) / 1000.0;
  if (argc > 3 && std::strcmp(argv[3], "activation") == 0) {
    activation_tables(rounds, seconds);
    return 0;
  }
  std::printf("build: %d-bit, compiler %s, widest kernel the processor allows: %s\n",
              static_cast<int>(sizeof(void*) * 8), __VERSION__,
              hashnet::layer_sums::name(hashnet::layer_sums::fastest_available()));

  volatile float sink = 0.0f;  // keeps each result observable, so that no call is optimised away
  std::vector<hashnet::network> networks;
  std::vector<std::vector<float>> inputs;
  for (const topology& t : kTopologies) {
    networks.push_back(bench::network_for(t));
    inputs.push_back(bench::inputs_for(networks.back()));
  }

  const std::size_t count = networks.size();
  std::vector<long> ff_n(count), ref_n(count), build_n(count), rand_n(count), act_n(count);
  std::vector<long> neurons(count);
  // The activations an evaluation computes, on sums of a spread of values.
  const auto activations = [&sink](long how_many) {
    float last = 0.0f;
    for (long k = 0; k < how_many; ++k) {
      last += hashnet::network::logistic(0.001f * static_cast<float>(k % 2000) - 1.0f, 1.0f);
    }
    sink = last;
  };
  for (std::size_t i = 0; i < count; ++i) {
    const hashnet::network& n = networks[i];
    const std::vector<float>& in = inputs[i];
    const topology& t = kTopologies[i];
    ff_n[i] = calibrated_count(seconds, [&] { sink = n.feed_forward(in)[0]; });
    ref_n[i] = calibrated_count(seconds, [&] { sink = hashnet::reference_feed_forward(n, in)[0]; });
    build_n[i] = calibrated_count(seconds, [&] {
      const hashnet::network built(t.inputs, t.outputs, t.hidden, t.width);
      sink = built.layers[0].neurons[0].weights[0];
    });
    for (const hashnet::layer& l : n.layers) neurons[i] += static_cast<long>(l.neurons.size());
    act_n[i] = calibrated_count(seconds, [&] { activations(neurons[i]); });
    rand_n[i] = calibrated_count(
        seconds, [&] { sink = static_cast<float>(bench::rand_calls_for(n.count_weights())); });
  }

  std::vector<measurement> m(count);
  std::vector<hashnet::network> pool;
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < count; ++i) {
      const hashnet::network& n = networks[i];
      const std::vector<float>& in = inputs[i];
      const topology& t = kTopologies[i];
      m[i].feed_forward.push_back(seconds_per_call(ff_n[i], [&] { sink = n.feed_forward(in)[0]; }));
      m[i].reference.push_back(
          seconds_per_call(ref_n[i], [&] { sink = hashnet::reference_feed_forward(n, in)[0]; }));
      m[i].activations.push_back(seconds_per_call(act_n[i], [&] { activations(neurons[i]); }));
      // Networks are kept until the measurement ends: destruction is not part of construction.
      pool.clear();
      pool.reserve(static_cast<std::size_t>(build_n[i]));
      m[i].construct.push_back(seconds_per_call(
          build_n[i], [&] { pool.emplace_back(t.inputs, t.outputs, t.hidden, t.width); }));
      pool.clear();
      m[i].rand_calls.push_back(seconds_per_call(
          rand_n[i], [&] { sink = static_cast<float>(bench::rand_calls_for(n.count_weights())); }));
    }
  }

  std::printf(
      "\n%d interleaved rounds; ratio of speeds: median [smallest, largest of the rounds]\n\n",
      rounds);
  std::printf(
      "| topology | weights | feed_forward ns | reference ns | feed_forward vs reference |"
      " its activations alone ns | construct ns | rand() calls ns |"
      " construct vs its rand() calls |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  for (std::size_t i = 0; i < count; ++i) {
    const topology& t = kTopologies[i];
    std::vector<double> ff_ratio, build_ratio;
    for (std::size_t r = 0; r < m[i].feed_forward.size(); ++r) {
      ff_ratio.push_back(m[i].reference[r] / m[i].feed_forward[r]);
      build_ratio.push_back(m[i].rand_calls[r] / m[i].construct[r]);
    }
    std::printf(
        "| (%d,%d,%d,%d) | %d | %.0f | %.0f | %.2f [%.2f, %.2f] | %.0f | %.0f | %.0f "
        "| %.2f [%.2f, %.2f] |\n",
        t.inputs, t.outputs, t.hidden, t.width, networks[i].count_weights(),
        median(m[i].feed_forward) * 1e9, median(m[i].reference) * 1e9, median(ff_ratio),
        *std::min_element(ff_ratio.begin(), ff_ratio.end()),
        *std::max_element(ff_ratio.begin(), ff_ratio.end()), median(m[i].activations) * 1e9,
        median(m[i].construct) * 1e9, median(m[i].rand_calls) * 1e9, median(build_ratio),
        *std::min_element(build_ratio.begin(), build_ratio.end()),
        *std::max_element(build_ratio.begin(), build_ratio.end()));
  }
  activation_table(rounds, seconds);
  return 0;
}
