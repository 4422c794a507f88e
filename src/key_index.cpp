#include "key_index.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "hash.h"
#include "threads.h"

namespace natjoin {

void KeyBatch::end_key(const KeyIndex& index) {
  assert(count_ < most);
  if (count_ == 0) seed_ = index.seed();
  ends_[count_ + 1] = keys_.size();
  hashes_[count_] = index.hash(key(count_), seed_);
  ++count_;
}

bool KeyBatch::has_empty_cell_of_many(std::size_t b, std::size_t cells) const {
  const std::string_view key = this->key(b);
  std::size_t at = 0;
  for (std::size_t cell = 0; cell + 1 < cells; ++cell) {
    std::size_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto byte = static_cast<unsigned char>(key[at++]);
      length |= static_cast<std::size_t>(byte & 0x7f) << shift;
      if (byte < 0x80) break;
    }
    if (length == 0) return true;
    at += length;
  }
  return at == key.size();
}

namespace {

constexpr std::uint64_t long_mark = std::uint64_t{0x80} << 56;
constexpr std::uint64_t offset_mask = (std::uint64_t{1} << 40) - 1;
// The bits of a long key's hash that its word holds, between the offset and
// the mark: the low ones, for the high ones choose where the entry stands,
// and the keys of one run of entries share them.
constexpr std::uint64_t tag_mask = (std::uint64_t{1} << 23) - 1;

// The word of a key of at most 7 bytes: its bytes, then zeros, its length in
// the top byte.
std::uint64_t short_word(std::string_view key) {
  const std::uint64_t word = key.empty() ? 0 : short_chunk(key.data(), key.size());
  return word | static_cast<std::uint64_t>(key.size()) << 56;
}

}  // namespace

KeyIndex::KeyIndex(std::size_t rows, std::string_view input, KeyHash hash)
    : hash_(hash), seed_(run_seed()), input_(input) {
  entry_of_ = BigArray<std::uint32_t>(rows);
  empty_unsplit();
}

void KeyIndex::empty_unsplit() {
  // At most one key a row: two thirds full at worst, with one entry free
  // always. Entries are numbered in 32 bits.
  const std::size_t rows = entry_of_.size();
  part_bits_ = 0;
  part_size_ = std::min<std::size_t>(rows + rows / 2 + 1, UINT32_MAX);
  table_ = BigArray<Entry>(part_size_);
  long_keys_.clear();
}

void KeyIndex::split(std::size_t parts) {
  assert(stage_ == Stage::filling);
  stage_ = Stage::filling_parts;
  std::size_t bits = 0;
  while ((std::size_t{2} << bits) <= std::min(parts, most_parts)) ++bits;
  if (bits != 0) {
    // Each part as large as the whole's share, rounded up, its entries
    // still numbered in 32 bits.
    const std::size_t share = (table_.size() + (std::size_t{1} << bits) - 1) >> bits;
    part_bits_ = bits;
    part_size_ = std::min<std::size_t>(share, UINT32_MAX >> bits);
    // The unsplit table, still empty, goes before the split one comes: two
    // are never held at once, and its pages may serve the new one.
    table_ = BigArray<Entry>();
    table_ = BigArray<Entry>(part_size_ << bits);
    long_keys_.assign(this->parts(), {});
  }
  filling_ = std::make_unique<PartsFilling>();
  filling_->taken.assign(this->parts(), 0);
  filling_->locks = std::vector<std::mutex>(this->parts());
}

void KeyIndex::restart() {
  assert(stage_ != Stage::finished);
  stage_ = Stage::filling;
  seed_ = fresh_seed();
  empty_unsplit();
  filling_.reset();
}

std::uint64_t KeyIndex::long_word(std::uint64_t hash, std::uint64_t offset) const {
  return long_mark | (hash & tag_mask) << 40 | offset;
}

