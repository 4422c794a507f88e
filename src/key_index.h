// The key index: a relation's rows grouped by the values of some of its
// columns, the key, so that one lookup finds every row of a key. A key is
// encoded as its cells one after another, each but the last behind its
// length, so that equal keys are equal byte strings among keys of as many
// cells. A row cut into fields gives its key to a batch by add_key.
#pragma once

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "big_array.h"
#include "hash.h"
#include "row_cut.h"

namespace natjoin {

// A hash of an encoded key under a seed below 2^61 - 1, as hash_bytes.
// Only tests choose another than hash_bytes.
using KeyHash = std::uint64_t (*)(std::string_view key, std::uint64_t seed);

class KeyIndex;

// The keys of a run of consecutive rows, encoded and hashed ahead so that
// their index entries are on their way from memory while earlier rows are
// handled.
class KeyBatch {
 public:
  static constexpr std::size_t most = 16;

  // Starts an empty batch.
  void clear() {
    keys_.clear();
    count_ = 0;
  }
  // Appends VALUE to the key being encoded; LAST when it is the key's last cell.
  void add_cell(std::string_view value, bool last) {
    // A key of one cell is encoded as the cell itself: VALUE's bytes.
    if (last) where_[count_] = keys_.size() == ends_[count_] ? value.data() : nullptr;
    if (!last)  // the length first, seven bits a byte, so that no two cells run together
      for (std::size_t length = value.size();; length >>= 7) {
        if (length < 0x80) {
          keys_.push_back(static_cast<char>(length));
          break;
        }
        keys_.push_back(static_cast<char>(0x80 | (length & 0x7f)));
      }
    keys_.append(value);
  }
  // Ends the key being encoded, hashed as INDEX hashes it; at most `most` a batch.
  void end_key(const KeyIndex& index);
  std::size_t size() const { return count_; }
  std::string_view key(std::size_t b) const {
    return std::string_view(keys_).substr(ends_[b], ends_[b + 1] - ends_[b]);
  }
  std::uint64_t hash(std::size_t b) const { return hashes_[b]; }
  // The seed the keys are hashed under.
  std::uint64_t seed() const { return seed_; }
  // Where key B's bytes stand as they are encoded, a cell of one, or null.
  const char* where(std::size_t b) const { return where_[b]; }
  // Whether a cell of key B, of CELLS cells, is empty.
  bool has_empty_cell(std::size_t b, std::size_t cells) const {
    // A key of one cell is that cell.
    return cells == 1 ? ends_[b] == ends_[b + 1] : cells != 0 && has_empty_cell_of_many(b, cells);
  }

 private:
  bool has_empty_cell_of_many(std::size_t b, std::size_t cells) const;

  std::string keys_;
  std::size_t count_ = 0;
  std::size_t ends_[most + 1] = {};  // key b is keys_[ends_[b], ends_[b + 1])
  std::uint64_t hashes_[most] = {};
  std::uint64_t seed_ = 0;
  const char* where_[most] = {};
};

// Calls each(first, n) for the batches of rows BEGIN to END - 1, in order:
// the rows FIRST to FIRST + N - 1, N being KeyBatch::most for every batch
// but the last. Every loop over rows a batch at a time is this one.
template <class Each>
void for_each_batch(std::size_t begin, std::size_t end, Each&& each) {
  for (std::size_t first = begin; first < end; first += KeyBatch::most)
    each(first, end - first < KeyBatch::most ? end - first : KeyBatch::most);
}
// The same for the rows 0 to ROWS - 1.
template <class Each>
void for_each_batch(std::size_t rows, Each&& each) {
  for_each_batch(0, rows, each);
}

// An index goes through three stages, in this order; each call below says
// in which it may come, and asserts it where assertions are on:
//
//   filling        from the constructor, and again from restart(): add()
//                  gives the rows batch by batch, in row order. split(),
//                  before any row, leads to the next stage instead.
//   filling parts  from split(): the threads that cut the table add each
//                  part's keys at once (add_shared(), each part under a lock
//                  of its own; or add_in_part(), for a caller that keeps the
//                  threads on different parts itself). Once a part cannot
//                  hold its keys, nothing more is added and the index wants
//                  refilling (wants_refill()): restart() it and add() every
//                  batch again, on one thread.
//   finished       from finish(), once every row is in: find(), order(),
//                  rows(), keys(), longest_run(). Nothing is added any more.
//
// seed(), hash(), prefetch() and the parts' layout (parts(), part_size(),
// part_of()) may come at any stage.
class KeyIndex {
 public:
  // The rows of one key: order()[start] to order()[start + count - 1].
  struct Match {
    std::uint32_t start = 0, count = 0;
  };

