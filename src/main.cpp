// The program's entry point: writes "#" to standard output and ends with status 0.
#include <csignal>
#include <string>

#include "net/out_of_memory.h"
#include "print.h"

int main() {
#ifdef SIGPIPE
  // On POSIX systems a write to a pipe whose reader has gone would kill the process; the write
  // should fail quietly instead, as it does on Windows.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // The program's allocations end as the component's do when memory runs out; one routine,
  // which the program carries with the rest of the component.
  hashnet::exit_on_exhaustion([] { print(std::string("#")); });
  return 0;
}
