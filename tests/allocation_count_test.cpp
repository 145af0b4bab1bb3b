// How many blocks one evaluation asks of the allocation functions: this program's operator new
// counts every request while a count is open. An evaluation keeps its working buffers on its own
// stack while the input list and every layer are at most 64 wide, so that it asks for its result
// list alone; past that its buffers may move to the heap.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include "hashnet/network.h"

namespace {

std::atomic<bool> counting{false};
std::atomic<unsigned long> allocations{0};

void* counted(std::size_t size) noexcept {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
  return std::malloc(size == 0 ? 1 : size);
}

void* counted_or_throw(std::size_t size) {
  void* block = counted(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Blocks of a stricter alignment than malloc's: the block, rounded up, with the start of what
// malloc gave just ahead of it.
void* counted_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  const std::size_t align = static_cast<std::size_t>(alignment);
  if (size > SIZE_MAX - align - sizeof(void*)) return nullptr;
  void* raw = counted(size + align + sizeof(void*));
  if (raw == nullptr) return nullptr;
  const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
  void** block = reinterpret_cast<void**>((first + align - 1) / align * align);
  block[-1] = raw;
  return block;
}

void* counted_aligned_or_throw(std::size_t size, std::align_val_t alignment) {
  void* block = counted_aligned(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void release_aligned(void* block) noexcept {
  if (block != nullptr) std::free(static_cast<void**>(block)[-1]);
}

}  // namespace

void* operator new(std::size_t size) { return counted_or_throw(size); }
void* operator new[](std::size_t size) { return counted_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new(std::size_t size, std::align_val_t a) {
  return counted_aligned_or_throw(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return counted_aligned_or_throw(size, a);
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  return counted_aligned(size, a);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { release_aligned(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release_aligned(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  release_aligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  release_aligned(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release_aligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
  release_aligned(block);
}

namespace {

struct topology {
  std::int32_t inputs, outputs, hidden, width;
};

std::string shape(const topology& t) {
  return "(" + std::to_string(t.inputs) + ", " + std::to_string(t.outputs) + ", " +
         std::to_string(t.hidden) + ", " + std::to_string(t.width) + ")";
}

// The blocks that one feed_forward of `t`'s network asks for, and its result's length.
unsigned long allocations_of_one_evaluation(const topology& t, std::size_t& result_size) {
  std::srand(11);
  const hashnet::network n(t.inputs, t.outputs, t.hidden, t.width);
  const hashnet::weight_list inputs(static_cast<std::size_t>(t.inputs), 0.25f);
  allocations.store(0);
  counting.store(true);
  const hashnet::weight_list result = n.feed_forward(inputs);
  counting.store(false);
  result_size = result.size();
  return allocations.load();
}

TEST(AllocationCount, UpTo64WideTheResultListIsTheOnlyBlock) {
  // (inputs, outputs, hidden layers, neurons per hidden layer); the layers are the hidden ones
  // and the output layer, each as wide as its neurons, and the inputs as wide as their count.
  const topology topologies[] = {
      {64, 64, 1, 64}, {1, 1, 1, 64},   {64, 1, 2, 64},  {64, 64, 0, 0},
      {2, 2, 2, 3},    {33, 33, 2, 33}, {1, 64, 3, 1},   {64, 1, 0, 0},
      {0, 64, 1, 64},  {32, 48, 4, 64}, {63, 64, 1, 33}, {1, 1, 0, 0},
  };
  for (const topology& t : topologies) {
    std::size_t result_size = 0;
    EXPECT_EQ(allocations_of_one_evaluation(t, result_size), 1u) << shape(t);
    EXPECT_EQ(result_size, static_cast<std::size_t>(t.outputs)) << shape(t);
  }
}

// Past 64 the inputs and sums may move to the heap: a block for each, each time a wider layer
// than any before it (or the input list) comes, besides the result list; never a block per
// neuron or per weight.
TEST(AllocationCount, PastThatAFewBlocksForTheWorkingBuffers) {
  const topology topologies[] = {
      {65, 1, 1, 1}, {1, 1, 1, 65}, {1, 65, 0, 0}, {65, 65, 3, 65}, {200, 300, 2, 100},
  };
  for (const topology& t : topologies) {
    std::size_t result_size = 0;
    const unsigned long count = allocations_of_one_evaluation(t, result_size);
    const unsigned long widenings = 1u + static_cast<unsigned long>(t.hidden) + 1u;
    EXPECT_GE(count, 1u) << shape(t);
    EXPECT_LE(count, 1u + 2u * widenings) << shape(t);
    EXPECT_EQ(result_size, static_cast<std::size_t>(t.outputs)) << shape(t);
  }
}

}  // namespace
