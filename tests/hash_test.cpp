#include "hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace natjoin {
namespace {

// Families of strings that a hash of words and shifts can be made to send to
// one value whatever its seed: each must give as many hashes as strings.
TEST(Hash, CraftedFamiliesDoNotCollideUnderAnySeed) {
  std::vector<std::vector<std::string>> families;
  // Flipping bit 63 of one 8-byte word and bits 63 and 32 of the next: 256
  // strings of nine words.
  std::vector<std::string>& flips = families.emplace_back();
  for (unsigned i = 0; i < 256; ++i) {
    std::string s(72, 'a');
    for (unsigned j = 0; j < 8; ++j)
      if (i >> j & 1) {
        s[8 * j + 7] = static_cast<char>(s[8 * j + 7] ^ 0x80);
        s[8 * (j + 1) + 7] = static_cast<char>(s[8 * (j + 1) + 7] ^ 0x80);
        s[8 * (j + 1) + 4] = static_cast<char>(s[8 * (j + 1) + 4] ^ 0x01);
      }
    flips.push_back(s);
  }
  // One byte changed at each place of 50, the last of a chunk of seven among
  // them: a hash that read only six of each seven would miss those.
  std::vector<std::string>& places = families.emplace_back(1, std::string(50, 'k'));
  for (std::size_t at = 0; at < 50; ++at) places.emplace_back(50, 'k')[at] = 'K';
  // Zero bytes at the end, which a zero-filled last word hides.
  std::vector<std::string>& zeros = families.emplace_back();
  for (std::size_t n = 1; n < 24; ++n) {
    std::string& s = zeros.emplace_back(n, '\0');
    s[0] = 'a';
  }
  // Seeds drawn once, and this run's.
  for (const std::uint64_t seed :
       {std::uint64_t{0x0d4c3b2a19f80e7}, std::uint64_t{0x1a2b3c4d5e6f708}, run_seed()})
    for (const std::vector<std::string>& family : families) {
      std::set<std::uint64_t> hashes;
      for (const std::string& s : family) hashes.insert(hash_bytes(s, seed));
      EXPECT_EQ(hashes.size(), family.size()) << "seed " << seed << ", " << family[1].size();
    }
}

}  // namespace
}  // namespace natjoin
