// What the program's own allocation functions (allocation.cpp) promise beyond the standard ones.
//
// They replace the global `operator new` and `operator delete` of every executable of the
// project, so that:
// - every failed allocation, in the program's code and in the standard library alike, ends in
//   out_of_memory(); the nothrow forms keep their contract and return a null pointer;
// - small blocks are cheap to have: a freed block of up to `largest_cached_block` bytes is kept
//   by the thread that freed it and handed out again to its next request of that size class,
//   instead of a round trip through malloc and free. Networks are made of many such blocks (a
//   neuron's weights, a layer's neurons, an evaluation's output list). Each thread keeps at most
//   `cached_bytes_per_class` bytes per class, returns them to malloc when it ends, and gives
//   all of them back before memory is declared exhausted.
#pragma once

#include <cstddef>
#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HASHNET_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HASHNET_ADDRESS_SANITIZER 1
#endif

namespace allocation {

/// Whether this build keeps freed small blocks. It needs glibc (which tells a block's size) and
/// is left out under AddressSanitizer, which must see every block freed to find use after free.
#if defined(__GLIBC__) && !defined(HASHNET_ADDRESS_SANITIZER)
constexpr bool caches_small_blocks = true;
#else
constexpr bool caches_small_blocks = false;
#endif

/// Requests are rounded up to a multiple of this many bytes, which makes their size class.
constexpr std::size_t size_class_step = 16;
/// The largest request served from the cache.
constexpr std::size_t largest_cached_block = 256;
/// How many bytes of freed blocks of one size class a thread keeps at most.
constexpr std::size_t cached_bytes_per_class = 64 * 1024;

}  // namespace allocation
