// The key index: a relation's rows grouped by the values of some of its
// columns, the key, so that one lookup finds every row of a key. A key is
// encoded as its cells one after another, each behind its length, so that
// equal keys are equal byte strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "big_array.h"
#include "relation.h"

namespace natjoin {

// A hash of an encoded key. Only tests choose another than the default.
using KeyHash = std::uint64_t (*)(std::string_view key);

// hash_bytes under this run's seed.
std::uint64_t seeded_key_hash(std::string_view key);

// Appends the key of the cursor's row, every cell the cursor reads, to KEY.
void append_key(RowCursor& cursor, std::string& key);

class KeyIndex {
 public:
  // The rows of one key: order()[start] to order()[start + count - 1].
  struct Match {
    std::uint32_t start = 0, count = 0;
  };

  // Indexes the rows of RELATION by the columns KEY_COLUMNS.
  KeyIndex(const Relation& relation, std::span<const std::size_t> key_columns,
           KeyHash hash = seeded_key_hash);
  bool empty() const { return order_.size() == 0; }
  // The hash that find() and prefetch() take for KEY.
  std::uint64_t hash(std::string_view key) const {
    constexpr std::uint64_t top = std::uint64_t{1} << 63;  // set for a key of more than 8 bytes
    const std::uint64_t h = hash_(key) & ~top;
    return key.size() > 8 ? h | top : h;
  }
  // The rows whose encoded key is KEY; count 0 when there are none.
  Match find(std::string_view key) const { return find(hash(key), key); }
  // The same, with HASH = hash(KEY).
  Match find(std::uint64_t hash, std::string_view key) const {
    const Entry& entry = table_[slot_of(hash, key)];
    return {entry.start, entry.count};
  }
  // Starts fetching the memory that a lookup of HASH reads first.
  void prefetch(std::uint64_t hash) const {
    __builtin_prefetch(&table_[hash & (table_.size() - 1)]);
  }
  // The indexed rows, grouped by key, each key's in row order.
  const std::uint32_t* order() const { return order_.data(); }
  std::size_t rows() const { return order_.size(); }

 private:
  // One key. A key of up to 8 bytes is held in the entry itself, zero-filled:
  // encoded keys mark their own ends, so equal words mean equal keys.
  struct Entry {
    std::uint64_t hash;   // hash(key)
    std::uint64_t key;    // the key's bytes, or where it starts in long_keys_
    std::uint32_t start;  // its first row in order_
    std::uint32_t count;  // its row count; 0 marks a free entry
  };
  std::size_t slot_of(std::uint64_t hash, std::string_view key) const;
  bool holds(const Entry& entry, std::string_view key) const;

  KeyHash hash_;
  BigArray<Entry> table_;          // open addressing, at most half full
  BigArray<std::uint32_t> order_;  // the rows, grouped by key
  std::string long_keys_;          // keys longer than 8 bytes: length, then bytes
};

// The keys of a run of consecutive rows, encoded and hashed ahead so that
// their index entries are on their way from memory while earlier rows are
// handled.
class KeyBatch {
 public:
  static constexpr std::size_t most = 16;

  // Encodes the keys of rows FIRST to FIRST + N - 1 (N at most `most`) of the
  // cursor's relation, hashed as INDEX hashes them.
  void fill(RowCursor& cursor, std::size_t first, std::size_t n, const KeyIndex& index);
  std::string_view key(std::size_t b) const {
    return std::string_view(keys_).substr(ends_[b], ends_[b + 1] - ends_[b]);
  }
  std::uint64_t hash(std::size_t b) const { return hashes_[b]; }

 private:
  std::string keys_;
  std::size_t ends_[most + 1] = {};  // key b is keys_[ends_[b], ends_[b + 1])
  std::uint64_t hashes_[most] = {};
};

}  // namespace natjoin

namespace natjoin {

// Looks every row of RELATION up in INDEX by its cells in KEY_COLUMNS, rows in
// order, and calls on_match(row, match) for each row whose key the index
// holds. The keys are looked up a batch at a time; before a batch's matches
// are handed on, prefetch(match, 0) and then prefetch(match, 1) is called for
// each of them, so that on_match finds in cache what it reads in two hops.
template <class OnMatch, class Prefetch>
void probe(const KeyIndex& index, const Relation& relation,
           std::span<const std::size_t> key_columns, OnMatch&& on_match, Prefetch&& prefetch) {
  if (index.empty()) return;
  RowCursor cursor(relation, key_columns);
  KeyBatch batch;
  KeyIndex::Match matches[KeyBatch::most];
  const std::size_t rows = relation.rows;
  for (std::size_t first = 0; first < rows; first += KeyBatch::most) {
    const std::size_t n = rows - first < KeyBatch::most ? rows - first : KeyBatch::most;
    batch.fill(cursor, first, n, index);
    for (std::size_t b = 0; b < n; ++b) index.prefetch(batch.hash(b));
    for (std::size_t b = 0; b < n; ++b) {
      matches[b] = index.find(batch.hash(b), batch.key(b));
      if (matches[b].count) prefetch(matches[b], 0);
    }
    for (std::size_t b = 0; b < n; ++b)
      if (matches[b].count) prefetch(matches[b], 1);
    for (std::size_t b = 0; b < n; ++b)
      if (matches[b].count) on_match(first + b, matches[b]);
  }
}

}  // namespace natjoin
