// The replaced global allocation functions: out_of_memory() on failure, and a per-thread cache
// of freed small blocks (allocation.h says what they promise).
#include "allocation.h"

#include <cstdint>
#include <cstdlib>
#include <new>

#include "out_of_memory.h"

#if defined(_WIN32) || defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

#if defined(__GLIBC__) && !defined(HASHNET_ADDRESS_SANITIZER)
static_assert(allocation::caches_small_blocks);

using allocation::size_class_step;

constexpr std::size_t class_count = allocation::largest_cached_block / size_class_step;

// The size class of a request of at most largest_cached_block bytes: 1 ... class_count. Every
// block of class c holds at least c * size_class_step bytes.
constexpr std::size_t class_of_request(std::size_t size) {
  return size == 0 ? 1 : (size + size_class_step - 1) / size_class_step;
}

// One thread's freed blocks, a list per size class, linked through their first bytes. Every
// block in it came from malloc, so free() can always take it back.
struct small_block_cache {
  void* first[class_count + 1];
  std::uint32_t count[class_count + 1];
  bool release_registered;
  bool thread_ending;
};
// Zero-initialised and trivially destructible, so that reaching it costs no guard.
thread_local small_block_cache cache;

// Returns every cached block of this thread to malloc; true if there was any.
bool release_cached_blocks() noexcept {
  bool released = false;
  for (std::size_t c = 1; c <= class_count; ++c) {
    while (void* p = cache.first[c]) {
      cache.first[c] = *static_cast<void**>(p);
      std::free(p);
      released = true;
    }
    cache.count[c] = 0;
  }
  return released;
}

// Empties the cache when its thread ends, and sends later frees of that thread straight to
// free(). Apart from the cache so that a thread registers it only once it keeps a block.
struct release_at_thread_exit {
  bool armed = false;
  ~release_at_thread_exit() {
    release_cached_blocks();
    cache.thread_ending = true;
  }
};
thread_local release_at_thread_exit release_at_exit;

void* take_cached(std::size_t c) noexcept {
  void* p = cache.first[c];
  if (p != nullptr) {
    cache.first[c] = *static_cast<void**>(p);
    --cache.count[c];
  }
  return p;
}

// Keeps `p`, a block of at least c * size_class_step bytes, or frees it when keeping it would
// take its class past cached_bytes_per_class (a product, not a division, on every free).
void keep_or_free(void* p, std::size_t c) noexcept {
  if (c == 0 || c > class_count || cache.thread_ending ||
      (cache.count[c] + std::size_t{1}) * c * size_class_step >
          allocation::cached_bytes_per_class) {
    std::free(p);
    return;
  }
  if (!cache.release_registered) {
    cache.release_registered = true;
    release_at_exit.armed = true;  // the first touch registers its destructor for this thread
  }
  *static_cast<void**>(p) = cache.first[c];
  cache.first[c] = p;
  ++cache.count[c];
}

void* allocate_or_null(std::size_t size) noexcept {
  if (size > allocation::largest_cached_block) return std::malloc(size);
  const std::size_t c = class_of_request(size);
  if (void* p = take_cached(c)) return p;
  return std::malloc(c * size_class_step);
}

// For a block of unknown size, malloc tells how much it holds.
void release(void* p) noexcept {
  if (p != nullptr) keep_or_free(p, malloc_usable_size(p) / size_class_step);
}

// `size` is the one the block was asked for with, so it names the class it was made for.
void release_sized(void* p, std::size_t size) noexcept {
  if (p == nullptr) return;
  if (size > allocation::largest_cached_block) return std::free(p);
  keep_or_free(p, class_of_request(size));
}

#else
static_assert(!allocation::caches_small_blocks);

bool release_cached_blocks() noexcept { return false; }
void* allocate_or_null(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }
void release(void* p) noexcept { std::free(p); }
void release_sized(void* p, std::size_t) noexcept { std::free(p); }
#endif

void* allocate_aligned_or_null(std::size_t size, std::align_val_t alignment) noexcept {
  std::size_t align = static_cast<std::size_t>(alignment);
  if (align < sizeof(void*)) align = sizeof(void*);
  if (size == 0) size = 1;
#ifdef _WIN32
  return _aligned_malloc(size, align);
#else
  void* p = nullptr;
  return posix_memalign(&p, align, size) == 0 ? p : nullptr;
#endif
}

void release_aligned(void* p) noexcept {
#ifdef _WIN32
  _aligned_free(p);
#else
  std::free(p);
#endif
}

// After a failed first try, the standard loop, once the cached blocks have gone back: a
// caller's new-handler may free memory and ask for another try. The program installs none, so a
// failure goes straight to out_of_memory(). Out of line, so that the first try stays short.
template <typename Allocate>
[[gnu::noinline]] void* retry_or_exit(Allocate allocate) {
  for (;;) {
    if (release_cached_blocks()) {
      if (void* p = allocate()) return p;
      continue;
    }
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) out_of_memory();
    handler();
    if (void* p = allocate()) return p;
  }
}

template <typename Allocate>
void* allocate_or_exit(Allocate allocate) {
  if (void* p = allocate()) return p;
  return retry_or_exit(allocate);
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate_or_exit([=] { return allocate_or_null(size); });
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (void* p = allocate_or_null(size)) return p;
  return release_cached_blocks() ? allocate_or_null(size) : nullptr;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t size) noexcept { release_sized(p, size); }
void operator delete[](void* p, std::size_t size) noexcept { release_sized(p, size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_or_exit([=] { return allocate_aligned_or_null(size, alignment); });
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return ::operator new(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned_or_null(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocate_aligned_or_null(size, alignment);
}
void operator delete(void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release_aligned(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release_aligned(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  release_aligned(p);
}
