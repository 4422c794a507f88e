#include "number_index.h"

#include <gtest/gtest.h>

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
TEST(NumberIndex, KeepsTheEarliestNumberOfEachKeyUnderAnyHash) {
  const SeededHash seeded;
  const struct {
    const char* hash;
    std::size_t numbers;
    std::uint64_t (*of)(const std::string&, const SeededHash&);
  } cases[] = {
      {"seeded", 200'000,
       [](const std::string& k, const SeededHash& h) { return std::uint64_t{h(k)}; }},
      {"high half shared", 3'000,
       [](const std::string& k, const SeededHash& h) { return std::uint64_t{h(k)} & 0xffffffff; }},
      {"one hash", 3'000, [](const std::string&, const SeededHash&) { return std::uint64_t{42}; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    std::vector<std::string> keys;
    // Built by appending: GCC 12 warns, wrongly, of "k" + std::to_string().
    const auto key = [](std::size_t i) { return std::string("k").append(std::to_string(i)); };
    for (std::size_t i = 0; i < c.numbers; ++i) keys.push_back(key(i / 3));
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

}  // namespace
}  // namespace natjoin
