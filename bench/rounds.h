// Interleaved rounds, the way every ratio of the benchmark programs is taken: each contender's
// call count is calibrated once to fill about the same time; then in each round every contender
// runs once for its count, one right after the other, the order rotated by one from round to
// round (alternated, for two), so that a change of the machine's load falls on all contenders
// of a round alike. A ratio is taken within each round, and reported as the median of the
// rounds' ratios with its first and third quartiles.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace bench {

/// Seconds per call of `work`, called `count` times in a row.
template <typename Work>
double seconds_per_call(long count, Work& work) {
  const auto start = std::chrono::steady_clock::now();
  for (long i = 0; i < count; ++i) work();
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(count);
}

/// A contender of a round: given a call count, it makes that many calls of its work and gives
/// back the seconds per call. The loop is inside, so that no indirect call is timed.
using contender = std::function<double(long)>;

template <typename Work>
contender timed(Work work) {
  return [work](long count) mutable { return seconds_per_call(count, work); };
}

/// How many calls of `c` fill about `seconds` (at least one).
inline long calibrated_count(double seconds, const contender& c) {
  long count = 1;
  while (true) {
    const double each = c(count);
    if (each * static_cast<double>(count) >= seconds / 4 || count > (1L << 28)) {
      return std::max(1L, static_cast<long>(seconds / each));
    }
    count *= 4;
  }
}

/// Seconds per call of each contender in each round, [contender][round]: `rounds` rounds of
/// about `seconds` a contender. Each timed run follows one untimed call of the same contender,
/// so that it starts from its own data in the caches, not the one before's.
inline std::vector<std::vector<double>> interleaved_rounds(int rounds, double seconds,
                                                           const std::vector<contender>& cs) {
  const std::size_t k = cs.size();
  std::vector<long> counts;
  for (const contender& c : cs) counts.push_back(calibrated_count(seconds, c));
  std::vector<std::vector<double>> times(k);
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t j = 0; j < k; ++j) {
      const std::size_t i = (j + static_cast<std::size_t>(r)) % k;
      cs[i](1);
      times[i].push_back(cs[i](counts[i]));
    }
  }
  return times;
}

/// The median and the first and third quartiles of a sample (linear interpolation between the
/// nearest ranks, as numpy's default and Python's statistics.quantiles(method="inclusive")).
struct quartiles {
  double q1, median, q3;
};

inline quartiles quartiles_of(std::vector<double> v) {
  if (v.empty()) return {0, 0, 0};
  std::sort(v.begin(), v.end());
  const auto at = [&v](double p) {
    const double pos = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
  };
  return {at(0.25), at(0.5), at(0.75)};
}

inline double median(std::vector<double> v) { return quartiles_of(std::move(v)).median; }

/// The rounds' ratios a[r] / b[r].
inline std::vector<double> ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> out;
  for (std::size_t r = 0; r < std::min(a.size(), b.size()); ++r) out.push_back(a[r] / b[r]);
  return out;
}

}  // namespace bench