  // Probes longer than this many entries make the index draw a new seed and
  // place its keys again, up to most_reseeds times: a run of taken entries,
  // which every lookup that starts in it may walk, stays this short unless
  // the hash fails under that many seeds in a row.
  static constexpr std::size_t longest_probe = 1024;
  static constexpr int most_reseeds = 8;

  // An index of ROWS rows, which add() then gives batch by batch, in order.
  // Its keys are hashed under this run's seed, until a probe grows too long.
  // A long key that stands as it is encoded in INPUT, which outlives the
  // index, is kept as a range of it, not copied.
  explicit KeyIndex(std::size_t rows, std::string_view input = {}, KeyHash hash = hash_bytes);
  // Adds the rows FIRST to FIRST + BATCH.size() - 1 with the keys of BATCH,
  // hashed under seed(). While filling. When a key's probe grows too long,
  // the index draws a new seed, and hashes the batch's later keys again.
  void add(const KeyBatch& batch, std::size_t first);

  // Splits the table into about PARTS parts (a power of two, at most
  // most_parts; one when PARTS is below 2), each a table of its own that
  // holds the keys whose hashes begin with its number, so that the keys of
  // different parts are added at once on different threads. While filling,
  // before any row is added; the index is then filling parts.
  void split(std::size_t parts);
  static constexpr std::size_t most_parts = 64;
  std::size_t parts() const { return std::size_t{1} << part_bits_; }
  // The entries of each part.
  std::size_t part_size() const { return part_size_; }
  // The part that holds the keys of hash HASH.
  std::size_t part_of(std::uint64_t hash) const {
    return part_bits_ ? static_cast<std::size_t>(hash >> (64 - part_bits_)) : 0;
  }
  // Adds the rows FIRST to FIRST + ROWS - 1: row FIRST + K's key is key
  // K % KeyBatch::most of BATCHES[K / KeyBatch::most], hashed under seed().
  // The keys go in part by part, from part START on, each part under its
  // lock: threads that add different rows, each from a part of its own on,
  // seldom wait for each other. Nothing is added once the index wants
  // refilling. While filling parts; any number of calls at once.
  void add_shared(const KeyBatch* batches, std::size_t first, std::size_t rows, std::size_t start);
  // Adds the rows FIRST + K, for each K of KEYS, whose keys are all in part
  // PART, with the keys of BATCHES as add_shared() reads them. While filling
  // parts; calls for different parts may run at once, and no other call
  // meanwhile. False, and the rest not added, once a key's probe runs past
  // longest_probe or the part is nearly full: the index then wants
  // refilling.
  bool add_in_part(const KeyBatch* batches, std::size_t first, std::span<const std::uint32_t> keys,
                   std::size_t part);
  // Whether a part could not hold its keys, so that the index holds only
  // some of its rows. While filling parts, on any thread.
  bool wants_refill() const {
    assert(stage_ == Stage::filling_parts);
    return filling_->wants_refill.load(std::memory_order_relaxed);
  }
  // Empties the index, unsplit, under a new seed, for add() to fill again.
  // While filling or filling parts; the index is then filling.
  void restart();
  // Lays the rows out key by key, each key's in row order; once every row
  // has been added (while filling, or filling parts if the index does not
  // want refilling). The index is then finished. On THREADS threads, each
  // laying out the keys of a stretch of the table, and measuring the runs
  // of taken entries of some of its parts.
  void finish(std::size_t threads = 1);

