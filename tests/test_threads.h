// Threads for the tests: std::thread, and on Windows the Windows API, which every mingw-w64
// toolchain has (Debian's win32-threads one has no std::thread) and which msvcrt.dll serves
// like any thread of the process.
#pragma once

#include <cstdlib>
#include <vector>

#ifdef _WIN32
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

namespace test {

#ifdef _WIN32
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
#ifdef _WIN32
  std::vector<detail::thread_start<Body>> starts;
  for (int i = 0; i < count; ++i) starts.push_back({&body, i});
  std::vector<HANDLE> threads;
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
  for (int i = 0; i < count; ++i) threads.emplace_back([&body, i] { body(i); });
  for (auto& thread : threads) thread.join();
#endif
}

}  // namespace test
