// Runs out of memory in several threads at once. The probe first writes a line to standard
// output through stdio and another through std::cout (held in the buffers while standard output
// is a file) and registers an exit handler; then its threads copy and evaluate one network over
// and over, and once all of them are at it every allocation fails. The process should end with
// one "out of memory" line on standard error, status 1, the two buffered lines delivered, and
// the exit handler not run.
//
// `oom_threads_probe flushing` adds a thread that flushes every stream (fflush(nullptr)) over
// and over meanwhile, as a caller's thread may, or exit does; the process should end just the
// same, not wait for ever on the C runtime's locks.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "hashnet/network.h"
#include "test_threads.h"

namespace {

// The probe's own allocation functions: those of the heap until `exhausted` is set, then a
// failure for every request, in every thread at once.
std::atomic<bool> exhausted{false};
std::atomic<int> threads_at_work{0};
constexpr int thread_count = 8;

}  // namespace

void* operator new(std::size_t size) {
  if (!exhausted.load(std::memory_order_relaxed)) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  const bool flushing = argc > 1 && std::string(argv[1]) == "flushing";
  std::printf("written through stdio before the failure\n");
  std::cout << "written through std::cout before the failure\n";
  std::atexit([] { std::fputs("exit handler ran\n", stderr); });

  std::srand(1);
  const hashnet::network shared(16, 4, 3, 40);
  const std::vector<float> inputs(16, 0.5f);
  test::on_threads(thread_count + 2, [&](int thread) {
    if (thread == thread_count) {
      if (!flushing) return;
      for (;;) std::fflush(nullptr);
    }
    if (thread == thread_count + 1) {
      // The last one, started when every thread is (starting one allocates), waits until every
      // evaluating thread has copied and evaluated once.
      while (threads_at_work.load() < thread_count) {
      }
      exhausted.store(true);
      return;
    }
    bool counted = false;
    for (;;) {
      const hashnet::network copy = shared;
      if (copy.feed_forward(inputs).empty()) std::abort();
      if (!counted) threads_at_work.fetch_add(1);
      counted = true;
    }
  });
  std::fputs("the threads came back\n", stderr);
  return 0;
}