  // Whether the index holds no row; once finished.
  bool empty() const {
    assert(stage_ == Stage::finished);
    return order_.size() == 0;
  }
  // The rows indexed, and their distinct keys; once finished.
  std::size_t rows() const {
    assert(stage_ == Stage::finished);
    return order_.size();
  }
  std::size_t keys() const {
    assert(stage_ == Stage::finished);
    return keys_;
  }
  std::uint64_t hash(std::string_view key) const { return hash_(key, seed()); }
  // The seed keys are hashed under now. Only the thread that fills the
  // index draws a new one, while no other thread uses the index: add() and
  // finish() when a probe grows too long, and restart(). While the parts
  // are filled it stays as it is (a part whose probes grow too long makes
  // the index want refilling instead), so the threads that cut keys for
  // them hash every key under the seed the index holds.
  std::uint64_t seed() const { return seed_; }
  std::uint64_t hash(std::string_view key, std::uint64_t seed) const { return hash_(key, seed); }
  // The rows whose encoded key is KEY; count 0 when there are none.
  Match find(std::string_view key) const { return find(hash(key), key); }
  // The same, with HASH = hash(KEY); once finished.
  Match find(std::uint64_t hash, std::string_view key) const {
    assert(stage_ == Stage::finished);
    const Entry& entry = table_[slot_of(hash, key)];
    return {entry.start, entry.count};
  }
  // Starts fetching the memory that a lookup of HASH reads first.
  void prefetch(std::uint64_t hash) const { __builtin_prefetch(&table_[home(hash)]); }

  // The number of no entry: a key that the index does not hold.
  static constexpr std::uint32_t no_entry = UINT32_MAX;
  // Whether some long keys are kept as ranges of the input, which a lookup
  // then reads where they stand; once finished.
  bool compares_in_input() const;
  // Whether SIZE bytes at AT lie within the input the index was given.
  bool stands_in_input(const char* at, std::size_t size) const;
  // Writes the entry of each key KEYS[k], of hash HASHES[k], to ENTRIES[k],
  // no_entry for a key the index does not hold: what find() finds, but
  // the long keys kept in the input are compared once every key is on its
  // way, in the order they stand in the input. A large mapped input not in
  // memory is then read front to back, a page once, not faulted in a page at
  // random for each key. Once finished.
  void find_entries(std::span<const std::uint64_t> hashes, std::span<const std::string_view> keys,
                    std::uint32_t* entries) const;
  // The rows of ENTRY, from find_entries(); count 0 for no_entry.
  Match rows_of(std::uint32_t entry) const {
    assert(stage_ == Stage::finished);
    if (entry == no_entry) return {};
    return {table_[entry].start, table_[entry].count};
  }
  void prefetch_entry(std::uint32_t entry) const {
    if (entry != no_entry) __builtin_prefetch(&table_[entry]);
  }
  // The indexed rows, grouped by key, each key's in row order; once finished.
  const std::uint32_t* order() const {
    assert(stage_ == Stage::finished);
    return order_.data();
  }
  // The longest run of taken entries, how far a lookup may walk; once finished.
  std::size_t longest_run() const {
    assert(stage_ == Stage::finished);
    return longest_run_;
  }

 private:
  enum class Stage : unsigned char { filling, filling_parts, finished };
  // One key. A key of up to 7 bytes is held in the entry's word itself,
  // zero-filled, its length in the top byte; a longer one is marked there,
  // described in long_keys_, and told from others by 23 bits of its hash
  // (long_word), so that a lookup seldom reads another key.
  struct Entry {
    std::uint64_t word;
    std::uint32_t start;  // its first row in order_
    std::uint32_t count;  // its row count; 0 marks a free entry
  };
  static constexpr std::size_t longest_short = 7;
  // The entry where a lookup of HASH begins: the hash's first bits choose
  // the part, the rest are scaled to it. A lookup walks on from there to the
  // end of the part, then from its start.
  std::size_t home(std::uint64_t hash) const {
    __extension__ using Wide = unsigned __int128;
    const std::uint64_t within = hash << part_bits_;
    return part_of(hash) * part_size_ +
           static_cast<std::size_t>((static_cast<Wide>(within) * part_size_) >> 64);
  }
  std::size_t slot_of(std::uint64_t hash, std::string_view key) const;
  // How far SLOT lies past the entry where a lookup of HASH begins.
  std::size_t distance(std::uint64_t hash, std::size_t slot) const {
    const std::size_t start = home(hash);
    return slot >= start ? slot - start : slot + part_size_ - start;
  }
  // Makes the table empty and of one part, sized for the rows.
  void empty_unsplit();
  // The key that the taken ENTRY of part PART holds.
  std::string_view key_of(const Entry& entry, std::size_t part) const;
  // The entry of KEY, of hash H, standing at WHERE in the input when that is
  // not null; taken for it if it was free, and its row count raised.
  std::size_t place(std::string_view key, std::uint64_t h, const char* where);
  // Notes that a part could not hold its keys: the index wants refilling.
  // False, for add_in_part() to return.
  bool overflowed();
  // The longest run of taken entries of parts FIRST to END - 1.
  std::size_t longest_taken_run(std::size_t first, std::size_t end) const;
  // The same of every part, on THREADS threads.
  std::size_t longest_taken_run(std::size_t threads) const;
  // Gives each taken entry of slots BEGIN to END - 1, in slot order, its
  // rows' first place in order_ from FIRST on; the keys among them.
  std::size_t lay_out_keys(std::size_t begin, std::size_t end, std::uint32_t first);
  // Puts the N rows row_of(0), row_of(1), ... in order_, each after the rows
  // of its key placed before it.
  template <class RowOf>
  void place_rows(std::size_t n, RowOf&& row_of);
  // Lays the keys out and places their rows on THREADS threads.
  void lay_out_keys_on(std::size_t threads);
  // Draws a new seed and places every key again, in one part, the first
  // ROWS rows' entries following their keys.
  void reseed(std::size_t rows);
  std::uint64_t long_word(std::uint64_t hash, std::uint64_t offset) const;
  // The long key described at OFFSET of part PART's long keys.
  std::string_view long_key(std::size_t part, std::uint64_t offset) const;
  // Describes the long KEY of part PART, which stands at WHERE when that is
  // not null.
  void add_long_key(std::string_view key, const char* where, std::size_t part);
  bool holds_long(std::uint64_t word, std::uint64_t hash, std::string_view key) const;

