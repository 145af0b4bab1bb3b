// Evolves a population of networks into XOR: the flat weight lists are the genomes, a genome's
// fitness is its squared error over the four cases, and each generation is bred by tournament
// selection, crossing two parents' lists and gaussian mutation. The population is evaluated on
// several threads, each with a network of its own. The best genome is then stored as text and
// restored into a fresh network, which must give the same outputs bit for bit. Exits with status
// 0 once the population has solved XOR and the restored network agrees.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "hashnet/network.h"

// Debian's default mingw-w64 compiler (win32 threads) has no std::thread: there the threads are
// the Windows API's, which msvcrt.dll serves like any other.
#if defined(_WIN32) && defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS)
#define EVOLUTION_WINDOWS_THREADS 1
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <thread>
#endif

namespace {

// The topology every genome belongs to: 2 inputs, 1 output, 1 hidden layer of 4 neurons.
constexpr std::int32_t kInputs = 2, kOutputs = 1, kHiddenLayers = 1, kNeuronsPerHidden = 4;
constexpr std::size_t kPopulation = 48;
constexpr std::size_t kThreads = 4;
constexpr int kGenerations = 300;
constexpr std::size_t kTournament = 3;
constexpr double kMutationRate = 0.25;  // chance that a weight moves
constexpr double kMutationStep = 0.5;   // standard deviation of a move

struct sample {
  std::vector<float> inputs;
  float target;
};

const sample kXor[] = {{{0, 0}, 0}, {{0, 1}, 1}, {{1, 0}, 1}, {{1, 1}, 0}};

using genome = std::vector<float>;

#ifdef EVOLUTION_WINDOWS_THREADS
template <typename Body>
struct thread_start {
  const Body* body;
  std::size_t index;
};

template <typename Body>
DWORD WINAPI run_thread(LPVOID start) {
  const auto* s = static_cast<const thread_start<Body>*>(start);
  (*s->body)(s->index);
  return 0;
}
#endif

// Runs body(0) ... body(count - 1), each on a thread of its own, and waits for all of them.
template <typename Body>
void on_threads(std::size_t count, const Body& body) {
#ifdef EVOLUTION_WINDOWS_THREADS
  std::vector<thread_start<Body>> starts;
  for (std::size_t i = 0; i < count; ++i) starts.push_back({&body, i});
  std::vector<HANDLE> threads;
  for (thread_start<Body>& start : starts) {
    HANDLE thread = CreateThread(nullptr, 0, &run_thread<Body>, &start, 0, nullptr);
    if (thread == nullptr) std::abort();
    threads.push_back(thread);
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
#else
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) threads.emplace_back([&body, i] { body(i); });
  for (std::thread& thread : threads) thread.join();
#endif
}

// The network's one output, or NaN where it gave none (an input list of another length gets an
// empty list back); NaN fails every comparison below.
float output_of(const hashnet::network& n, const std::vector<float>& inputs) {
  const std::vector<float> outputs = n.feed_forward(inputs);
  return outputs.empty() ? std::numeric_limits<float>::quiet_NaN() : outputs[0];
}

// Sum of squared errors over the four cases: lower is fitter.
double error_of(const hashnet::network& n) {
  double error = 0;
  for (const sample& s : kXor) {
    const double d = static_cast<double>(output_of(n, s.inputs)) - s.target;
    error += d * d;
  }
  return error;
}

bool solves_xor(const hashnet::network& n) {
  for (const sample& s : kXor) {
    const float output = output_of(n, s.inputs);
    if (!(std::fabs(output - s.target) < 0.2f)) return false;
  }
  return true;
}

// Uniform in [0, 1), from the C library's generator, whatever its RAND_MAX.
double uniform() { return std::rand() / (static_cast<double>(RAND_MAX) + 1.0); }

// A standard normal deviate (Box-Muller).
double gaussian() {
  const double u = 1.0 - uniform();  // in (0, 1], so that the logarithm is finite
  const double v = uniform();
  return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
}

// The fittest of kTournament genomes drawn at random.
std::size_t tournament(const std::vector<double>& error) {
  std::size_t best = static_cast<std::size_t>(std::rand()) % kPopulation;
  for (std::size_t i = 1; i < kTournament; ++i) {
    const std::size_t other = static_cast<std::size_t>(std::rand()) % kPopulation;
    if (error[other] < error[best]) best = other;
  }
  return best;
}

// One-point crossing: the first parent's weights before a random cut, the second's from it on.
genome crossed(const genome& a, const genome& b) {
  const std::size_t cut = static_cast<std::size_t>(std::rand()) % (a.size() + 1);
  genome child(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(cut));
  child.insert(child.end(), b.begin() + static_cast<std::ptrdiff_t>(cut), b.end());
  return child;
}

void mutate(genome& g) {
  for (float& w : g) {
    if (uniform() < kMutationRate) w += static_cast<float>(kMutationStep * gaussian());
  }
}

// Every genome's error, the population shared out over the threads: thread t evaluates genomes
// t, t + kThreads, ... in a network of its own and writes only their slots, so the result is the
// same whatever the order the threads run in.
std::vector<double> errors_of(const std::vector<genome>& population, const hashnet::network& n) {
  std::vector<double> error(population.size());
  std::vector<hashnet::network> networks(kThreads, n);  // import_weights changes its network
  on_threads(kThreads, [&](std::size_t t) {
    hashnet::network& mine = networks[t];
    for (std::size_t i = t; i < population.size(); i += kThreads) {
      mine.import_weights(population[i]);
      error[i] = error_of(mine);
    }
  });
  return error;
}

std::uint32_t bits_of(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

float float_of(std::uint32_t b) {
  float f;
  std::memcpy(&f, &b, sizeof f);
  return f;
}

// A genome as text: the four numbers of its topology, the count of weights, then each weight's
// bits in hexadecimal, so that reading it back gives every weight exactly.
std::string stored(const hashnet::network& n) {
  std::ostringstream out;
  out << n.input_count << ' ' << n.output_count << ' ' << n.hidden_layer_count << ' '
      << n.neurons_per_hidden_layer << '\n';
  const genome weights = n.export_weights();
  out << weights.size() << '\n' << std::hex;
  for (float w : weights) out << bits_of(w) << '\n';
  return out.str();
}

// The network a stored genome describes, built with its topology and given its weights; false
// where the text is not one.
bool restored(const std::string& text, hashnet::network& n) {
  std::istringstream in(text);
  std::int32_t inputs, outputs, hidden_layers, neurons_per_hidden;
  std::size_t count;
  if (!(in >> inputs >> outputs >> hidden_layers >> neurons_per_hidden >> count)) return false;
  genome weights;
  in >> std::hex;
  for (std::uint32_t b; weights.size() < count && in >> b;) weights.push_back(float_of(b));
  n = hashnet::network(inputs, outputs, hidden_layers, neurons_per_hidden);
  if (weights.size() != count || static_cast<std::size_t>(n.count_weights()) != count) return false;
  n.import_weights(weights);
  return true;
}

}  // namespace

int main() {
  std::srand(7);  // the component never seeds the generator itself
  // The first generation: each network drawn from rand, its weight list its genome.
  std::vector<genome> population;
  for (std::size_t i = 0; i < kPopulation; ++i) {
    population.push_back(
        hashnet::network(kInputs, kOutputs, kHiddenLayers, kNeuronsPerHidden).export_weights());
  }
  hashnet::network best(kInputs, kOutputs, kHiddenLayers, kNeuronsPerHidden);

  bool solved = false;
  for (int generation = 0; generation <= kGenerations; ++generation) {
    const std::vector<double> error = errors_of(population, best);
    std::size_t fittest = 0;
    for (std::size_t i = 1; i < kPopulation; ++i) {
      if (error[i] < error[fittest]) fittest = i;
    }
    best.import_weights(population[fittest]);
    if (generation % 10 == 0) {
      std::printf("generation %d: best error %.6f\n", generation, error[fittest]);
    }
    if (solves_xor(best)) {
      std::printf("generation %d: best error %.6f, solved\n", generation, error[fittest]);
      solved = true;
      break;
    }
    // The next generation: the fittest as it is, the rest bred from tournament winners.
    std::vector<genome> next{population[fittest]};
    while (next.size() < population.size()) {
      genome child = crossed(population[tournament(error)], population[tournament(error)]);
      mutate(child);
      next.push_back(std::move(child));
    }
    population.swap(next);
  }

  std::printf("\n a b | xor | network\n");
  for (const sample& s : kXor) {
    std::printf(" %.0f %.0f |  %.0f  | %.4f\n", s.inputs[0], s.inputs[1], s.target,
                output_of(best, s.inputs));
  }
  if (!solved) {
    std::printf("not solved\n");
    return 1;
  }

  // Kept as text, brought back into a network of its own: the same bits at every input tried.
  const std::string text = stored(best);
  std::printf("\nstored genome:\n%s", text.c_str());
  hashnet::network again;
  if (!restored(text, again)) {
    std::printf("the stored genome does not read back\n");
    return 1;
  }
  int compared = 0;
  for (int a = 0; a <= 8; ++a) {
    for (int b = 0; b <= 8; ++b) {
      const std::vector<float> inputs{static_cast<float>(a) / 8, static_cast<float>(b) / 8};
      const std::vector<float> want = best.feed_forward(inputs), got = again.feed_forward(inputs);
      bool same = want.size() == got.size();
      for (std::size_t k = 0; same && k < want.size(); ++k)
        same = bits_of(want[k]) == bits_of(got[k]);
      if (!same) {
        std::printf("restored network differs at (%g, %g)\n", inputs[0], inputs[1]);
        return 1;
      }
      ++compared;
    }
  }
  std::printf("restored: the same bits at %d inputs\n", compared);
  return 0;
}
