#include "key_index.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cells.h"
#include "hash.h"
#include "parse.h"
#include "table_cut.h"
#include "threads.h"

namespace natjoin {
namespace {

std::uint64_t same_hash_for_all(std::string_view, std::uint64_t) { return 12345; }

// A hash whose every collision under this run's seed is known, as if it had
// been found out.
std::uint64_t broken_under_run_seed(std::string_view key, std::uint64_t seed) {
  return seed == run_seed() ? 12345 : hash_bytes(key, seed);
}

TEST(KeyIndex, FindsEveryRowOfAKeyInOrder) {
  // Enough keys that lookups wrap around the table and collide; short keys
  // held in place and long ones held apart; every key on one hash, so that
  // only comparing the keys themselves tells them apart; and every key on
  // one hash under the first seed, which the index must leave for another
  // before its runs of taken entries grow past its bound.
  // On several threads the index is split into parts, filled at once by
  // the threads that cut the table, and filled again on one thread when a
  // part cannot hold its keys; a part's keys come from all over the table.
  const struct {
    int keys, rows;
    KeyHash hash;
    std::size_t threads;
  } hashes[] = {{1234, 5000, hash_bytes, 1},
                {60, 150, same_hash_for_all, 1},
                {1234, 6000, broken_under_run_seed, 1},
                {1234, 5000, hash_bytes, 3},
                {70000, 140000, hash_bytes, 4},
                {60, 150, same_hash_for_all, 3},
                {1234, 6000, broken_under_run_seed, 3}};
  for (const auto& h : hashes) {
    // Keys of 1 to 2 bytes, of 5 to 6, of 7 to 8 (the longest held in place,
    // and one more), and longer ones.
    for (const std::string pad :
         {"", "1234", "123456", "1234567", "a-key-longer-than-eight-bytes-"}) {
      std::string text = "join(r)\n\nr(k int, n int)\n";
      for (int i = 0; i < h.rows; ++i)
        text += pad + std::to_string(i % h.keys) + "," + std::to_string(i) + "\n";
      const Catalog catalog = read_catalog(text, "f");
      const RowLines& rows = catalog.tables[0].rows;
      const auto key_of = [&](std::size_t row) { return values_of(rows[row], 1)[0]; };
      KeyIndex index(rows.size(), text, h.hash);
      if (h.threads == 1) {
        KeyBatch batch;
        for (std::size_t first = 0; first < rows.size(); first += KeyBatch::most) {
          batch.clear();
          for (std::size_t row = first; row < rows.size() && row < first + KeyBatch::most; ++row) {
            batch.add_cell(key_of(row), true);
            batch.end_key(index);
          }
          index.add(batch, first);
        }
        index.finish();
      } else {
        TableNeeds needs;
        needs.keys.push_back({{0}, &index});
        const TableCut cut(catalog.tables[0], text, needs, Parallelism{h.threads, 1});
      }
      EXPECT_LE(index.longest_run(), KeyIndex::longest_probe) << pad << h.keys;
      for (int k = 0; k < h.keys; ++k) {
        const KeyIndex::Match m = index.find(key_of(static_cast<std::size_t>(k)));  // row k: key k
        std::vector<std::uint32_t> got(index.order() + m.start, index.order() + m.start + m.count);
        std::vector<std::uint32_t> want;
        for (int j = k; j < h.rows; j += h.keys) want.push_back(static_cast<std::uint32_t>(j));
        ASSERT_EQ(got, want) << pad << k;
      }
      for (const std::string missing : {"a999", "", "-123", "12345678", "1234567890123"})
        EXPECT_EQ(index.find(pad + missing).count, 0u) << missing;
    }
  }
}

// Keys of 50 bytes that differ only at bytes 6, 13, ..., 48, the last of
// each chunk of seven the hash reads: under the run's own hash, the index's
// runs of taken entries stay within the bound a lookup may walk, with no
// help from a crafted hash. (A hash that read six bytes of each seven would
// give them all one value: one run as long as the keys, and a cost that
// grows with their square.)
TEST(KeyIndex, KeysThatDifferOnlyInTheLastByteOfEachChunkStayApart) {
  constexpr std::size_t count = 5000;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    std::string key(50, '.');
    for (std::size_t at = 6, digits = i; at < key.size(); at += 7, digits /= 4)
      key[at] = static_cast<char>('a' + digits % 4);
    keys.push_back(std::move(key));
  }
  KeyIndex index(count);
  KeyBatch batch;
  for_each_batch(count, [&](std::size_t first, std::size_t n) {
    batch.clear();
    for (std::size_t row = first; row < first + n; ++row) {
      batch.add_cell(keys[row], true);
      batch.end_key(index);
    }
    index.add(batch, first);
  });
  index.finish();
  EXPECT_EQ(index.keys(), count);
  EXPECT_LE(index.longest_run(), KeyIndex::longest_probe);
  for (std::size_t i = 0; i < count; ++i) {
    const KeyIndex::Match m = index.find(keys[i]);
    ASSERT_EQ(m.count, 1u) << keys[i];
    EXPECT_EQ(index.order()[m.start], i) << keys[i];
  }
}

// The index the next hash is crafted for.
const KeyIndex* crafted_for = nullptr;

// Under this run's seed, a hash that puts the keys "c<i>..." on entry i of
// the first part of crafted_for, one after another, and every other key in
// one of the other parts; under any other seed, hash_bytes.
std::uint64_t consecutive_under_run_seed(std::string_view key, std::uint64_t seed) {
  const std::uint64_t h = hash_bytes(key, seed);
  if (seed != run_seed()) return h;
  const auto bits = static_cast<unsigned>(std::countr_zero(crafted_for->parts()));
  const std::uint64_t entry = UINT64_MAX / crafted_for->part_size();
  if (key[0] == 'c') {
    const std::uint64_t i = std::stoull(std::string(key.substr(1, key.find('-') - 1)));
    return (i * entry + entry / 2) >> bits;
  }
  return (1 + h % (crafted_for->parts() - 1)) << (64 - bits) | h >> bits;
}

// A split index whose keys all stay close to where their lookups begin, but
// that holds a run of taken entries longer than a lookup may walk, is placed
// again under a new seed in one part once filled: its long keys, kept part
// by part, are found where they were, and so is every other key.
TEST(KeyIndex, ASplitIndexWithALongRunIsPlacedAgainInOnePart) {
  const std::size_t rows = 10000, crafted = KeyIndex::longest_probe + 100;
  std::string text = "join(r)\n\nr(k char(40), n int)\n";
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < rows; ++i) {
    std::string key = i < crafted ? "c" : i % 2 ? "o" : "other-long-key-";
    key += std::to_string(i);
    if (i < crafted) key += "-a-key-longer-than-seven-bytes";
    text += key;
    text += ',';
    text += std::to_string(i);
    text += '\n';
    keys.push_back(std::move(key));
  }
  const Catalog catalog = read_catalog(text, "f");
  KeyIndex index(rows, text, consecutive_under_run_seed);
  crafted_for = &index;
  TableNeeds needs;
  needs.keys.push_back({{0}, &index});
  const TableCut cut(catalog.tables[0], text, needs, Parallelism{2, 1});
  ASSERT_EQ(index.parts(), 1u);  // placed again
  EXPECT_LE(index.longest_run(), KeyIndex::longest_probe);
  for (std::size_t i = 0; i < rows; ++i) {
    const KeyIndex::Match m = index.find(keys[i]);
    ASSERT_EQ(m.count, 1u) << keys[i];
    EXPECT_EQ(index.order()[m.start], i) << keys[i];
  }
}

}  // namespace
}  // namespace natjoin