  KeyHash hash_;
  std::uint64_t seed_;
  int reseeds_ = 0;
  std::size_t longest_run_ = 0;
  std::size_t keys_ = 0;  // taken entries, once finished
  // Open addressing, at most two thirds full, in parts of part_size_
  // entries, 2^part_bits_ of them, one free entry in each at least.
  BigArray<Entry> table_;
  std::size_t part_bits_ = 0, part_size_ = 0;
  BigArray<std::uint32_t> entry_of_;  // each row's entry, until finish()
  BigArray<std::uint32_t> order_;     // the rows, grouped by key
  // Of each part, the keys longer than 7 bytes: each its length, then its
  // bytes, or, marked in the length's top bit, its offset in input_.
  std::vector<std::string> long_keys_;
  std::string_view input_;
  Stage stage_ = Stage::filling;
  // What filling the parts at once takes: made by split(), so that the
  // many small indexes that are never split hold none of it.
  struct PartsFilling {
    std::vector<std::size_t> taken;         // of each part, as add_in_part() fills it
    std::vector<std::mutex> locks;          // of each part
    std::atomic<bool> wants_refill{false};  // a part could not hold its keys
  };
  std::unique_ptr<PartsFilling> filling_;  // while filling parts
};

// Appends the key of columns COLUMNS of a row cut into FIELDS to BATCH.
void add_key(std::string_view line, const Field* fields, std::span<const std::size_t> columns,
             KeyBatch& batch, const KeyIndex& index, std::string& scratch);

}  // namespace natjoin

