// main of the test programs on Windows: GoogleTest's own, except that the thread GoogleTest
// starts for the main thread is started, and has started, before the first test.
//
// On Windows GoogleTest keeps SCOPED_TRACE's stack and its result reporter per thread, and the
// first use of either on a thread starts another that waits for that thread's end. In a test of
// a millisecond with a SCOPED_TRACE the process then ends while that thread is still starting,
// which wine 8 answers now and then with a segmentation fault after "[  PASSED  ]" (1 in about
// 400 runs of such tests under load). Here the thread starts before the tests, and main waits
// until it runs its first code: the loader's thread-attach call of this program's TLS callback.
#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>

namespace {

// Set by the first thread that attaches after main reset it; manual-reset, so that it stays set.
HANDLE thread_attached = CreateEventA(nullptr, TRUE, FALSE, nullptr);

void NTAPI on_thread_event(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && thread_attached != nullptr) SetEvent(thread_attached);
}

}  // namespace

// Between the C runtime's markers .CRT$XLA and .CRT$XLZ: the loader calls it for every thread.
extern "C" __attribute__((section(".CRT$XLB"), used))
const PIMAGE_TLS_CALLBACK hashnet_test_thread_callback = on_thread_event;

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (thread_attached == nullptr) {
    std::fprintf(stderr, "gtest_main: CreateEvent failed (%lu)\n", GetLastError());
    return 1;
  }
  ResetEvent(thread_attached);
  {
    // The main thread's first per-thread value: GoogleTest starts its thread here.
    SCOPED_TRACE("start-up");
  }
  if (WaitForSingleObject(thread_attached, 60000) != WAIT_OBJECT_0) {
    std::fprintf(stderr, "gtest_main: GoogleTest's thread did not start within 60 s\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
