#include "net/out_of_memory.h"

#include <cstdio>
#include <cstdlib>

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
  // What the caller's streams still hold is delivered. std::exit would then run the exit
  // handlers and static destructors while other threads go on: it may not be called by two
  // threads at once, and under wine it removes the unwind tables that a later failure in another
  // thread still needs. _Exit ends every thread at once and runs nothing more.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace hashnet
