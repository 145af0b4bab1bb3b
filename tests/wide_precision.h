// Long double arithmetic at its full 64-bit significand for the tests' higher-precision
// references: 32-bit Windows programs start with the x87 unit at double precision, which
// in_wide_precision sets aside for the body and restores after it.
#pragma once

#if defined(_WIN32) && defined(__i386__)
#include <float.h>
#endif

namespace test {

template <typename Body>
void in_wide_precision(Body body) {
#if defined(_WIN32) && defined(__i386__)
  const unsigned int before = _controlfp(0, 0);
  _controlfp(_PC_64, _MCW_PC);
  body();
  _controlfp(before, _MCW_PC);
#else
  body();
#endif
}

}  // namespace test
