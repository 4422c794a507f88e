#include "key_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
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

// Checks that the entries find_ahead() gives KEYS, each a key of one cell,
// are those of find(): whether the keys and the index's keys stand in the
// input or are copies, however many share a hash, past rows_found_at_once.
void expect_found_ahead_as_found(const KeyIndex& index, const std::vector<std::string_view>& keys) {
  std::vector<std::uint32_t> entries(keys.size(), 0);
  find_ahead(
      index, 0, keys.size(),
      [&](std::size_t first, std::size_t n, KeyBatch& batch) {
        for (std::size_t k = first; k < first + n; ++k) {
          batch.add_cell(keys[k], true);
          batch.end_key(index);
        }
      },
      entries.data());
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const KeyIndex::Match want = index.find(keys[k]), got = index.rows_of(entries[k]);
    ASSERT_EQ(got.count, want.count) << keys[k];
    EXPECT_EQ(entries[k] == KeyIndex::no_entry, want.count == 0) << keys[k];
    if (want.count) {
      EXPECT_EQ(got.start, want.start) << keys[k];
    }
  }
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
      // Its first field, as it stands in the text: a long key is kept as a
      // range of it.
      const auto key_of = [&](std::size_t row) { return rows[row].substr(0, rows[row].find(',')); };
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
        needs.keys.push_back({{0}, 0});
        KeyIndex* const indexes[] = {&index};
        CutNotes notes{Warnings{}};
        const TableCut cut(catalog.tables[0], text, needs, indexes, notes,
                           Parallelism{h.threads, 1});
      }
      EXPECT_LE(index.longest_run(), KeyIndex::longest_probe) << pad << h.keys;
      for (int k = 0; k < h.keys; ++k) {
        const KeyIndex::Match m = index.find(key_of(static_cast<std::size_t>(k)));  // row k: key k
        std::vector<std::uint32_t> got(index.order() + m.start, index.order() + m.start + m.count);
        std::vector<std::uint32_t> want;
        for (int j = k; j < h.rows; j += h.keys) want.push_back(static_cast<std::uint32_t>(j));
        ASSERT_EQ(got, want) << pad << k;
      }
      std::vector<std::string> missing;
      for (const std::string end : {"a999", "", "-123", "12345678", "1234567890123"}) {
        missing.push_back(pad + end);
        EXPECT_EQ(index.find(missing.back()).count, 0u) << missing.back();
      }
      // Every row's key as it stands in the input, each missing key among them.
      std::vector<std::string_view> keys;
      bool long_key = false;
      for (std::size_t row = 0; row < rows.size(); ++row) {
        keys.push_back(key_of(row));
        long_key = long_key || keys.back().size() > 7;
        if (row % 1000 == 0) keys.push_back(missing[row / 1000 % missing.size()]);
      }
      expect_found_ahead_as_found(index, keys);
      EXPECT_EQ(index.compares_in_input(), long_key) << pad;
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
  // Given no input, the index holds copies, which find_ahead() compares at once.
  EXPECT_FALSE(index.compares_in_input());
  std::vector<std::string_view> some(keys.begin(), keys.end());
  const std::string missing(50, '.');
  some.push_back(missing);
  expect_found_ahead_as_found(index, some);
}

// The index the next hashes are crafted for, split.
const KeyIndex* crafted_for = nullptr;

// The number I of a key "c<I>...".
std::uint64_t number_of(std::string_view key) { return std::stoull(std::string(key.substr(1))); }

// A hash whose lookup begins at entry I of the first part of crafted_for.
std::uint64_t on_first_part_entry(std::uint64_t i) {
  const auto bits = static_cast<unsigned>(std::countr_zero(crafted_for->parts()));
  const std::uint64_t entry = UINT64_MAX / crafted_for->part_size();
  return (i * entry + entry / 2) >> bits;
}

// H, moved to one of the parts of crafted_for but the first.
std::uint64_t in_another_part(std::uint64_t h) {
  const auto bits = static_cast<unsigned>(std::countr_zero(crafted_for->parts()));
  return (1 + h % (crafted_for->parts() - 1)) << (64 - bits) | h >> bits;
}