namespace {

constexpr std::uint64_t in_input = std::uint64_t{1} << 63;

std::uint64_t word_at(const std::string& bytes, std::uint64_t offset) {
  std::uint64_t word;
  std::memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

}  // namespace

std::string_view KeyIndex::long_key(std::size_t part, std::uint64_t offset) const {
  const std::string& keys = long_keys_[part];
  const std::uint64_t length = word_at(keys, offset);
  const auto size = static_cast<std::size_t>(length & ~in_input);
  if (length & in_input)
    return input_.substr(static_cast<std::size_t>(word_at(keys, offset + 8)), size);
  return {keys.data() + offset + 8, size};
}

bool KeyIndex::stands_in_input(const char* at, std::size_t size) const {
  const auto where = reinterpret_cast<std::uintptr_t>(at);
  const auto begin = reinterpret_cast<std::uintptr_t>(input_.data());
  return at && size <= input_.size() && where >= begin && where - begin <= input_.size() - size;
}

void KeyIndex::add_long_key(std::string_view key, const char* where, std::size_t part) {
  std::string& keys = long_keys_[part];
  const bool stands = stands_in_input(where, key.size());
  const auto begin = reinterpret_cast<std::uintptr_t>(input_.data());
  const auto at = reinterpret_cast<std::uintptr_t>(where);
  // Room for the part's share of the rows' keys as ranges at once: pages
  // that no key reaches are never touched, and the string is seldom copied
  // as it grows.
  if (keys.empty()) keys.reserve(((entry_of_.size() * 16) >> part_bits_) + 64);
  const std::uint64_t length = key.size() | (stands ? in_input : 0);
  keys.append(reinterpret_cast<const char*>(&length), sizeof length);
  if (stands) {
    const std::uint64_t offset = at - begin;
    keys.append(reinterpret_cast<const char*>(&offset), sizeof offset);
  } else {
    keys.append(key);
  }
}

bool KeyIndex::holds_long(std::uint64_t word, std::uint64_t hash, std::string_view key) const {
  if ((word & ~offset_mask) != long_word(hash, 0)) return false;
  const std::string_view held = long_key(part_of(hash), word & offset_mask);
  return held.size() == key.size() && std::memcmp(held.data(), key.data(), key.size()) == 0;
}

std::size_t KeyIndex::slot_of(std::uint64_t hash, std::string_view key) const {
  const std::size_t begin = part_of(hash) * part_size_, end = begin + part_size_;
  const auto next = [begin, end](std::size_t slot) { return slot + 1 == end ? begin : slot + 1; };
  if (key.size() <= longest_short) {
    const std::uint64_t word = short_word(key);
    for (std::size_t slot = home(hash);; slot = next(slot)) {
      const Entry& entry = table_[slot];
      if (entry.count == 0 || entry.word == word) return slot;
    }
  }
  for (std::size_t slot = home(hash);; slot = next(slot)) {
    const Entry& entry = table_[slot];
    if (entry.count == 0 || holds_long(entry.word, hash, key)) return slot;
  }
}

std::string_view KeyIndex::key_of(const Entry& entry, std::size_t part) const {
  if (!(entry.word & long_mark))
    return {reinterpret_cast<const char*>(&entry.word), static_cast<std::size_t>(entry.word >> 56)};
  return long_key(part, entry.word & offset_mask);
}

std::size_t KeyIndex::place(std::string_view key, std::uint64_t h, const char* where) {
  const std::size_t slot = slot_of(h, key);
  Entry& entry = table_[slot];
  if (entry.count == 0) {
    if (key.size() <= longest_short) {
      entry.word = short_word(key);
    } else {
      const std::size_t part = part_of(h);
      // Made for the first long key: most indexes never hold one. An index
      // not split, or of one part, is filled on one thread.
      if (long_keys_.empty()) long_keys_.resize(parts());
      if (long_keys_[part].size() > offset_mask) throw std::bad_alloc();
      entry.word = long_word(h, long_keys_[part].size());
      add_long_key(key, where, part);
    }
  }
  ++entry.count;
  return slot;
}

void KeyIndex::add(const KeyBatch& batch, std::size_t first) {
  assert(stage_ == Stage::filling && first + batch.size() <= entry_of_.size());
  assert(batch.size() == 0 || batch.seed() == seed());
  const std::size_t n = batch.size();
  for (std::size_t b = 0; b < n; ++b) prefetch(batch.hash(b));
  // Once a key's probe has made the index draw a new seed, the batch's
  // hashes are of the old one.
  bool reseeded = false;
  for (std::size_t b = 0; b < n; ++b) {
    const std::string_view key = batch.key(b);
    const std::uint64_t h = reseeded ? hash(key) : batch.hash(b);
    const std::size_t slot = place(key, h, batch.where(b));
    entry_of_[first + b] = static_cast<std::uint32_t>(slot);
    if (distance(h, slot) > longest_probe && reseeds_ < most_reseeds) [[unlikely]] {
      reseed(first + b + 1);
      reseeded = true;
    }
  }
}

void KeyIndex::add_shared(const KeyBatch* batches, std::size_t first, std::size_t rows,
                          std::size_t start) {
  assert(stage_ == Stage::filling_parts);
  if (wants_refill()) return;
  // The keys part by part, each part's in row order.
  const std::size_t parts = this->parts();
  std::vector<std::uint32_t> begins(parts + 1, 0), keys(rows);
  const auto part_of_key = [&](std::size_t k) {
    return part_of(batches[k / KeyBatch::most].hash(k % KeyBatch::most));
  };
  for (std::size_t k = 0; k < rows; ++k) ++begins[part_of_key(k) + 1];
  for (std::size_t p = 0; p < parts; ++p) begins[p + 1] += begins[p];
  std::vector<std::uint32_t> next(begins.begin(), begins.end() - 1);
  for (std::size_t k = 0; k < rows; ++k)
    keys[next[part_of_key(k)]++] = static_cast<std::uint32_t>(k);
  for (std::size_t q = 0; q < parts; ++q) {
    const std::size_t p = (start + q) % parts;
    if (begins[p] == begins[p + 1]) continue;
    const std::lock_guard<std::mutex> hold(filling_->locks[p]);
    if (wants_refill()) return;
    const std::span<const std::uint32_t> part(keys.data() + begins[p], begins[p + 1] - begins[p]);
    if (!add_in_part(batches, first, part, p)) return;
  }
}

bool KeyIndex::add_in_part(const KeyBatch* batches, std::size_t first,
                           std::span<const std::uint32_t> keys, std::size_t part) {
  assert(stage_ == Stage::filling_parts && part < filling_->taken.size());
  std::size_t& taken = filling_->taken[part];
  constexpr std::size_t most = KeyBatch::most;
  constexpr std::size_t ahead = 16;  // keys whose entries are on their way
  const auto batch_of = [&](std::uint32_t k) -> const KeyBatch& { return batches[k / most]; };
  for (std::size_t i = 0; i < keys.size() && i < ahead; ++i)
    prefetch(batch_of(keys[i]).hash(keys[i] % most));
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + ahead < keys.size()) prefetch(batch_of(keys[i + ahead]).hash(keys[i + ahead] % most));
    const KeyBatch& batch = batch_of(keys[i]);
    const std::size_t b = keys[i] % most;
    assert(batch.seed() == seed() && part_of(batch.hash(b)) == part);
    const std::uint64_t h = batch.hash(b);
    const std::size_t slot = place(batch.key(b), h, batch.where(b));
    entry_of_[first + keys[i]] = static_cast<std::uint32_t>(slot);
    // One entry of the part stays free, so that every lookup ends.
    if (table_[slot].count == 1 && ++taken + 1 >= part_size_) return overflowed();
    if (distance(h, slot) > longest_probe) [[unlikely]]
      return overflowed();
  }
  return true;
}

