// The exponential function of the platform's C library, which the activation is defined with.
// Internal to the component.
#pragma once

#include <cmath>

#if defined(_WIN32) && defined(__MINGW32__) && !defined(_UCRT)
// mingw-w64 puts its own exp (x87 code from its support library, libmingwex) in the place of
// msvcrt.dll's, and the two disagree in the last bit on a few arguments in a thousand. The
// component computes with msvcrt's, the C runtime every Windows program of this kind has, by
// calling through the import table slot of msvcrt.dll's `exp` (the import library keeps the
// slot although it leaves out the direct name). Because the component makes the call itself, a
// program that links it gets msvcrt's exp whatever else it links.
extern "C" double (*const hashnet_msvcrt_exp)(double) __asm__("__imp__exp");
#endif

namespace hashnet {

/// The largest |x| the component asks the C library's exp for on Windows: past it every exp is
/// past the range of double (e^-745.2 is below the least subnormal, e^709.8 above the largest
/// double), 0 below and infinite above, and so is the result of a correct exp there.
inline constexpr double c_library_exp_limit = 800.0;

/// e^x by the C library the component is defined with: msvcrt.dll on Windows (asked only for
/// |x| <= c_library_exp_limit, with the same result as a correct exp), the system's libm
/// elsewhere.
inline double c_library_exp(double x) {
#if defined(_WIN32) && defined(__MINGW32__) && !defined(_UCRT)
  // msvcrt is asked only inside the limit, since not every one gets huge arguments right
  // (wine's gives back the argument itself below -1024). NaN passes both tests and stays NaN.
  if (x < -c_library_exp_limit) x = -c_library_exp_limit;
  if (x > c_library_exp_limit) x = c_library_exp_limit;
  return hashnet_msvcrt_exp(x);
#else
  return std::exp(x);
#endif
}

}  // namespace hashnet
