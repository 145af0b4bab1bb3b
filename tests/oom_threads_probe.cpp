// Runs out of memory in several threads at once. The probe first gives standard output a full
// buffer of its own and writes a line to it through stdio and another through std::cout, writes a
// line to a file of its own ("stream", in the working directory, also fully buffered), and
// registers an exit handler; then its threads copy and evaluate one network over and over, and
// once all of them are at it every allocation fails. The process should end with one "out of
// memory" line on standard error, status 1, the three buffered lines delivered, and the exit
// handler not run. Only the flush of every stream before the out-of-memory line can deliver
// those lines (the buffers are far from full), so without it they are lost on every run.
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
std::atomic<int> threads_started{0};  // threads whose own function has begun
std::atomic<int> threads_at_work{0};  // evaluating threads that have copied and evaluated once
constexpr int thread_count = 8;

// Full buffering with buffers of the probe's own: glibc buffers a file so anyway, but msvcrt
// writes a printf at once while the stream has no buffer yet.
char stdout_buffer[4096];
char stream_buffer[4096];

}  // namespace

void* operator new(std::size_t size) {
  if (!exhausted.load(std::memory_order_relaxed)) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  }
  throw std::bad_alloc();
}
// Not inlined: GCC would otherwise see free() take what it knows only as operator new's, and warn.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  const bool flushing = argc > 1 && std::string(argv[1]) == "flushing";
  std::setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  std::FILE* stream = std::fopen("stream", "w");
  if (stream == nullptr) return 4;
  std::setvbuf(stream, stream_buffer, _IOFBF, sizeof stream_buffer);
  std::fputs("written to a stream of the probe's own before the failure\n", stream);
  std::printf("written through stdio before the failure\n");
  std::cout << "written through std::cout before the failure\n";
  std::atexit([] { std::fputs("exit handler ran\n", stderr); });

  std::srand(1);
  const hashnet::network shared(16, 4, 3, 40);
  const std::vector<float> inputs(16, 0.5f);
  // Every thread of the probe is running, past the runtime's start of a thread, when memory runs
  // out, and none ends on its own. Under wine 8, TerminateProcess that stops a thread still in
  // wine's own start of it (its first call to the wine server, before the thread's function runs)
  // crashes wine's signal handler in that thread now and then: the process then ends by SIGSEGV
  // (status 139) after the out-of-memory line, or wine prints "wine client error:0: recvmsg:
  // Connection reset by peer" to standard error. So exhaustion waits until every thread has
  // begun, and the threads with nothing more to do wait for the end instead of returning.
  test::on_threads(thread_count + 2, [&](int thread) {
    threads_started.fetch_add(1);
    if (thread == thread_count) {
      if (!flushing) test::wait_for_ever();
      for (;;) std::fflush(nullptr);
    }
    if (thread == thread_count + 1) {
      // The last one waits until every thread runs and every evaluating thread has copied and
      // evaluated once.
      while (threads_started.load() < thread_count + 2 || threads_at_work.load() < thread_count) {
      }
      exhausted.store(true);
      test::wait_for_ever();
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