bool KeyIndex::overflowed() {
  filling_->wants_refill.store(true, std::memory_order_relaxed);
  return false;
}

void KeyIndex::reseed(std::size_t rows) {
  ++reseeds_;
  seed_ = fresh_seed();
  BigArray<Entry> old = std::move(table_);
  const std::size_t old_part_size = part_size_;
  // The long keys of every part, one after another, for the one part.
  std::vector<std::uint64_t> base(long_keys_.size(), 0);
  for (std::size_t p = 1; p < long_keys_.size(); ++p)
    base[p] = base[p - 1] + long_keys_[p - 1].size();
  std::string long_keys;
  if (long_keys_.size() > 1)
    for (const std::string& keys : long_keys_) long_keys += keys;
  if (long_keys.size() > offset_mask) throw std::bad_alloc();
  part_bits_ = 0;
  part_size_ = old.size();
  table_ = BigArray<Entry>(old.size());
  BigArray<std::uint32_t> moved(old.size());  // each old entry's new place
  for (std::size_t from = 0; from < old.size(); ++from) {
    if (old[from].count == 0) continue;
    const std::size_t part = from / old_part_size;
    const std::uint64_t h = hash(key_of(old[from], part));
    std::size_t to = home(h);
    while (table_[to].count != 0) to = to + 1 == table_.size() ? 0 : to + 1;  // keys differ
    table_[to] = old[from];
    if (old[from].word & long_mark)
      table_[to].word = long_word(h, base[part] + (old[from].word & offset_mask));
    moved[from] = static_cast<std::uint32_t>(to);
  }
  if (long_keys_.size() > 1) {
    long_keys_.resize(1);
    long_keys_[0] = std::move(long_keys);
  }
  for (std::size_t row = 0; row < rows; ++row) entry_of_[row] = moved[entry_of_[row]];
}