// Under this run's seed, a hash that puts the keys "c<i>..." on entry i of
// the first part of crafted_for, one after another, and every other key in
// one of the other parts; under any other seed, hash_bytes.
std::uint64_t consecutive_under_run_seed(std::string_view key, std::uint64_t seed) {
  const std::uint64_t h = hash_bytes(key, seed);
  if (seed != run_seed()) return h;
  return key[0] == 'c' ? on_first_part_entry(number_of(key)) : in_another_part(h);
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
  needs.keys.push_back({{0}, 0});
  KeyIndex* const indexes[] = {&index};
  CutNotes notes{Warnings{}};
  const TableCut cut(catalog.tables[0], text, needs, indexes, notes, Parallelism{2, 1});
  ASSERT_EQ(index.parts(), 1u);  // placed again
  EXPECT_LE(index.longest_run(), KeyIndex::longest_probe);
  for (std::size_t i = 0; i < rows; ++i) {
    const KeyIndex::Match m = index.find(keys[i]);
    ASSERT_EQ(m.count, 1u) << keys[i];
    EXPECT_EQ(index.order()[m.start], i) << keys[i];
  }
}

// How the next hash crowds the first part of crafted_for: how many of the
// keys "c0...", "c1...", ... go there, and whether all on its first entry
// or each on an entry of its own.
struct Crowding {
  std::size_t (*keys)(const KeyIndex& index);
  bool on_one_entry;
};
Crowding crowding;

// Under this run's seed, a hash that puts the keys "c<i>..." that crowding
// says into the first part of crafted_for, and every other key in one of
// the other parts; under any other seed, hash_bytes.
std::uint64_t crowding_the_first_part(std::string_view key, std::uint64_t seed) {
  const std::uint64_t h = hash_bytes(key, seed);
  if (seed != run_seed()) return h;
  if (!key.starts_with('c') || number_of(key) >= crowding.keys(*crafted_for))
    return in_another_part(h);
  return on_first_part_entry(crowding.on_one_entry ? 0 : number_of(key));
}

// The seed that the next hash takes this run's seed for.
std::uint64_t stand_in_seed = 0;

// hash_bytes, under stand_in_seed where it is given this run's seed.
std::uint64_t as_under_stand_in_seed(std::string_view key, std::uint64_t seed) {
  return hash_bytes(key, seed == run_seed() ? stand_in_seed : seed);
}

// Expects INDEX, finished, to hold every row of ROWS under the key of its
// column COLUMN: the rows R of key R % KEYS, in row order.
void expect_rows_by_key(const KeyIndex& index, const RowLines& rows, std::size_t column,
                        std::size_t keys) {
  for (std::size_t k = 0; k < keys; ++k) {
    const std::string key = values_of(rows[k], column + 1)[column];
    const KeyIndex::Match m = index.find(key);
    const std::vector<std::uint32_t> got(index.order() + m.start,
                                         index.order() + m.start + m.count);
    std::vector<std::uint32_t> want;
    for (std::size_t r = k; r < rows.size(); r += keys)
      want.push_back(static_cast<std::uint32_t>(r));
    ASSERT_EQ(got, want) << key;
  }
}

