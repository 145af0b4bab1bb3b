// Times the component where Google Benchmark and FANN are not at hand (the Windows build, run
// under wine): feed_forward against the plain reference of the same build, and construction
// against its rand() calls alone, on the benchmark's topologies. Rounds are interleaved
// (rounds.h); each ratio is the median of the per-round ratios, shown with its quartiles.
//
// Usage: timing_driver [ROUNDS] [MILLISECONDS_PER_MEASUREMENT] [activation]   (defaults 11 and 20)
// With `activation`, only the activation's tables (activation_tables below).
#include <algorithm>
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
#include "rounds.h"
#include "topologies.h"

namespace {

using bench::kTopologies;
using bench::topology;

using bench::contender;
using bench::interleaved_rounds;
using bench::median;
using bench::quartiles_of;
using bench::timed;

// Half the distance between the first and third quartiles, relative to the median: how noisy
// the rounds were.
double half_spread(const std::vector<double>& v) {
  const bench::quartiles q = quartiles_of(v);
  return (q.q3 - q.q1) / 2 / q.median;
}

// "median [first quartile–third quartile]" of the rounds' ratios.
std::string ratio_cell(const std::vector<double>& r) {
  const bench::quartiles q = quartiles_of(r);
  char cell[64];
  std::snprintf(cell, sizeof cell, "%.2f [%.2f–%.2f]", q.median, q.q1, q.q3);
  return cell;
}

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
    std::vector<int> way_of;
    std::vector<contender> cs;
    for (int w = 0; w < ways; ++w) {
      if (!runs(w)) continue;
      way_of.push_back(w);
      cs.push_back(timed([&, w] {
        run(w, sums, out);
        sink = out[0];
      }));
    }
    const std::vector<std::vector<double>> measured = interleaved_rounds(rounds, seconds, cs);
    std::vector<double> times[ways];
    for (std::size_t c = 0; c < cs.size(); ++c) {
      for (const double t : measured[c]) times[way_of[c]].push_back(t / static_cast<double>(width));
    }
    std::printf("| %zu |", width);
    for (int w = 0; w < ways; ++w) {
      if (times[w].empty()) {
        std::printf(" - |");
      } else {
        std::printf(" %.2f |", median(times[w]) * 1e9);
      }
    }
    std::printf(" %.2f |\n", median(bench::ratios(times[0], times[ways - 1])));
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
      std::vector<int> way_of;
      std::vector<contender> cs;
      for (int w = 0; w < ways; ++w) {
        if (!runs(w)) continue;
        way_of.push_back(w);
        cs.push_back(timed([&call, w] { call(w); }));
      }
      const std::vector<std::vector<double>> measured = interleaved_rounds(rounds, seconds, cs);
      std::vector<double> times[ways];
      for (std::size_t c = 0; c < cs.size(); ++c) times[way_of[c]] = measured[c];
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
  std::vector<contender> cs;
  for (std::size_t i = 0; i < networks.size(); ++i) {
    cs.push_back(timed([&, i] { sink = networks[i].feed_forward(inputs[i])[0]; }));
  }
  const std::vector<std::vector<double>> times = interleaved_rounds(rounds, seconds, cs);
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

  // keeps each result observable, so that no call is optimised away
  volatile float sink = 0.0f;
  std::vector<hashnet::network> networks;
  std::vector<std::vector<float>> inputs;
  for (const topology& t : kTopologies) {
    networks.push_back(bench::network_for(t));
    inputs.push_back(bench::inputs_for(networks.back()));
  }

  const std::size_t count = networks.size();
  // The activations an evaluation computes, on sums of a spread of values.
  const auto activations = [&sink](long how_many) {
    float last = 0.0f;
    for (long k = 0; k < how_many; ++k) {
      last += hashnet::network::logistic(0.001f * static_cast<float>(k % 2000) - 1.0f, 1.0f);
    }
    sink = last;
  };
  std::printf(
      "\n%d interleaved rounds a topology; ratio of speeds: median [first–third quartile of the "
      "rounds' ratios]\n\n",
      rounds);
  std::printf(
      "| topology | weights | feed_forward ns | reference ns | feed_forward vs reference |"
      " its activations alone ns | construct ns | rand() calls ns |"
      " construct vs its rand() calls |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  std::vector<hashnet::network> pool;
  for (std::size_t i = 0; i < count; ++i) {
    const hashnet::network& n = networks[i];
    const std::vector<float>& in = inputs[i];
    const topology& t = kTopologies[i];
    long neurons = 0;
    for (const hashnet::layer& l : n.layers) neurons += static_cast<long>(l.neurons.size());
    const auto build = [&] { pool.emplace_back(t.inputs, t.outputs, t.hidden, t.width); };
    enum { feed_forward, reference, activations_alone, construct, rand_calls };
    const std::vector<std::vector<double>> m = interleaved_rounds(
        rounds, seconds,
        {timed([&] { sink = n.feed_forward(in)[0]; }),
         timed([&] { sink = hashnet::reference_feed_forward(n, in)[0]; }),
         timed([&] { activations(neurons); }),
         // Networks are kept until the measurement ends: destruction is not part of
         // construction.
         [&](long calls) {
           pool.clear();
           pool.reserve(static_cast<std::size_t>(calls));
           const double each = bench::seconds_per_call(calls, build);
           pool.clear();
           return each;
         },
         timed([&] { sink = static_cast<float>(bench::rand_calls_for(n.count_weights())); })});
    std::printf("| (%d,%d,%d,%d) | %d | %.0f | %.0f | %s | %.0f | %.0f | %.0f | %s |\n", t.inputs,
                t.outputs, t.hidden, t.width, n.count_weights(), median(m[feed_forward]) * 1e9,
                median(m[reference]) * 1e9,
                ratio_cell(bench::ratios(m[reference], m[feed_forward])).c_str(),
                median(m[activations_alone]) * 1e9, median(m[construct]) * 1e9,
                median(m[rand_calls]) * 1e9,
                ratio_cell(bench::ratios(m[rand_calls], m[construct])).c_str());
  }
  activation_table(rounds, seconds);
  return 0;
}
