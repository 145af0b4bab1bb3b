#include "net/out_of_memory.h"

#include <cstdio>
#include <cstdlib>

namespace hashnet {

void out_of_memory() noexcept {
  // One write of a constant: nothing here may allocate.
  static const char message[] = "out of memory\n";
  std::fwrite(message, 1, sizeof message - 1, stderr);
  std::exit(1);
}

}  // namespace hashnet
