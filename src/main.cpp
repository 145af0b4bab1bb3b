// The program's entry point: writes "#" to standard output and ends with status 0.
#include <csignal>
#include <string>

#include "print.h"

int main() {
#ifdef SIGPIPE
  // On POSIX systems a write to a pipe whose reader has gone would kill the process; the write
  // should fail quietly instead, as it does on Windows.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  print(std::string("#"));
  return 0;
}
