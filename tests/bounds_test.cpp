// Writes past the end of what the component allocates, seen without a sanitizer: this program's
// operator new puts a guard of known bytes behind every block it hands out, and operator delete
// checks the guard before the block goes back. An evaluation whose kernel stores a whole vector
// group past the last neuron changes the guard of the output list (sized exactly to the output
// layer) or of a working buffer on the heap, and the tests here count the damaged blocks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "hashnet/network.h"

namespace {

// Ahead of each block its size, in a header as long as malloc's alignment needs; behind it the
// guard.
constexpr std::size_t header_size = 16;
constexpr std::size_t guard_size = 64;
constexpr unsigned char guard_byte = 0xa5;

std::atomic<unsigned long> damaged_blocks{0};

void* guarded_allocation(std::size_t size) noexcept {
  if (size > SIZE_MAX - header_size - guard_size) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(header_size + size + guard_size));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &size, sizeof size);
  std::memset(raw + header_size + size, guard_byte, guard_size);
  return raw + header_size;
}

void guarded_release(void* block) noexcept {
  if (block == nullptr) return;
  unsigned char* raw = static_cast<unsigned char*>(block) - header_size;
  std::size_t size;
  std::memcpy(&size, raw, sizeof size);
  for (std::size_t i = 0; i < guard_size; ++i) {
    if (raw[header_size + size + i] != guard_byte) {
      damaged_blocks.fetch_add(1);
      break;
    }
  }
  std::free(raw);
}

void* guarded_or_throw(std::size_t size) {
  void* block = guarded_allocation(size == 0 ? 1 : size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

}  // namespace

void* operator new(std::size_t size) { return guarded_or_throw(size); }
void* operator new[](std::size_t size) { return guarded_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return guarded_allocation(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return guarded_allocation(size == 0 ? 1 : size);
}
void operator delete(void* block) noexcept { guarded_release(block); }
void operator delete[](void* block) noexcept { guarded_release(block); }
void operator delete(void* block, std::size_t) noexcept { guarded_release(block); }
void operator delete[](void* block, std::size_t) noexcept { guarded_release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { guarded_release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { guarded_release(block); }

namespace {

// The guard itself catches a write one float past a block, and nothing else.
TEST(Bounds, TheGuardSeesOneFloatWrittenPastABlock) {
  const unsigned long before = damaged_blocks.load();
  void* block = ::operator new(3 * sizeof(float));
  // Through a pointer the compiler cannot follow, as a vector store of one lane too many is.
  unsigned char* volatile bytes = static_cast<unsigned char*>(block);
  bytes[3 * sizeof(float)] = 0;
  ::operator delete(block);
  EXPECT_EQ(damaged_blocks.load(), before + 1);
  { std::vector<float> untouched(3, 1.0f); }
  EXPECT_EQ(damaged_blocks.load(), before + 1);
}

// Evaluations of every shape each narrow-layer kernel takes (layers of 1 to 24 neurons, on
// either side of every input threshold of the kernel choice), of layers past every block size
// and past the 64 values the evaluation keeps on the stack, with hidden layers and without:
// no block the evaluation allocates or hands back has anything written past its end.
TEST(Bounds, EvaluationWritesNothingPastItsLists) {
  struct Shape {
    std::int32_t inputs, outputs, hidden, width;
  };
  std::vector<Shape> shapes;
  for (std::int32_t outputs = 1; outputs <= 24; ++outputs) {
    for (std::int32_t inputs = 0; inputs <= 26; ++inputs) shapes.push_back({inputs, outputs, 0, 0});
  }
  for (std::int32_t width = 1; width <= 80; ++width) {
    shapes.push_back({3, 2, 1, width});
    shapes.push_back({width, width, 2, width});
  }
  for (std::int32_t outputs : {31, 32, 33, 63, 64, 65, 127, 128, 129}) {
    shapes.push_back({5, outputs, 0, 0});
    shapes.push_back({23, outputs, 1, outputs});
  }
  for (const Shape& s : shapes) {
    const hashnet::network n(s.inputs, s.outputs, s.hidden, s.width);
    const std::vector<float> inputs(static_cast<std::size_t>(s.inputs), 0.25f);
    const unsigned long before = damaged_blocks.load();
    {
      const std::vector<float> outputs = n.feed_forward(inputs);
      EXPECT_EQ(outputs.size(), static_cast<std::size_t>(s.outputs));
    }
    EXPECT_EQ(damaged_blocks.load(), before)
        << "network(" << s.inputs << ", " << s.outputs << ", " << s.hidden << ", " << s.width
        << "): written past a block";
  }
}

}  // namespace