std::size_t KeyIndex::longest_taken_run(std::size_t first, std::size_t end) const {
  // A run may wrap around the end of its part: each part's runs are counted
  // from its first free entry on, where none continues.
  std::size_t longest = 0;
  for (std::size_t begin = first * part_size_; begin < end * part_size_; begin += part_size_) {
    const std::size_t last = begin + part_size_;
    std::size_t free = begin;
    while (free < last && table_[free].count != 0) ++free;
    std::size_t run = 0;
    const auto look = [&](std::size_t k) {
      run = table_[k].count != 0 ? run + 1 : 0;
      longest = std::max(longest, run);
    };
    for (std::size_t k = free + 1; k < last; ++k) look(k);
    for (std::size_t k = begin; k < free; ++k) look(k);
  }
  return longest;
}

std::size_t KeyIndex::longest_taken_run(std::size_t threads) const {
  const std::size_t pieces = std::min(threads, parts());
  std::vector<std::size_t> longest(pieces);
  for_each_piece(pieces, pieces, [&](std::size_t piece) {
    longest[piece] = longest_taken_run(piece_start(piece, pieces, parts()),
                                       piece_start(piece + 1, pieces, parts()));
  });
  return *std::max_element(longest.begin(), longest.end());
}

std::size_t KeyIndex::lay_out_keys(std::size_t begin, std::size_t end, std::uint32_t first) {
  std::size_t keys = 0;
  for (std::size_t slot = begin; slot < end; ++slot) {
    Entry& entry = table_[slot];
    keys += entry.count != 0;
    entry.start = first;
    first += entry.count;
    entry.count = 0;
  }
  return keys;
}

template <class RowOf>
void KeyIndex::place_rows(std::size_t n, RowOf&& row_of) {
  constexpr std::size_t ahead = 16;  // rows whose entries are on their way
  for (std::size_t k = 0; k < n; ++k) {
    if (k + ahead < n) __builtin_prefetch(&table_[entry_of_[row_of(k + ahead)]]);
    const std::uint32_t row = row_of(k);
    Entry& entry = table_[entry_of_[row]];
    order_[entry.start + entry.count++] = row;
  }
}

