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
#else
#include <pthread.h>
#include <signal.h>
#endif

namespace hashnet {

void out_of_memory() noexcept {
#ifndef _WIN32
  // A flush to a pipe whose reader has gone raises SIGPIPE, which by default ends the process at
  // once, with status 141 and without the line below. Blocked in this thread, the signal that
  // its own writes raise stays pending until the process ends below: each such write fails
  // instead, and every other stream is still flushed. The mask is this thread's alone, so the
  // caller's disposition of the signal and the other threads stay as they were. (On Windows such
  // a write fails with no signal.)
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
#endif
  // What the caller's streams hold is delivered first, while this thread holds no lock: flushing
  // every stream locks them one by one under the C runtime's lock on its list of streams, so a
  // caller's thread flushing them all at this moment (fflush(nullptr), exit) would otherwise
  // wait for standard error, held below, while this one waited for the list.
  std::fflush(nullptr);
  // Several threads may run out at once. The C runtime's own lock on standard error admits the
  // first; it keeps the lock to the end, so every later one waits on it for good instead of
  // writing its own line. The component needs no flag of its own for that.
#ifdef _WIN32
  _lock_file(stderr);
#else
  flockfile(stderr);
#endif
  // One write of a constant: nothing here may allocate. The flush is for a standard error that
  // the caller gave a buffer.
  static const char message[] = "out of memory\n";
  std::fwrite(message, 1, sizeof message - 1, stderr);
  std::fflush(stderr);
  // std::exit would now run exit handlers and static destructors while the other threads still
  // run: under wine that removes the unwind tables that a failure in another thread still needs,
  // which then ends in std::terminate. The process ends instead with every thread at once and
  // runs nothing more.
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