namespace natjoin {

// The finished index of ROWS rows, a long key that stands in INPUT kept as
// a range of it, filled a batch at a time: fill(first, n, batch, index)
// encodes the keys of rows FIRST to FIRST + N - 1 into BATCH, which it finds
// empty, as INDEX hashes them. Every index filled on one thread, row after
// row, is made here, to be shared by the steps that read it.
template <class Fill>
std::shared_ptr<KeyIndex> filled_index(std::size_t rows, std::string_view input, Fill&& fill) {
  auto index = std::make_shared<KeyIndex>(rows, input);
  KeyBatch batch;
  for_each_batch(rows, [&](std::size_t first, std::size_t n) {
    batch.clear();
    fill(first, n, batch, static_cast<const KeyIndex&>(*index));
    index->add(batch, first);
  });
  index->finish();
  return index;
}

// Looks rows BEGIN to END - 1 up in INDEX, a batch at a time, and calls
// on_match(row, slot, match) for each row whose key the index holds, rows in
// order; SLOT is the row's place in its batch, below KeyBatch::most.
// fill(first, n, batch) encodes the keys of rows FIRST to FIRST + N - 1 into
// BATCH, which it finds empty. Before a batch's matches are handed on,
// prefetch(match, 0) and then prefetch(match, 1) is called for each of them,
// so that on_match finds in cache what it reads in two hops. Returns how
// many rows of the index the rows whose key, of CELLS cells, has an empty
// cell met: an empty value that equals an empty value. FOUND, unless it is
// nullptr, holds the entry of every row's key, found ahead (find_ahead):
// row R's is FOUND[R], read instead of a lookup. (A null pointer constant,
// not a pointer that may be null, so that a probe that reads no entries
// found ahead spends nothing on asking.)
template <class Fill, class OnMatch, class Prefetch, class Found = std::nullptr_t>
std::size_t probe(const KeyIndex& index, std::size_t cells, std::size_t begin, std::size_t end,
                  Fill&& fill, OnMatch&& on_match, Prefetch&& prefetch, Found found = nullptr) {
  constexpr bool ahead = !std::is_null_pointer_v<Found>;
  std::size_t empty_matched = 0;
  if (index.empty()) return empty_matched;
  KeyBatch batch;
  KeyIndex::Match matches[KeyBatch::most];
  for_each_batch(begin, end, [&](std::size_t first, std::size_t n) {
    batch.clear();
    fill(first, n, batch);
    assert(batch.size() == n);
    for (std::size_t b = 0; b < n; ++b)
      if constexpr (ahead)
        index.prefetch_entry(found[first + b]);
      else
        index.prefetch(batch.hash(b));
    for (std::size_t b = 0; b < n; ++b) {
      if constexpr (ahead)
        matches[b] = index.rows_of(found[first + b]);
      else
        matches[b] = index.find(batch.hash(b), batch.key(b));
      if (matches[b].count) prefetch(matches[b], 0);
    }
    for (std::size_t b = 0; b < n; ++b)
      if (matches[b].count) prefetch(matches[b], 1);
    for (std::size_t b = 0; b < n; ++b)
      if (matches[b].count) {
        if (batch.has_empty_cell(b, cells)) [[unlikely]]
          empty_matched += matches[b].count;
        on_match(first + b, b, matches[b]);
      }
  });
  return empty_matched;
}

// Keys gathered to be looked up at once (KeyIndex::find_entries): each
// the range of the input it stands in, else a copy.
class KeysAhead {
 public:
  explicit KeysAhead(const KeyIndex& index) : index_(index) {}
  // Gathers the keys of BATCH, hashed under the index's seed.
  void add(const KeyBatch& batch);
  // Writes the entry of each key gathered, in order, to ENTRIES, and
  // forgets them.
  void find(std::uint32_t* entries);

 private:
  struct Held {
    const char* where;  // in the input, or null for a copy at offset
    std::size_t offset, size;
  };
  const KeyIndex& index_;
  std::vector<std::uint64_t> hashes_;
  std::vector<Held> held_;
  std::string copies_;
  std::vector<std::string_view> keys_;
};

// The rows that find_ahead() gathers before it looks their keys up: the
// input's lines of that many rows, read once to gather them, are still in
// memory when the long keys they hold are compared, and the keys compared
// in the input are read front to back once for each such run.
inline constexpr std::size_t rows_found_at_once = std::size_t{1} << 17;

// Writes the entry in INDEX, finished, of the key of each row BEGIN to
// END - 1 to ENTRIES[R - BEGIN], for probe() to read (its FOUND) rather than
// look the keys up one by one where the index compares long keys in the
// input; rows_found_at_once rows at a time. fill(first, n, batch) encodes
// the keys of rows FIRST to FIRST + N - 1 into BATCH, which it finds empty,
// as probe()'s does.
template <class Fill>
void find_ahead(const KeyIndex& index, std::size_t begin, std::size_t end, Fill&& fill,
                std::uint32_t* entries) {
  KeysAhead keys(index);
  KeyBatch batch;
  for (std::size_t start = begin; start < end; start += rows_found_at_once) {
    const std::size_t stop = std::min(end, start + rows_found_at_once);
    for_each_batch(start, stop, [&](std::size_t first, std::size_t n) {
      batch.clear();
      fill(first, n, batch);
      assert(batch.size() == n);
      keys.add(batch);
    });
    keys.find(entries + (start - begin));
  }
}

}  // namespace natjoin
