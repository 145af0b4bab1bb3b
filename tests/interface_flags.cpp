// Compiled with nothing but what hashnet::net's interface gives a consumer: on 32-bit x86 with
// the compilers that take GCC's options, the consumer's own float arithmetic runs on SSE2, as the
// component's does, and not on the x87 unit.
#include <hashnet/network.h>

#if defined(__i386__) && defined(__GNUC__) && !defined(__SSE2_MATH__)
#error "hashnet::net gives a 32-bit x86 consumer no SSE2 arithmetic (-msse2 -mfpmath=sse)"
#endif
#if defined(__FLT_EVAL_METHOD__) && __FLT_EVAL_METHOD__ != 0
#error "hashnet::net's consumer evaluates floats in a wider type (FLT_EVAL_METHOD is not 0)"
#endif