void KeyIndex::lay_out_keys_on(std::size_t threads) {
  // A stretch of the table a thread, each stretch's keys after those of the
  // stretches before it, and each stretch's rows placed by its thread. The
  // rows are first sorted by the stretch of their entries, each stretch's in
  // row order, where that stretch's rows will stand: each piece of rows
  // counts its rows of every stretch, then puts them there.
  const std::size_t stretches = threads, pieces = threads, slots = table_.size(),
                    rows = entry_of_.size();
  // Stretch K begins at the first slot whose stretch_of() is K.
  const auto stretch = [&](std::size_t k) { return (k * slots + stretches - 1) / stretches; };
  const auto stretch_of = [&](std::uint32_t slot) { return slot * stretches / slots; };
  const auto piece = [&](std::size_t p) { return piece_start(p, pieces, rows); };
  // Where piece P's first row of stretch K goes: at[K * pieces + P].
  std::vector<std::uint32_t> at(stretches * pieces);
  for_each_piece(threads, pieces, [&](std::size_t p) {
    std::vector<std::uint32_t> count(stretches);  // counted apart: no line shared
    for (std::size_t row = piece(p); row < piece(p + 1); ++row) ++count[stretch_of(entry_of_[row])];
    for (std::size_t k = 0; k < stretches; ++k) at[k * pieces + p] = count[k];
  });
  std::uint32_t next = 0;
  for (std::uint32_t& a : at) next += std::exchange(a, next);
  const auto first = [&](std::size_t k) -> std::uint32_t {
    return k < stretches ? at[k * pieces] : static_cast<std::uint32_t>(rows);
  };
  std::vector<std::size_t> keys(stretches);
  for_each_piece(threads, stretches, [&](std::size_t k) {
    keys[k] = lay_out_keys(stretch(k), stretch(k + 1), first(k));
  });
  for (const std::size_t n : keys) keys_ += n;
  BigArray<std::uint32_t> by_stretch(rows);
  for_each_piece(threads, pieces, [&](std::size_t p) {
    std::vector<std::uint32_t> place(stretches);
    for (std::size_t k = 0; k < stretches; ++k) place[k] = at[k * pieces + p];
    for (std::size_t row = piece(p); row < piece(p + 1); ++row)
      by_stretch[place[stretch_of(entry_of_[row])]++] = static_cast<std::uint32_t>(row);
  });
  order_ = BigArray<std::uint32_t>(rows);
  for_each_piece(threads, stretches, [&](std::size_t k) {
    const std::uint32_t* const rows_of_k = by_stretch.data() + first(k);
    place_rows(first(k + 1) - first(k), [&](std::size_t j) { return rows_of_k[j]; });
  });
}

void KeyIndex::finish(std::size_t threads) {
  assert(stage_ == Stage::filling || (stage_ == Stage::filling_parts && !wants_refill()));
  stage_ = Stage::finished;
  filling_.reset();
  // Every lookup walks no further than the run of taken entries it starts in.
  longest_run_ = longest_taken_run(threads);
  while (longest_run_ > longest_probe && reseeds_ < most_reseeds) {
    reseed(entry_of_.size());
    longest_run_ = longest_taken_run(threads);
  }
  // Lay the keys' rows out one key after another, each key's in row order.
  const std::size_t rows = entry_of_.size();
  if (threads <= 1) {
    keys_ = lay_out_keys(0, table_.size(), 0);
    order_ = BigArray<std::uint32_t>(rows);
    place_rows(rows, [](std::size_t row) { return static_cast<std::uint32_t>(row); });
  } else {
    lay_out_keys_on(threads);
  }
  entry_of_ = BigArray<std::uint32_t>();
}

