#include "net/out_of_memory.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace hashnet {

void out_of_memory() noexcept {
  // Several threads may run out at once. The C runtime's own lock on standard error admits the
  // first; it keeps the lock to the end, so every later one waits on it for good instead of
  // writing its own line. The component needs no flag of its own for that.
#ifdef _WIN32
  _lock_file(stderr);
#else
  flockfile(stderr);
#endif
  // One write of a constant: nothing here may allocate.
  static const char message[] = "out of memory\n";
  std::fwrite(message, 1, sizeof message - 1, stderr);
  // What the caller's streams still hold is delivered. std::exit would then run exit handlers
  // and static destructors while the other threads still run: under wine that removes the
  // unwind tables that a failure in another thread still needs, which then ends in
  // std::terminate. The process ends instead with every thread at once and runs nothing more.
  std::fflush(nullptr);
#ifdef _WIN32
  // msvcrt's _Exit is ExitProcess, which still runs the DLLs' detach code after the other
  // threads are stopped wherever they were (a lock they held stays taken), and under wine now
  // and then lets the process be killed before its status is set (seen with winpthreads).
  // TerminateProcess runs nothing.
  TerminateProcess(GetCurrentProcess(), 1);
#endif
  std::_Exit(1);
}

}  // namespace hashnet