// A table cut on several threads whose index's first part gets more keys
// than it may hold, or a probe past longest_probe, has that index filled
// again on one thread: the very index a table cut on one thread gives under
// the seed it was filled again under, every row in it. A part whose entries
// are taken but for two keeps its keys, and lookups of keys it lacks end in
// it. The table's other index, whose parts hold their keys, stays split.
// The keys are short ones, long ones that stand in the input, and long ones
// copied.
TEST(KeyIndex, APartThatCannotHoldItsKeysIsFilledAgainAsOnOneThread) {
  const struct {
    const char* what;
    std::size_t rows;
    Crowding crowding;
    bool filled_again;
  } cases[] = {
      {"no part crowded", 4000, {[](const KeyIndex&) -> std::size_t { return 0; }, false}, false},
      {"the first part full but for two entries",
       4000,
       {[](const KeyIndex& index) { return index.part_size() - 2; }, false},
       false},
      {"a key for every entry of the first part",
       4000,
       {[](const KeyIndex& index) { return index.part_size(); }, false},
       true},
      {"a probe past longest_probe",
       20000,
       {[](const KeyIndex&) { return KeyIndex::longest_probe + 2; }, true},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Row r holds key r % keys in its first column, r % other_keys in its
    // second.
    const std::size_t keys = c.rows / 2, other_keys = 1000;
    std::string text = "join(r)\n\nr(k char(40), m int)\n";
    const char* const kinds[][2] = {
        {"c", ""}, {"c", "-a-key-longer-than-seven-bytes"}, {"'c", "-an-apostrophe''s-copy'"}};
    for (std::size_t r = 0; r < c.rows; ++r) {
      const std::size_t k = r % keys;
      text.append(kinds[k % 3][0]).append(std::to_string(k)).append(kinds[k % 3][1]);
      text.append(",").append(std::to_string(r % other_keys)).append("\n");
    }
    const Catalog catalog = read_catalog(text, "f");
    const RowLines& rows = catalog.tables[0].rows;
    KeyIndex index(c.rows, text, crowding_the_first_part), other(c.rows, text);
    crafted_for = &index;
    crowding = c.crowding;
    TableNeeds needs;
    needs.keys = {{{0}, 0}, {{1}, 0}};
    KeyIndex* const indexes[] = {&index, &other};
    CutNotes notes{Warnings{}};
    const TableCut cut(catalog.tables[0], text, needs, indexes, notes, Parallelism{3, 1});
    ASSERT_EQ(index.parts() == 1, c.filled_again);
    EXPECT_GT(other.parts(), 1u);
    expect_rows_by_key(index, rows, 0, keys);
    expect_rows_by_key(other, rows, 1, other_keys);
    // Keys it lacks, in the first part ("c5-..." begins at its entry 5) and
    // in the others.
    for (const std::string missing : {"c5-missing", "c5", "-1", "", "c5-a-key-longer-than-seven"})
      EXPECT_EQ(index.find(missing).count, 0u) << missing;
    if (!c.filled_again) continue;
    // The same table cut on one thread, hashed under the seed the index
    // was filled again under.
    stand_in_seed = index.seed();
    ASSERT_NE(stand_in_seed, run_seed());
    KeyIndex alone(c.rows, text, as_under_stand_in_seed);
    TableNeeds needs_alone;
    needs_alone.keys = {{{0}, 0}};
    KeyIndex* const alone_indexes[] = {&alone};
    CutNotes notes_alone{Warnings{}};
    const TableCut cut_alone(catalog.tables[0], text, needs_alone, alone_indexes, notes_alone,
                             Parallelism{1, 1});
    ASSERT_EQ(index.rows(), alone.rows());
    EXPECT_EQ(index.keys(), alone.keys());
    EXPECT_EQ(index.longest_run(), alone.longest_run());
    EXPECT_TRUE(std::equal(index.order(), index.order() + index.rows(), alone.order()));
  }
}

#ifndef NDEBUG
// Gives INDEX, of one row, its row, of key "1".
void add_the_row(KeyIndex& index) {
  KeyBatch batch;
  batch.add_cell("1", true);
  batch.end_key(index);
  index.add(batch, 0);
}

// A call out of its stage, which no input can cause, caught where assertions
// are on, by the stage it wanted.
TEST(KeyIndexDeathTest, ACallOutOfItsStageIsCaught) {
  const struct {
    const char* what;
    void (*call)();
    const char* caught;
  } cases[] = {
      {"a lookup before finish()",
       [] {
         KeyIndex index(1);
         add_the_row(index);
         index.find("1");
       },
       "find.*Stage::finished"},
      {"a row added after finish()",
       [] {
         KeyIndex index(1);
         add_the_row(index);
         index.finish();
         add_the_row(index);
       },
       "add.*Stage::filling"},
      {"a row given by add() to a split index",
       [] {
         KeyIndex index(1);
         index.split(2);
         add_the_row(index);
       },
       "add.*Stage::filling"},
      {"finish() on a split index that wants refilling",
       [] {
         // More keys on one hash than a probe may pass, all in one part;
         // an index that does not want refilling is not finished, and the
         // case fails for want of a death.
         const std::size_t rows = 2 * KeyIndex::longest_probe;
         KeyIndex index(rows, {}, same_hash_for_all);
         index.split(2);
         std::vector<std::string> keys(rows);
         std::vector<KeyBatch> batches((rows + KeyBatch::most - 1) / KeyBatch::most);
         std::vector<std::uint32_t> all(rows);
         for (std::size_t r = 0; r < rows; ++r) {
           keys[r] = std::to_string(r);
           batches[r / KeyBatch::most].add_cell(keys[r], true);
           batches[r / KeyBatch::most].end_key(index);
           all[r] = static_cast<std::uint32_t>(r);
         }
         const bool added = index.add_in_part(batches.data(), 0, all, index.part_of(12345));
         if (!added && index.wants_refill()) index.finish();
       },
       "finish.*wants_refill"},
  };
  for (const auto& c : cases) EXPECT_DEATH(c.call(), c.caught) << c.what;
}
#endif

}  // namespace
}  // namespace natjoin
