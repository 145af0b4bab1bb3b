// Threads for the tests: std::thread, except where the standard library is a libstdc++ for
// Windows without threads (Debian's win32-threads mingw-w64 toolchain): there the Windows API,
// whose threads msvcrt.dll serves like any other.
#pragma once

#include <cstdlib>
#include <vector>

#if defined(_WIN32) && defined(__GLIBCXX__) && !defined(_GLIBCXX_HAS_GTHREADS)
#define TEST_THREADS_WINDOWS_API 1
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <chrono>
#include <thread>
#endif

namespace test {

#ifdef TEST_THREADS_WINDOWS_API
namespace detail {

template <typename Body>
struct thread_start {
  const Body* body;
  int index;
};

template <typename Body>
DWORD WINAPI run_thread(LPVOID start) {
  const auto* s = static_cast<const thread_start<Body>*>(start);
  (*s->body)(s->index);
  return 0;
}

}  // namespace detail
#endif

/// Runs body(0) ... body(count - 1), each on a thread of its own, and waits for all of them.
/// A thread that cannot be started ends the process: the caller's checks would count on it.
template <typename Body>
void on_threads(int count, const Body& body) {
#ifdef TEST_THREADS_WINDOWS_API
  std::vector<detail::thread_start<Body>> starts;
  for (int i = 0; i < count; ++i) starts.push_back({&body, i});
  // Room for every handle first: once started, the threads may leave no memory to grow into.
  std::vector<HANDLE> threads;
  threads.reserve(starts.size());
  for (auto& start : starts) {
    HANDLE thread = CreateThread(nullptr, 0, &detail::run_thread<Body>, &start, 0, nullptr);
    if (thread == nullptr) std::abort();
    threads.push_back(thread);
  }
  for (HANDLE thread : threads) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
#else
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) threads.emplace_back([&body, i] { body(i); });
  for (auto& thread : threads) thread.join();
#endif
}

/// Blocks the calling thread until the process ends, without using a processor meanwhile.
[[noreturn]] inline void wait_for_ever() {
  for (;;) {
#ifdef TEST_THREADS_WINDOWS_API
    Sleep(INFINITE);
#else
    std::this_thread::sleep_for(std::chrono::hours(1));
#endif
  }
}

}  // namespace test
