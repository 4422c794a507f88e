#include "big_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace natjoin {
namespace {

// Out of line: inlined into the array's making, GCC warns of a fill of an
// impossible size on a path where the array is one byte from the heap.
[[gnu::noinline]] void fill(BigArray<char>& array, char c) {
  std::fill(array.data(), array.data() + array.size(), c);
}

bool all_zero(const BigArray<char>& array) {
  return std::all_of(array.data(), array.data() + array.size(), [](char c) { return c == 0; });
}

// The sizes around each change of where an array's memory comes from: the
// heap, small pages (kept for reuse once freed) and huge pages.
const std::size_t sizes[] = {
    1, 4095, 65535, 65536, 100000, (1u << 20) - 4096, (1u << 20) - 1, 1u << 20, 3u << 20};

TEST(BigArray, AnArrayMadeWhereAnotherWasFreedIsZero) {
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    {
      BigArray<char> used(size);
      fill(used, '\xa5');
    }
    const BigArray<char> fresh(size);
    EXPECT_TRUE(all_zero(fresh));
  }
}

TEST(BigArray, AnArrayMadeAfterAFreeIsApartFromThoseStillHeld) {
  for (const std::size_t size : sizes) {
    SCOPED_TRACE(size);
    std::vector<BigArray<char>> held;
    for (int k = 0; k < 4; ++k) {
      held.emplace_back(size);
      fill(held.back(), static_cast<char>('a' + k));
    }
    held.erase(held.begin() + 1);  // one freed in the middle
    BigArray<char> fresh(size);
    EXPECT_TRUE(all_zero(fresh));
    fill(fresh, 'z');
    for (std::size_t k = 0; k < held.size(); ++k) {
      const char kept = static_cast<char>('a' + (k == 0 ? 0 : k + 1));
      EXPECT_TRUE(
          std::all_of(held[k].data(), held[k].data() + size, [&](char c) { return c == kept; }))
          << "array " << k;
    }
  }
}

// Threads that make and free arrays of 100,000 bytes side by side, each
// holding a few at a time, their starts unordered: every array a thread gets
// is zero and stays its own, however the freed ones kept for reuse pass
// from thread to thread. (The sanitizer builds run the store that keeps
// them in the second build of these tests only, big_array_mapped_tests.)
TEST(BigArray, ThreadsMakingAndFreeingArraysGetArraysOfTheirOwn) {
  constexpr std::size_t size = 100000, held = 3, rounds = 300;
  for (const std::size_t threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    std::atomic<std::size_t> wrong{0}, begun{0};
    {
      std::vector<std::jthread> running;
      for (std::size_t t = 0; t < threads; ++t)
        running.emplace_back([&, t] {
          begun.fetch_add(1, std::memory_order_relaxed);
          while (begun.load(std::memory_order_relaxed) < threads) {
          }
          const std::vector<char> zero(size, 0);
          std::vector<char> mark(size);
          std::vector<BigArray<char>> arrays(held);
          for (std::size_t round = 0; round < rounds; ++round) {
            const std::size_t k = round % held;
            const char own = static_cast<char>(1 + t * held + k);
            std::fill(mark.begin(), mark.end(), own);
            if (arrays[k].size() && std::memcmp(arrays[k].data(), mark.data(), size) != 0) ++wrong;
            arrays[k] = BigArray<char>(size);  // the one before is freed once this is made
            if (std::memcmp(arrays[k].data(), zero.data(), size) != 0) ++wrong;
            std::memset(arrays[k].data(), own, size);
          }
        });
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// Grown a value at a time from the heap through small pages to huge ones,
// with arrays freed and made between, a vector keeps every value.
TEST(BigVector, GrowingKeepsEveryValue) {
  constexpr std::size_t count = 700000;  // 2.7 MB
  const auto value = [](std::size_t k) { return static_cast<std::uint32_t>(k * 2654435761u); };
  BigVector<std::uint32_t> grown;
  std::vector<BigArray<char>> between;
  for (std::size_t k = 0; k < count; ++k) {
    grown.push_back(value(k));
    if ((k & (k - 1)) == 0 && k >= 1024) {  // at each power of two, another array churns
      between.emplace_back(4 * k);
      fill(between.back(), '\xff');
      if (between.size() > 2) between.erase(between.begin());
    }
  }
  ASSERT_EQ(grown.size(), count);
  std::size_t wrong = 0;
  for (std::size_t k = 0; k < count; ++k) wrong += grown[k] != value(k);
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace natjoin
