// The program's allocation functions: blocks of every size are whole and apart, and where small
// blocks are cached, they come back, stay bounded and leave with their thread.
#include "allocation.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>

#include <thread>
#endif

namespace {

struct block {
  unsigned char* data;
  std::size_t size;
};

unsigned char pattern(std::size_t index) { return static_cast<unsigned char>(index * 7 + 1); }

std::vector<block> allocate_every_size(std::size_t largest) {
  std::vector<block> blocks;
  for (std::size_t size = 0; size <= largest; ++size) {
    auto* data = static_cast<unsigned char*>(::operator new(size));
    std::memset(data, pattern(size), size);
    blocks.push_back({data, size});
  }
  return blocks;
}

void expect_intact(const std::vector<block>& blocks) {
  for (const block& b : blocks) {
    for (std::size_t i = 0; i < b.size; ++i) {
      ASSERT_EQ(b.data[i], pattern(b.size)) << "block of " << b.size << " bytes, byte " << i;
    }
  }
}

// Sizes around every class boundary and past the largest cached block; freed half through the
// sized and half through the unsized delete, then asked for again from what was freed.
TEST(Allocation, BlocksOfEverySizeAreWholeAndApart) {
  const std::size_t largest = allocation::largest_cached_block + 2 * allocation::size_class_step;
  for (int round = 0; round < 3; ++round) {
    std::vector<block> blocks = allocate_every_size(largest);
    expect_intact(blocks);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      if (i % 2 == 0) {
        ::operator delete(blocks[i].data, blocks[i].size);
      } else {
        ::operator delete(blocks[i].data);
      }
    }
  }
}

TEST(Allocation, ArraysAndNothrowFormsShareTheRules) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{4096}}) {
    auto* a = static_cast<unsigned char*>(::operator new[](size));
    auto* b = static_cast<unsigned char*>(::operator new(size, std::nothrow));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    std::memset(a, 0xa5, size);
    std::memset(b, 0x5a, size);
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(a[i], 0xa5);
    ::operator delete[](a, size);
    ::operator delete(b, std::nothrow);
  }
}

TEST(Allocation, FreedSmallBlockServesTheNextRequestOfItsClass) {
  if (!allocation::caches_small_blocks) GTEST_SKIP() << "this build caches no blocks";
  // 33 ... 48 bytes are one class; the unsized delete finds the class from the block itself.
  void* sized = ::operator new(40);
  ::operator delete(sized, 40);
  void* again = ::operator new(33);
  EXPECT_EQ(again, sized);
  ::operator delete(again);
  void* third = ::operator new(48);
  EXPECT_EQ(third, sized);
  ::operator delete(third, 48);
  // Another class does not take it.
  void* other = ::operator new(64);
  EXPECT_NE(other, sized);
  ::operator delete(other, 64);
}

#if defined(__GLIBC__)

// Bytes malloc has handed out and not had back, over all arenas.
std::size_t bytes_in_use() { return mallinfo2().uordblks; }

TEST(Allocation, CacheKeepsAtMostItsShareOfAClass) {
  if (!allocation::caches_small_blocks) GTEST_SKIP() << "this build caches no blocks";
  constexpr std::size_t size = 64;
  const std::size_t kept = allocation::cached_bytes_per_class / size;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < 4 * kept; ++i) blocks.push_back(::operator new(size));
  const std::size_t in_use = bytes_in_use();
  for (void* p : blocks) ::operator delete(p, size);
  // Three quarters of them went back to malloc.
  EXPECT_GE(in_use - bytes_in_use(), 3 * kept * size);
}

TEST(Allocation, ThreadGivesItsCachedBlocksBackWhenItEnds) {
  if (!allocation::caches_small_blocks) GTEST_SKIP() << "this build caches no blocks";
  constexpr std::size_t size = 64;
  constexpr std::size_t count = 512;
  auto churn = [] {
    std::vector<void*> blocks;
    blocks.reserve(count);
    for (std::size_t i = 0; i < count; ++i) blocks.push_back(::operator new(size));
    for (void* p : blocks) ::operator delete(p, size);
  };
  std::thread(churn).join();  // the first thread may leave lasting bookkeeping of the runtime
  const std::size_t before = bytes_in_use();
  for (int i = 0; i < 8; ++i) std::thread(churn).join();
  // Eight threads each kept 32 KiB when they ended; none of it may remain.
  EXPECT_LT(bytes_in_use(), before + count * size);
}

#endif

}  // namespace
