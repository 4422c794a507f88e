#include "number_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "hash.h"

namespace natjoin {
namespace {

// Keys that repeat: key i is "k" followed by i / 3, so each key is given by
// three numbers in a row, of which the index must keep the first. Past the
// table's growth at every power of two, under the run's hash and under
// hashes that agree in their high half, where an entry's place and tag come
// from, or in every bit.
struct Hashing {
  const char* hash;
  std::size_t numbers;
  std::uint64_t (*of)(const std::string&, const SeededHash&);
};
constexpr Hashing hashings[] = {
    {"seeded", 200'000,
     [](const std::string& k, const SeededHash& h) { return std::uint64_t{h(k)}; }},
    {"high half shared", 3'000,
     [](const std::string& k, const SeededHash& h) { return std::uint64_t{h(k)} & 0xffffffff; }},
    {"one hash", 3'000, [](const std::string&, const SeededHash&) { return std::uint64_t{42}; }},
};

// Built by appending: GCC 12 warns, wrongly, of "k" + std::to_string().
std::string key(std::size_t i) { return std::string("k").append(std::to_string(i)); }

// NUMBERS keys, each standing three times in a row: k0, k0, k0, k1, ...
std::vector<std::string> keys_in_threes(std::size_t numbers) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < numbers; ++i) keys.push_back(key(i / 3));
  return keys;
}

TEST(NumberIndex, KeepsTheEarliestNumberOfEachKeyUnderAnyHash) {
  const SeededHash seeded;
  for (const Hashing& c : hashings) {
    SCOPED_TRACE(c.hash);
    const std::vector<std::string> keys = keys_in_threes(c.numbers);
    NumberIndex index;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto same = [&](std::uint32_t n) { return keys[n] == keys[i]; };
      ASSERT_EQ(index.add(c.of(keys[i], seeded), static_cast<std::uint32_t>(i), same), i - i % 3);
    }
    EXPECT_EQ(index.size(), (c.numbers + 2) / 3);
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto found =
          index.find(c.of(keys[i], seeded), [&](std::uint32_t n) { return keys[n] == keys[i]; });
      ASSERT_TRUE(found);
      ASSERT_EQ(*found, i - i % 3);
    }
    const std::string missing = key(c.numbers);
    EXPECT_FALSE(
        index.find(c.of(missing, seeded), [&](std::uint32_t n) { return keys[n] == missing; }));
  }
}

// Numbers that SAME tells apart, three of each key: a visit of a key meets
// its three and no other, wherever probing put them.
TEST(NumberIndex, VisitsEveryNumberOfAKeyUnderAnyHash) {
  const SeededHash seeded;
  for (const Hashing& c : hashings) {
    SCOPED_TRACE(c.hash);
    const std::vector<std::string> keys = keys_in_threes(c.numbers);
    NumberIndex index;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const auto same = [&](std::uint32_t n) { return n == i; };
      ASSERT_EQ(index.add(c.of(keys[i], seeded), static_cast<std::uint32_t>(i), same), i);
    }
    for (std::size_t k = 0; k < c.numbers / 3; k += c.numbers / 300) {
      std::vector<std::uint32_t> met;
      index.for_each(
          c.of(keys[3 * k], seeded), [&](std::uint32_t n) { return keys[n] == keys[3 * k]; },
          [&](std::uint32_t n) { met.push_back(n); });
      std::sort(met.begin(), met.end());
      const auto first = static_cast<std::uint32_t>(3 * k);
      EXPECT_EQ(met, (std::vector<std::uint32_t>{first, first + 1, first + 2})) << keys[3 * k];
    }
    std::size_t met = 0;
    const std::string missing = key(c.numbers);
    index.for_each(
        c.of(missing, seeded), [&](std::uint32_t n) { return keys[n] == missing; },
        [&](std::uint32_t) { ++met; });
    EXPECT_EQ(met, 0u);
  }
}

}  // namespace
}  // namespace natjoin
