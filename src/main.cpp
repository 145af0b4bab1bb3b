// The program's entry point: writes "#" to standard output and ends with status 0.
#include <csignal>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>

#include "print.h"

namespace {

// What the component does when memory runs out, in the program's own terms: whatever standard
// output holds is delivered, "out of memory" and a line end go to standard error, and the
// status is 1. The program has one thread, so returning from main ends it as well as the
// component's immediate exit would; the line is one write of a constant, which allocates nothing.
int out_of_memory() {
  std::fflush(nullptr);
  static const char message[] = "out of memory\n";
  std::fwrite(message, 1, sizeof message - 1, stderr);
  std::fflush(stderr);
  return 1;
}

}  // namespace

int main() {
#ifdef SIGPIPE
  // On POSIX systems a write to a pipe whose reader has gone would kill the process; the write
  // should fail quietly instead, as it does on Windows.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  try {
    print(std::string("#"));
  } catch (const std::bad_alloc&) {
    return out_of_memory();
  } catch (const std::length_error&) {
    return out_of_memory();
  }
  return 0;
}
