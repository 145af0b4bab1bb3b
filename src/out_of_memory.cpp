// The program's one answer to memory that cannot be had.
#include "out_of_memory.h"

#include <cstdio>
#include <cstdlib>

void out_of_memory() noexcept {
  static const char message[] = "out of memory\n";
  std::fwrite(message, 1, sizeof message - 1, stderr);
  std::exit(1);
}
