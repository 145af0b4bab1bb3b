// Measures the network component against its plain reference evaluation, FANN's fann_run, and
// the bare cost of what its operations must do (rand() calls, memcpy). Each benchmark reports
// weights per second; bench/report.py turns a JSON run into the table of ratios and a chart.
// With --rounds (rounds_main below) it takes the ratios of feed_forward and the layer-width
// sweep in interleaved rounds instead, as CSV.
#include <benchmark/benchmark.h>
#include <floatfann.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "evolution.h"
#include "floor.h"
#include "hashnet/network.h"
#include "net/fast_logistic.h"
#include "net/layer_sums.h"
#include "net/reference.h"
#include "rounds.h"
#include "topologies.h"

namespace {

using bench::inputs_for;
using bench::kTopologies;
using bench::network_for;
using bench::topology;

topology topology_of(const benchmark::State& state) {
  return kTopologies[static_cast<std::size_t>(state.range(0))];
}

void report_weights(benchmark::State& state, std::int64_t weights_per_iteration) {
  state.counters["weights_per_second"] = benchmark::Counter(
      static_cast<double>(weights_per_iteration), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["weights"] = static_cast<double>(weights_per_iteration);
}

void feed_forward(benchmark::State& state) {
  const hashnet::network n = network_for(topology_of(state));
  const std::vector<float> in = inputs_for(n);
  for (auto _ : state) benchmark::DoNotOptimize(n.feed_forward(in));
  report_weights(state, n.count_weights());
}

void reference_feed_forward(benchmark::State& state) {
  const hashnet::network n = network_for(topology_of(state));
  const std::vector<float> in = inputs_for(n);
  for (auto _ : state) benchmark::DoNotOptimize(hashnet::reference_feed_forward(n, in));
  report_weights(state, n.count_weights());
}

// FANN's network of topology `t` with the logistic activation and weights from srand(1), and
// the input list of the component's networks.
struct fann_network {
  fann* ann;
  std::vector<float> in;

  explicit fann_network(const topology& t) {
    std::vector<unsigned> layers = {static_cast<unsigned>(t.inputs)};
    for (std::int32_t i = 0; i < t.hidden; ++i) layers.push_back(static_cast<unsigned>(t.width));
    layers.push_back(static_cast<unsigned>(t.outputs));
    ann = fann_create_standard_array(static_cast<unsigned>(layers.size()), layers.data());
    // FANN's sigmoid is 1 / (1 + e^(-2 s x)); steepness 0.5 makes it the logistic function.
    fann_set_activation_function_hidden(ann, FANN_SIGMOID);
    fann_set_activation_function_output(ann, FANN_SIGMOID);
    fann_set_activation_steepness_hidden(ann, 0.5f);
    fann_set_activation_steepness_output(ann, 0.5f);
    std::srand(1);
    fann_randomize_weights(ann, -1.0f, 1.0f);
    in.resize(static_cast<std::size_t>(t.inputs));
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.01f * static_cast<float>(i % 97) - 0.4f;
  }
  fann_network(const fann_network&) = delete;
  fann_network& operator=(const fann_network&) = delete;
  ~fann_network() { fann_destroy(ann); }
};

void fann_run_(benchmark::State& state) {
  fann_network f(topology_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(fann_run(f.ann, f.in.data()));
  report_weights(state, static_cast<std::int64_t>(fann_get_total_connections(f.ann)));
}

// Construction alone: networks are kept in a pool and destroyed, untimed, when it is full.
void construct(benchmark::State& state) {
  const topology t = topology_of(state);
  std::vector<hashnet::network> pool;
  pool.reserve(64);
  for (auto _ : state) {
    if (pool.size() == pool.capacity()) {
      state.PauseTiming();
      pool.clear();
      state.ResumeTiming();
    }
    pool.emplace_back(t.inputs, t.outputs, t.hidden, t.width);
  }
  report_weights(state, hashnet::network(t.inputs, t.outputs, t.hidden, t.width).count_weights());
}

// FANN's construction of the same shape, as its users do it: fann_create_standard_array (which
// draws one rand() per connection for its first weights) and fann_randomize_weights (one more),
// so two generator values per weight, as this component draws. Destruction is not timed.
void fann_construct(benchmark::State& state) {
  const topology t = topology_of(state);
  std::vector<unsigned> layers = {static_cast<unsigned>(t.inputs)};
  for (std::int32_t i = 0; i < t.hidden; ++i) layers.push_back(static_cast<unsigned>(t.width));
  layers.push_back(static_cast<unsigned>(t.outputs));
  std::vector<fann*> pool;
  pool.reserve(64);
  const auto clear = [&] {
    for (fann* ann : pool) fann_destroy(ann);
    pool.clear();
  };
  std::int64_t weights = 0;
  for (auto _ : state) {
    if (pool.size() == pool.capacity()) {
      state.PauseTiming();
      clear();
      state.ResumeTiming();
    }
    fann* ann = fann_create_standard_array(static_cast<unsigned>(layers.size()), layers.data());
    fann_randomize_weights(ann, -1.0f, 1.0f);
    pool.push_back(ann);
  }
  if (!pool.empty()) weights = static_cast<std::int64_t>(fann_get_total_connections(pool[0]));
  clear();
  report_weights(state, weights);
}

// The rand() calls that construction cannot avoid: two per weight.
void rand_calls(benchmark::State& state) {
  const std::int64_t weights = network_for(topology_of(state)).count_weights();
  for (auto _ : state) benchmark::DoNotOptimize(bench::rand_calls_for(weights));
  report_weights(state, weights);
}

void count_weights(benchmark::State& state) {
  const hashnet::network n = network_for(topology_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(n.count_weights());
  report_weights(state, n.count_weights());
}

void export_weights(benchmark::State& state) {
  const hashnet::network n = network_for(topology_of(state));
  for (auto _ : state) benchmark::DoNotOptimize(n.export_weights());
  report_weights(state, n.count_weights());
}

void import_weights(benchmark::State& state) {
  hashnet::network n = network_for(topology_of(state));
  const std::vector<float> list = n.export_weights();
  for (auto _ : state) {
    n.import_weights(list);
    benchmark::ClobberMemory();
  }
  report_weights(state, n.count_weights());
}

// What export and import move, in one block: the same number of bytes.
void memcpy_weights(benchmark::State& state) {
  const hashnet::network n = network_for(topology_of(state));
  const std::vector<float> from = n.export_weights();
  std::vector<float> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
    benchmark::ClobberMemory();
  }
  report_weights(state, n.count_weights());
}

// One layer's sums with a chosen kernel: how the kernels compare, apart from the rest of an
// evaluation. Arguments: the kernel (its index in all_kernels, or chosen_kernel for the one
// compute takes, by its own path), the layer's neurons and its inputs.
constexpr auto chosen_kernel =
    static_cast<std::int64_t>(std::size(hashnet::layer_sums::all_kernels));
void layer_sums_with(benchmark::State& state, std::int32_t neurons, std::int32_t inputs,
                     bool chained) {
  const bool chosen = state.range(0) == chosen_kernel;
  const auto k = static_cast<hashnet::layer_sums::kernel>(state.range(0));
  if (const char* missing = chosen ? nullptr : hashnet::layer_sums::missing_feature(k)) {
    state.SkipWithError((std::string("the processor lacks ") + missing).c_str());
    return;
  }
  std::srand(1);
  const hashnet::layer l(neurons, inputs);
  std::vector<double> x(static_cast<std::size_t>(inputs));
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.01 * static_cast<double>(i % 97) - 0.4;
  std::vector<float> sums(static_cast<std::size_t>(neurons));
  const double x0 = x.empty() ? 0.0 : x[0];
  for (auto _ : state) {
    if (chosen) {
      hashnet::layer_sums::compute(l, l.neurons.size(), x.data(), x.size(), sums.data());
    } else {
      hashnet::layer_sums::compute_with(k, l, l.neurons.size(), x.data(), x.size(), sums.data());
    }
    // Chained, each call waits for the last sum of the one before, as a layer of an evaluation
    // waits for the layer before it (the sums are finite, so x[0] stays x0).
    if (chained && !x.empty() && !sums.empty()) x[0] = x0 + 0.0 * static_cast<double>(sums.back());
    benchmark::ClobberMemory();
  }
  const hashnet::layer_sums::kernel used =
      chosen ? hashnet::layer_sums::kernel_here(l.neurons.size(), x.size()) : k;
  state.SetLabel(std::string(chosen ? "chosen: " : "") + hashnet::layer_sums::name(used));
  report_weights(state, static_cast<std::int64_t>(neurons) * (inputs + 1));
}

// A square layer. Arguments: the kernel, the width.
void layer_kernel(benchmark::State& state) {
  const auto width = static_cast<std::int32_t>(state.range(1));
  layer_sums_with(state, width, width, false);
}

// The narrow layers of the small topologies, where compute chooses between one chain per neuron
// and the blocks, each call waiting for the one before: there the latency of a layer counts, not
// how many layers can overlap. Arguments: the kernel, neurons, inputs.
void narrow_layer_kernel(benchmark::State& state) {
  layer_sums_with(state, static_cast<std::int32_t>(state.range(1)),
                  static_cast<std::int32_t>(state.range(2)), true);
}

// The activations of one layer of `width` sums, into the next layer's doubles: way -1 is the
// literal formula (network::logistic, which calls the C library's exp), 0 ... variants - 1 a
// variant of the fast one (in the order of all_variants), `variants` the choice feed_forward
// makes. Reports activations per second.
constexpr auto variants =
    static_cast<std::int64_t>(std::size(hashnet::fast_logistic::all_variants));
void activation(benchmark::State& state) {
  const auto way = state.range(0);
  const auto width = static_cast<std::size_t>(state.range(1));
  const auto v = static_cast<hashnet::fast_logistic::variant>(way);
  if (way >= 0 && way < variants) {
    if (const char* missing = hashnet::fast_logistic::missing_feature(v)) {
      state.SkipWithError((std::string("the processor lacks ") + missing).c_str());
      return;
    }
  }
  std::vector<float> sums(width);
  for (std::size_t i = 0; i < width; ++i) sums[i] = 0.0137f * static_cast<float>(i % 731) - 5.0f;
  std::vector<double> out(width);
  for (auto _ : state) {
    if (way < 0) {
      for (std::size_t i = 0; i < width; ++i) {
        out[i] = static_cast<double>(hashnet::network::logistic(sums[i], 1.0f));
      }
    } else if (way < variants) {
      hashnet::fast_logistic::apply_with(v, sums.data(), width, out.data());
    } else {
      hashnet::fast_logistic::apply(sums.data(), width, out.data());
    }
    benchmark::ClobberMemory();
  }
  state.counters["activations_per_second"] =
      benchmark::Counter(static_cast<double>(width), benchmark::Counter::kIsIterationInvariantRate);
}

void ways_and_widths(benchmark::internal::Benchmark* b) {
  b->ArgNames({"way", "width"});
  for (std::int64_t way = -1; way <= variants; ++way) {
    for (std::int64_t width : {1, 2, 3, 4, 8, 16, 64, 256}) b->Args({way, width});
  }
}

// CPUs this process may run on: the thread counts of the scaling benchmark stop there.
int usable_cpus() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
#endif
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// One const network evaluated by several threads at once: total weights per second of real
// time, on the three wide shapes of the earlier results. The networks are built before any
// thread starts and only read by them.
void register_thread_scaling(const std::vector<hashnet::network>& networks) {
  for (std::size_t i = 2; i < std::min<std::size_t>(5, networks.size()); ++i) {
    const hashnet::network& n = networks[i];
    const auto evaluate = [&n](benchmark::State& state) {
      const std::vector<float> in = inputs_for(n);
      for (auto _ : state) benchmark::DoNotOptimize(n.feed_forward(in));
      // Counters are summed over the threads and their rate taken over the iterations of all
      // threads: one thread's count of weights gives the total rate.
      if (state.thread_index() == 0) report_weights(state, n.count_weights());
    };
    auto* b = benchmark::RegisterBenchmark(
        ("feed_forward_threads/topology:" + std::to_string(i)).c_str(), evaluate);
    for (int threads = 1; threads <= std::min(8, usable_cpus()); threads *= 2) b->Threads(threads);
    b->UseRealTime();
  }
}

// Every width from 1 to 160, and around 256 and 1024, for each kernel: a width off the blocks
// should cost no more than its share of a block.
void kernels_and_widths(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kernel", "width"});
  std::vector<std::int64_t> widths;
  for (std::int64_t w = 1; w <= 160; ++w) widths.push_back(w);
  for (std::int64_t w = 240; w <= 272; ++w) widths.push_back(w);
  for (std::int64_t w = 1016; w <= 1032; ++w) widths.push_back(w);
  for (hashnet::layer_sums::kernel k : hashnet::layer_sums::all_kernels) {
    for (std::int64_t width : widths) b->Args({static_cast<std::int64_t>(k), width});
  }
}

// The narrow layers of the small topologies, on each side of every threshold of kernel_for,
// for each kernel and for compute's own choice.
void kernels_and_narrow_layers(benchmark::internal::Benchmark* b) {
  b->ArgNames({"kernel", "neurons", "inputs"});
  for (std::int64_t k = 0; k <= chosen_kernel; ++k) {
    for (std::int64_t neurons :
         {1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 15, 16, 18, 20, 21, 24, 32, 48}) {
      for (std::int64_t inputs : {2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 16, 22, 23, 32})
        b->Args({k, neurons, inputs});
    }
  }
}

void topologies(benchmark::internal::Benchmark* b) {
  b->ArgName("topology");
  for (std::size_t i = 0; i < std::size(kTopologies); ++i) b->Arg(static_cast<std::int64_t>(i));
}

BENCHMARK(feed_forward)->Apply(topologies);
BENCHMARK(reference_feed_forward)->Apply(topologies);
BENCHMARK(fann_run_)->Name("fann_run")->Apply(topologies);
BENCHMARK(construct)->Apply(topologies);
BENCHMARK(fann_construct)->Apply(topologies);
BENCHMARK(rand_calls)->Apply(topologies);
BENCHMARK(count_weights)->Apply(topologies);
BENCHMARK(export_weights)->Apply(topologies);
BENCHMARK(import_weights)->Apply(topologies);
BENCHMARK(memcpy_weights)->Apply(topologies);
BENCHMARK(layer_kernel)->Apply(kernels_and_widths);
BENCHMARK(narrow_layer_kernel)->Apply(kernels_and_narrow_layers);
BENCHMARK(activation)->Apply(ways_and_widths);

// Interleaved rounds (rounds.h), in place of Google Benchmark's repetitions, for the figures
// that are ratios: each round runs every contender once for its calibrated time, one right
// after the other, and a ratio is taken within the round. Output: CSV on standard output, with
// the run's context in lines that start with '#'.

void print_context(const char* mode, int rounds, double seconds) {
  std::printf("# mode,%s\n# rounds,%d\n# ms_per_measurement,%g\n", mode, rounds, seconds * 1e3);
  std::printf("# build_type,%s\n# compiler,%s\n# flags,%s\n", HASHNET_BENCH_BUILD_TYPE,
              HASHNET_BENCH_COMPILER " " __VERSION__, HASHNET_BENCH_FLAGS);
  std::printf("# fastest_kernel,%s\n",
              hashnet::layer_sums::name(hashnet::layer_sums::fastest_available()));
}

void print_quartiles(const std::vector<double>& v, double scale) {
  const bench::quartiles q = bench::quartiles_of(v);
  std::printf(",%.4g,%.4g,%.4g", q.q1 * scale, q.median * scale, q.q3 * scale);
}

// feed_forward, reference_feed_forward and fann_run on each topology of topologies.h, a round
// being one run of each; the ratios are the other's time over feed_forward's. Where floor.h has
// the shape, its floor runs in the same rounds, and over_floor is feed_forward's time over the
// floor's.
int topology_rounds(int rounds, double seconds, std::int64_t max_weights) {
  print_context("topologies", rounds, seconds);
  std::printf(
      "inputs,outputs,hidden,width,weights,feed_forward_ns,reference_ns,fann_run_ns,"
      "fann_q1,fann_median,fann_q3,reference_q1,reference_median,reference_q3,"
      "floor_ns,over_floor_q1,over_floor_median,over_floor_q3\n");
  std::vector<topology> all(std::begin(kTopologies), std::end(kTopologies));
  all.insert(all.end(), std::begin(bench::kMoreTopologies), std::end(bench::kMoreTopologies));
  all.insert(all.end(), std::begin(bench::kSmallTopologies), std::end(bench::kSmallTopologies));
  const bool floor_fma = bench::floor::uses_fma();
  for (const topology& t : all) {
    const hashnet::network n = network_for(t);
    if (n.count_weights() > max_weights) continue;
    const std::vector<float> in = inputs_for(n);
    fann_network f(t);
    std::vector<bench::contender> cs = {
        bench::timed([&] { benchmark::DoNotOptimize(n.feed_forward(in)); }),
        bench::timed([&] { benchmark::DoNotOptimize(hashnet::reference_feed_forward(n, in)); }),
        bench::timed([&] { benchmark::DoNotOptimize(fann_run(f.ann, f.in.data())); })};
    bench::floor::visit_shape(t.inputs, t.outputs, t.hidden, t.width, [&](auto s) {
      using S = decltype(s);
      if (!bench::floor::fits<S>(n)) return;
      cs.push_back(bench::timed(
          [&] { benchmark::DoNotOptimize(bench::floor::evaluate<S>(floor_fma, n, in.data())); }));
    });
    const std::vector<std::vector<double>> times = bench::interleaved_rounds(rounds, seconds, cs);
    std::printf("%d,%d,%d,%d,%d,%.0f,%.0f,%.0f", t.inputs, t.outputs, t.hidden, t.width,
                n.count_weights(), bench::median(times[0]) * 1e9, bench::median(times[1]) * 1e9,
                bench::median(times[2]) * 1e9);
    print_quartiles(bench::ratios(times[2], times[0]), 1);
    print_quartiles(bench::ratios(times[1], times[0]), 1);
    if (times.size() > 3) {
      std::printf(",%.0f", bench::median(times[3]) * 1e9);
      print_quartiles(bench::ratios(times[0], times[3]), 1);
    } else {
      std::printf(",,,,");
    }
    std::printf("\n");
    std::fflush(stdout);
  }
  return 0;
}

// One square layer's sums at every width from `from` to `to`, for each kernel named (or
// "chosen": the kernel compute chooses). The widths go in blocks from one multiple of 8 to the
// next, both ends included, whose layers are built one after another and run, for every kernel
// named, in the same rounds: a width's share of the better of its two neighbouring multiples of 8,
// and where "chosen" is named each kernel's rate against the choice's at the same width, are taken
// in each round. The first block, from 1 to 8, has no layer of width 0: there the share is of
// width 8 alone. Chained, each call waits for the last sum of the one before, as a layer of an
// evaluation waits for the layer before it (narrow_layer_kernel): what narrow layers are chosen
// by; free, calls overlap as far as the processor lets them.
int width_rounds(int rounds, double seconds, const std::vector<std::string>& kernels,
                 std::int64_t from, std::int64_t to, bool chained) {
  namespace ls = hashnet::layer_sums;
  print_context("widths", rounds, seconds);
  std::printf("# calls,%s\n", chained ? "chained" : "free");
  std::printf(
      "kernel,width,used,gterms_q1,gterms_median,gterms_q3,share_q1,share_median,share_q3,"
      "to_chosen_q1,to_chosen_median,to_chosen_q3\n");
  // "all": compute's choice, then each vector kernel the processor has that compute does not
  // already take at every width of the range (the plain kernels only by name).
  std::vector<std::string> names;
  for (const std::string& kname : kernels) {
    if (kname != "all") {
      names.push_back(kname);
      continue;
    }
    names.emplace_back("chosen");
    for (const ls::kernel k : ls::all_kernels) {
      if (k == ls::kernel::chains || k == ls::kernel::portable || !ls::available(k)) continue;
      bool always_chosen = true;
      for (std::int64_t w = from; w <= to && always_chosen; ++w) {
        const auto n = static_cast<std::size_t>(w);
        always_chosen = ls::kernel_here(n, n) == k;
      }
      if (!always_chosen) names.emplace_back(ls::name(k));
    }
  }
  struct swept {
    std::string name;
    bool chosen;
    ls::kernel k;
  };
  std::vector<swept> swept_kernels;
  for (const std::string& kname : names) {
    const bool chosen = kname == "chosen";
    ls::kernel k = ls::kernel::portable;
    if (!chosen) {
      const auto* it = std::find_if(std::begin(ls::all_kernels), std::end(ls::all_kernels),
                                    [&](ls::kernel c) { return kname == ls::name(c); });
      if (it == std::end(ls::all_kernels)) {
        std::fprintf(stderr, "network_bench: no kernel named %s\n", kname.c_str());
        return 2;
      }
      k = *it;
      if (const char* missing = ls::missing_feature(k)) {
        std::printf("# skipped,%s,the processor lacks %s\n", kname.c_str(), missing);
        continue;
      }
    }
    swept_kernels.push_back({kname, chosen, k});
  }
  const auto choice = std::find_if(swept_kernels.begin(), swept_kernels.end(),
                                   [](const swept& s) { return s.chosen; });
  const std::int64_t first = from - from % 8;
  for (std::int64_t low = first; !swept_kernels.empty() && (low == first || low < to); low += 8) {
    std::vector<std::int32_t> widths;
    const bool has_lower = low > 0;
    for (std::int64_t w = has_lower ? low : 1; w < std::min(low + 8, to + 1); ++w) {
      widths.push_back(static_cast<std::int32_t>(w));
    }
    widths.push_back(static_cast<std::int32_t>(low + 8));
    std::vector<hashnet::layer> layers;
    layers.reserve(widths.size());
    std::vector<std::vector<double>> xs;
    std::vector<std::vector<float>> sums;
    for (const std::int32_t w : widths) {
      std::srand(1);
      layers.emplace_back(w, w);
      xs.emplace_back(static_cast<std::size_t>(w));
      for (std::size_t i = 0; i < xs.back().size(); ++i) {
        xs.back()[i] = 0.01 * static_cast<double>(i % 97) - 0.4;
      }
      sums.emplace_back(static_cast<std::size_t>(w));
    }
    // Contender s * widths.size() + i: kernel s at width i.
    std::vector<bench::contender> cs;
    for (const swept& s : swept_kernels) {
      for (std::size_t i = 0; i < widths.size(); ++i) {
        // The choice as an evaluation makes it, once from the processor's basis, not in every
        // call as compute does: the kernels and the choice are timed along the same path.
        const auto w = static_cast<std::size_t>(widths[i]);
        const ls::kernel k = s.chosen ? ls::kernel_here(w, w) : s.k;
        cs.push_back(bench::timed([&, i, k] {
          const hashnet::layer& l = layers[i];
          ls::compute_with(k, l, l.neurons.size(), xs[i].data(), xs[i].size(), sums[i].data());
          // The sums are finite, so x[0] stays what it was.
          if (chained) xs[i][0] += 0.0 * static_cast<double>(sums[i].back());
          benchmark::ClobberMemory();
        }));
      }
    }
    const std::vector<std::vector<double>> times = bench::interleaved_rounds(rounds, seconds, cs);
    // Terms (weights) per second of each kernel at each width in each round.
    std::vector<std::vector<std::vector<double>>> rates(swept_kernels.size());
    for (std::size_t s = 0; s < swept_kernels.size(); ++s) {
      rates[s].resize(widths.size());
      for (std::size_t i = 0; i < widths.size(); ++i) {
        const double terms = static_cast<double>(widths[i]) * (widths[i] + 1);
        for (const double t : times[s * widths.size() + i]) rates[s][i].push_back(terms / t);
      }
    }
    for (std::size_t s = 0; s < swept_kernels.size(); ++s) {
      const swept& sk = swept_kernels[s];
      const std::vector<std::vector<double>>& r = rates[s];
      for (std::size_t i = 0; i < widths.size(); ++i) {
        const std::int32_t w = widths[i];
        // The block's upper end is the next block's lower one, but for the last block.
        if (i + 1 == widths.size() && low + 8 < to) continue;
        const ls::kernel used =
            sk.chosen ? ls::kernel_here(static_cast<std::size_t>(w), static_cast<std::size_t>(w))
                      : sk.k;
        std::printf("%s,%d,%s", sk.name.c_str(), w, ls::name(used));
        print_quartiles(r[i], 1e-9);
        if (w % 8 != 0) {
          std::vector<double> share;
          for (std::size_t round = 0; round < r[i].size(); ++round) {
            const double upper = r.back()[round];
            share.push_back(r[i][round] / (has_lower ? std::max(r.front()[round], upper) : upper));
          }
          print_quartiles(share, 1);
        } else {
          std::printf(",,,");
        }
        if (choice != swept_kernels.end()) {
          print_quartiles(
              bench::ratios(r[i],
                            rates[static_cast<std::size_t>(choice - swept_kernels.begin())][i]),
              1);
        } else {
          std::printf(",,,");
        }
        std::printf("\n");
      }
    }
    std::fflush(stdout);
  }
  return 0;
}

// The neuroevolution workload (evolution.h) on each shape of kEvolutionShapes: the timed work of
// a contender's call is the fitness of one generation, every genome's weights put into the
// network and then evaluated on every sample, by the component (import_weights, feed_forward)
// and by FANN (its weight array, fann_run). The generations are those of one seeded search,
// bred untimed beforehand; each call first copies its generation into the population it
// evaluates, untimed, as a search's breeding would have just written it. Every measurement
// starts again at the search's first generation, so that both contenders evaluate the same
// genomes in the same order.
constexpr topology kEvolutionShapes[] = {{5, 3, 2, 7}, {4, 2, 2, 16}};

int evolution_rounds(int rounds, double seconds, std::size_t generations) {
  namespace evo = bench::evolution;
  const evo::settings settings;
  constexpr std::size_t sample_count = 64;
  print_context("evolution", rounds, seconds);
  std::printf("# population,%zu\n# samples,%zu\n# generations,%zu\n", settings.population,
              sample_count, generations);
  std::printf(
      "inputs,outputs,hidden,width,weights,feed_forward_ns,fann_run_ns,fann_q1,fann_median,"
      "fann_q3,max_fitness_difference,first_best_error,last_best_error\n");
  for (const topology& t : kEvolutionShapes) {
    std::vector<evo::sample> samples = evo::samples_for(t, sample_count);
    const std::vector<std::vector<evo::genome>> search =
        evo::search(t, samples, generations, settings, 1);
    hashnet::network n(t.inputs, t.outputs, t.hidden, t.width);
    fann* ann = evo::fann_for(t);
    const evo::fann_order order = evo::fann_order_for(ann);
    std::vector<evo::genome> population = search.front();
    std::vector<double> error(population.size());
    // The contenders' fitness of the last generation, which should differ only by FANN's
    // inexactness: the largest difference relative to the component's.
    double difference = 0;
    // The fittest genome's error in the first and the last generation: the search moves.
    double first_best = HUGE_VAL, last_best = HUGE_VAL;
    for (const evo::genome& g : search.front()) {
      first_best = std::min(first_best, evo::fitness(n, g, samples));
    }
    for (std::size_t i = 0; i < search.back().size(); ++i) {
      const double ours = evo::fitness(n, search.back()[i], samples);
      const double theirs = evo::fann_fitness(ann, order, search.back()[i], samples);
      difference = std::max(difference, std::fabs(theirs - ours) / ours);
      last_best = std::min(last_best, ours);
    }
    const auto generation_of = [&](auto fitness_of) {
      return [&, fitness_of](long count) mutable {
        std::chrono::duration<double> total{0};
        for (long c = 0; c < count; ++c) {
          const std::vector<evo::genome>& g = search[static_cast<std::size_t>(c) % search.size()];
          for (std::size_t i = 0; i < population.size(); ++i) {
            population[i].assign(g[i].begin(), g[i].end());
          }
          const auto start = std::chrono::steady_clock::now();
          for (std::size_t i = 0; i < population.size(); ++i) error[i] = fitness_of(population[i]);
          total += std::chrono::steady_clock::now() - start;
          benchmark::DoNotOptimize(error.data());
          benchmark::ClobberMemory();
        }
        return total.count() / static_cast<double>(count);
      };
    };
    const std::vector<std::vector<double>> times = bench::interleaved_rounds(
        rounds, seconds,
        {generation_of([&](const evo::genome& g) { return evo::fitness(n, g, samples); }),
         generation_of(
             [&](const evo::genome& g) { return evo::fann_fitness(ann, order, g, samples); })});
    fann_destroy(ann);
    std::printf("%d,%d,%d,%d,%d,%.0f,%.0f", t.inputs, t.outputs, t.hidden, t.width,
                n.count_weights(), bench::median(times[0]) * 1e9, bench::median(times[1]) * 1e9);
    print_quartiles(bench::ratios(times[1], times[0]), 1);
    std::printf(",%.3g,%.4g,%.4g\n", difference, first_best, last_best);
    std::fflush(stdout);
  }
  return 0;
}

// network_bench --rounds=topologies|widths|evolution [--round_count=N] [--round_ms=MS]
//               [--kernels=all|chosen,avx2_fma,...] [--widths=FROM-TO] [--chained]
//               [--max_weights=N] [--generations=N]
// Defaults: 21 rounds of 20 ms a measurement for the topologies, all of them (--max_weights
// keeps those of at most N weights); 7 rounds of 10 ms, the chosen kernel, widths 24 to 1100
// and calls free to overlap for the widths; 21 rounds of 40 ms for the evolution workload, its
// shapes (5,3,2,7) and (4,2,2,16), a population of 200 genomes, 64 samples and a search of 32
// generations, which a measurement runs through from the first (again from the first after the
// last).
int rounds_main(int argc, char** argv) {
  std::string mode;
  int rounds = 0;
  double ms = 0;
  std::vector<std::string> kernels = {"chosen"};
  std::int64_t from = 24, to = 1100;
  std::int64_t max_weights = INT32_MAX;
  long generations = 32;
  bool chained = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&a](const char* flag) -> const char* {
      const std::size_t n = std::strlen(flag);
      return a.compare(0, n, flag) == 0 ? a.c_str() + n : nullptr;
    };
    if (const char* v = value("--rounds=")) {
      mode = v;
    } else if (const char* count = value("--round_count=")) {
      rounds = std::atoi(count);
    } else if (const char* each = value("--round_ms=")) {
      ms = std::atof(each);
    } else if (const char* names = value("--kernels=")) {
      kernels.clear();
      const std::string list = names;
      for (std::size_t start = 0; start <= list.size();) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma > start) kernels.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else if (const char* range = value("--widths=")) {
      char* end = nullptr;
      from = std::strtoll(range, &end, 10);
      to = *end == '-' ? std::strtoll(end + 1, &end, 10) : -1;
      if (*end != '\0' || from < 1 || to < from || to > 4096) {
        std::fprintf(stderr, "network_bench: --widths=FROM-TO, 1 <= FROM <= TO <= 4096\n");
        return 2;
      }
    } else if (a == "--chained") {
      chained = true;
    } else if (const char* most = value("--max_weights=")) {
      max_weights = std::atoll(most);
    } else if (const char* count_of = value("--generations=")) {
      generations = std::atol(count_of);
      if (generations < 1) {
        std::fprintf(stderr, "network_bench: --generations=N, N >= 1\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "network_bench: with --rounds, unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  const bool widths = mode == "widths";
  if (mode == "evolution") {
    return evolution_rounds(rounds > 0 ? rounds : 21, (ms > 0 ? ms : 40) / 1000,
                            static_cast<std::size_t>(generations));
  }
  if (!widths && mode != "topologies") {
    std::fprintf(stderr, "network_bench: --rounds=topologies, widths or evolution\n");
    return 2;
  }
  if (rounds <= 0) rounds = widths ? 7 : 21;
  if (ms <= 0) ms = widths ? 10 : 20;
  return widths ? width_rounds(rounds, ms / 1000, kernels, from, to, chained)
                : topology_rounds(rounds, ms / 1000, max_weights);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) return rounds_main(argc, argv);
  }
  // What the numbers were measured with: the build users get differs from an optimised one.
  benchmark::AddCustomContext("build_type", HASHNET_BENCH_BUILD_TYPE);
  benchmark::AddCustomContext("compiler", HASHNET_BENCH_COMPILER " " __VERSION__);
  benchmark::AddCustomContext("flags", HASHNET_BENCH_FLAGS);
  benchmark::AddCustomContext("usable_cpus", std::to_string(usable_cpus()));
  std::vector<hashnet::network> networks;
  for (const topology& t : kTopologies) networks.push_back(network_for(t));
  register_thread_scaling(networks);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
