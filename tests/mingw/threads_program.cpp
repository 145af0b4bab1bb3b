// A Windows program that evaluates one network from eight threads, as an embedder's would: built
// by the project's win32-threads toolchain on the Windows API and, against the same library, by
// the posix-threads one on std::thread. It prints the bits of one thread's outputs, which both
// builds must give alike, then "threads agree" and status 0 when every thread got those bits.
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hashnet/network.h"
#include "test_threads.h"

namespace {

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

int main() {
  std::srand(3);
  const hashnet::network n(6, 3, 3, 70);
  // Literals: arithmetic here would round differently where a compiler evaluates floats on the
  // x87 unit (the posix build is compiled without the project's SSE2 flags).
  const std::vector<std::vector<float>> inputs = {
      {0.5f, -1.25f, 3.0f, 0.1f, -0.7f, 2.5f},
      {-4.0f, 4.0f, 0.0f, -0.0f, 1e-3f, 100.0f},
      {0.3f, 0.3f, 0.3f, 0.3f, 0.3f, 0.3f},
      {1e-40f, -2.0f, 7.75f, -3.5f, 0.25f, -0.125f},
  };
  std::vector<std::vector<float>> expected;
  for (const auto& list : inputs) expected.push_back(n.feed_forward(list));
  const std::vector<float> weights = n.export_weights();

  constexpr int thread_count = 8;
  std::vector<int> differing(thread_count, 0);
  test::on_threads(thread_count, [&](int thread) {
    for (int round = 0; round < 50; ++round) {
      bool same = same_bits(n.export_weights(), weights);
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        same = same && same_bits(n.feed_forward(inputs[i]), expected[i]);
      }
      if (!same) ++differing[static_cast<std::size_t>(thread)];
    }
  });

  for (const auto& outputs : expected) {
    for (float v : outputs) {
      std::uint32_t b;
      std::memcpy(&b, &v, sizeof b);
      std::printf(" %08" PRIx32, b);
    }
    std::printf("\n");
  }
  int total = 0;
  for (int d : differing) total += d;
  if (total != 0) {
    std::printf("%d rounds differ\n", total);
    return 1;
  }
  std::printf("threads agree\n");
  return 0;
}