bool KeyIndex::compares_in_input() const {
  assert(stage_ == Stage::finished);
  // Each long key's length, marked when a range of the input follows it,
  // else its bytes.
  for (const std::string& keys : long_keys_)
    for (std::size_t at = 0; at < keys.size();) {
      const std::uint64_t length = word_at(keys, at);
      if (length & in_input) return true;
      at += 8 + static_cast<std::size_t>(length);
    }
  return false;
}

void KeyIndex::find_entries(std::span<const std::uint64_t> hashes,
                            std::span<const std::string_view> keys, std::uint32_t* entries) const {
  assert(stage_ == Stage::finished && hashes.size() == keys.size());
  // The long keys in the input that a key may be: where they stand, and
  // which key and entry they would answer.
  struct Candidate {
    const char* where;
    std::uint32_t key, entry;
  };
  std::vector<Candidate> candidates;
  constexpr std::size_t ahead = 16;  // keys whose entries are on their way
  const std::size_t n = keys.size();
  for (std::size_t k = 0; k < n && k < ahead; ++k) prefetch(hashes[k]);
  for (std::size_t k = 0; k < n; ++k) {
    if (k + ahead < n) prefetch(hashes[k + ahead]);
    entries[k] = no_entry;
    const std::uint64_t h = hashes[k];
    const std::string_view key = keys[k];
    const std::size_t begin = part_of(h) * part_size_, end = begin + part_size_;
    const std::uint64_t word = key.size() <= longest_short ? short_word(key) : long_word(h, 0);
    // Every entry of the run a lookup walks, up to the free one: the keys
    // that stand in the input are not read here, so any of them may be it.
    for (std::size_t slot = home(h); table_[slot].count != 0;
         slot = slot + 1 == end ? begin : slot + 1) {
      const Entry& entry = table_[slot];
      if (key.size() <= longest_short) {
        if (entry.word != word) continue;
        entries[k] = static_cast<std::uint32_t>(slot);
        break;
      }
      if ((entry.word & ~offset_mask) != word) continue;
      const std::string_view held = long_key(part_of(h), entry.word & offset_mask);
      if (held.size() != key.size()) continue;
      if (stands_in_input(held.data(), held.size())) {
        candidates.push_back(
            {held.data(), static_cast<std::uint32_t>(k), static_cast<std::uint32_t>(slot)});
      } else if (std::memcmp(held.data(), key.data(), key.size()) == 0) {
        entries[k] = static_cast<std::uint32_t>(slot);
        break;
      }
    }
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.where < b.where; });
  // Keys differ from entry to entry: at most one candidate of a key holds it.
  for (const Candidate& c : candidates)
    if (std::memcmp(c.where, keys[c.key].data(), keys[c.key].size()) == 0) entries[c.key] = c.entry;
}

void KeysAhead::add(const KeyBatch& batch) {
  assert(batch.size() == 0 || batch.seed() == index_.seed());
  for (std::size_t b = 0; b < batch.size(); ++b) {
    const std::string_view key = batch.key(b);
    hashes_.push_back(batch.hash(b));
    if (index_.stands_in_input(batch.where(b), key.size())) {
      held_.push_back({batch.where(b), 0, key.size()});
    } else {
      held_.push_back({nullptr, copies_.size(), key.size()});
      copies_.append(key);
    }
  }
}

void KeysAhead::find(std::uint32_t* entries) {
  keys_.clear();
  for (const Held& held : held_)
    keys_.emplace_back(held.where ? held.where : copies_.data() + held.offset, held.size);
  index_.find_entries(hashes_, keys_, entries);
  hashes_.clear();
  held_.clear();
  copies_.clear();
}

void add_key(std::string_view line, const Field* fields, std::span<const std::size_t> columns,
             KeyBatch& batch, const KeyIndex& index, std::string& scratch) {
  for (std::size_t j = 0; j < columns.size(); ++j)
    batch.add_cell(cell_value(line, fields[columns[j]], scratch), j + 1 == columns.size());
  batch.end_key(index);
}

}  // namespace natjoin
