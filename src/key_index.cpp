#include "key_index.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "hash.h"

namespace natjoin {

void KeyBatch::end_key(const KeyIndex& index) {
  assert(count_ < most);
  if (count_ == 0) seed_ = index.seed();
  ends_[count_ + 1] = keys_.size();
  hashes_[count_] = index.hash(key(count_), seed_);
  ++count_;
}

namespace {

constexpr std::uint64_t long_mark = std::uint64_t{0x80} << 56;
constexpr std::uint64_t offset_mask = (std::uint64_t{1} << 40) - 1;

// The word of a key of at most 7 bytes: its bytes, then zeros, its length in
// the top byte.
std::uint64_t short_word(std::string_view key) {
  std::uint64_t word = 0;
  copy_bytes(&word, key.data(), key.size());
  return word | static_cast<std::uint64_t>(key.size()) << 56;
}

}  // namespace

KeyIndex::KeyIndex(std::size_t rows, std::string_view input, KeyHash hash)
    : hash_(hash), seed_(run_seed()), input_(input) {
  // At most one key a row: two thirds full at worst, with one entry free
  // always. Entries are numbered in 32 bits.
  const std::size_t size = std::min<std::size_t>(16 + rows + rows / 2, UINT32_MAX);
  table_ = BigArray<Entry>(size);
  entry_of_ = BigArray<std::uint32_t>(rows);
}

std::uint64_t KeyIndex::long_word(std::uint64_t hash, std::uint64_t offset) const {
  return long_mark | (hash >> 48) << 40 | offset;
}

namespace {

constexpr std::uint64_t in_input = std::uint64_t{1} << 63;

std::uint64_t word_at(const std::string& bytes, std::uint64_t offset) {
  std::uint64_t word;
  std::memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

}  // namespace

std::string_view KeyIndex::long_key(std::uint64_t offset) const {
  const std::uint64_t length = word_at(long_keys_, offset);
  const auto size = static_cast<std::size_t>(length & ~in_input);
  if (length & in_input)
    return input_.substr(static_cast<std::size_t>(word_at(long_keys_, offset + 8)), size);
  return {long_keys_.data() + offset + 8, size};
}

void KeyIndex::add_long_key(std::string_view key, const char* where) {
  const auto at = reinterpret_cast<std::uintptr_t>(where);
  const auto begin = reinterpret_cast<std::uintptr_t>(input_.data());
  const bool stands = where && key.size() <= input_.size() && at >= begin &&
                      at - begin <= input_.size() - key.size();
  // Room for every row's key as a range at once: pages that no key reaches
  // are never touched, and the string is not copied as it grows.
  if (long_keys_.empty()) long_keys_.reserve(entry_of_.size() * 16);
  const std::uint64_t length = key.size() | (stands ? in_input : 0);
  long_keys_.append(reinterpret_cast<const char*>(&length), sizeof length);
  if (stands) {
    const std::uint64_t offset = at - begin;
    long_keys_.append(reinterpret_cast<const char*>(&offset), sizeof offset);
  } else {
    long_keys_.append(key);
  }
}

bool KeyIndex::holds_long(std::uint64_t word, std::uint64_t hash, std::string_view key) const {
  if ((word & ~offset_mask) != long_word(hash, 0)) return false;
  const std::string_view held = long_key(word & offset_mask);
  return held.size() == key.size() && std::memcmp(held.data(), key.data(), key.size()) == 0;
}

std::size_t KeyIndex::slot_of(std::uint64_t hash, std::string_view key) const {
  const std::size_t size = table_.size();
  const auto next = [size](std::size_t slot) { return slot + 1 == size ? 0 : slot + 1; };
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

std::string_view KeyIndex::key_of(const Entry& entry) const {
  if (!(entry.word & long_mark))
    return {reinterpret_cast<const char*>(&entry.word), static_cast<std::size_t>(entry.word >> 56)};
  return long_key(entry.word & offset_mask);
}

void KeyIndex::add(const KeyBatch& batch, std::size_t first) {
  assert(!finished_ && first + batch.size() <= entry_of_.size());
  const std::size_t n = batch.size();
  for (std::size_t b = 0; b < n; ++b) prefetch(batch.hash(b));
  for (std::size_t b = 0; b < n; ++b) {
    const std::string_view key = batch.key(b);
    // The batch's hashes hold while the seed is the one they were made under.
    const std::uint64_t h = batch.seed() == seed() ? batch.hash(b) : hash(key);
    const std::size_t slot = slot_of(h, key);
    Entry& entry = table_[slot];
    if (entry.count == 0) {
      if (key.size() <= longest_short) {
        entry.word = short_word(key);
      } else {
        if (long_keys_.size() > offset_mask) throw std::bad_alloc();
        entry.word = long_word(h, long_keys_.size());
        add_long_key(key, batch.where(b));
      }
    }
    ++entry.count;
    entry_of_[first + b] = static_cast<std::uint32_t>(slot);
    if (distance(h, slot) > longest_probe && reseeds_ < most_reseeds) [[unlikely]]
      reseed(first + b + 1);
  }
}

void KeyIndex::reseed(std::size_t rows) {
  ++reseeds_;
  seed_ = fresh_seed();
  BigArray<Entry> old = std::move(table_);
  table_ = BigArray<Entry>(old.size());
  BigArray<std::uint32_t> moved(old.size());  // each old entry's new place
  for (std::size_t from = 0; from < old.size(); ++from) {
    if (old[from].count == 0) continue;
    const std::uint64_t h = hash(key_of(old[from]));
    std::size_t to = home(h);
    while (table_[to].count != 0) to = to + 1 == table_.size() ? 0 : to + 1;  // keys differ
    table_[to] = old[from];
    if (old[from].word & long_mark) table_[to].word = long_word(h, old[from].word & offset_mask);
    moved[from] = static_cast<std::uint32_t>(to);
  }
  for (std::size_t row = 0; row < rows; ++row) entry_of_[row] = moved[entry_of_[row]];
}

std::size_t KeyIndex::longest_taken_run() const {
  // A run may wrap around the end of the table: the runs are counted from
  // the first free entry on, where none continues.
  const std::size_t size = table_.size();
  std::size_t free = 0;
  while (free < size && table_[free].count != 0) ++free;
  std::size_t longest = 0, run = 0;
  const auto look = [&](std::size_t k) {
    run = table_[k].count != 0 ? run + 1 : 0;
    longest = std::max(longest, run);
  };
  for (std::size_t k = free + 1; k < size; ++k) look(k);
  for (std::size_t k = 0; k < free; ++k) look(k);
  return longest;
}

void KeyIndex::finish() {
  assert(!finished_);
  finished_ = true;
  // Every lookup walks no further than the run of taken entries it starts in.
  longest_run_ = longest_taken_run();
  while (longest_run_ > longest_probe && reseeds_ < most_reseeds) {
    reseed(entry_of_.size());
    longest_run_ = longest_taken_run();
  }
  // Lay the keys' rows out one key after another, each key's in row order.
  std::uint32_t next = 0;
  for (std::size_t slot = 0; slot < table_.size(); ++slot) {
    Entry& entry = table_[slot];
    keys_ += entry.count != 0;
    entry.start = next;
    next += entry.count;
    entry.count = 0;
  }
  const std::size_t rows = entry_of_.size();
  order_ = BigArray<std::uint32_t>(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    Entry& entry = table_[entry_of_[row]];
    order_[entry.start + entry.count++] = static_cast<std::uint32_t>(row);
  }
  entry_of_ = BigArray<std::uint32_t>();
}

}  // namespace natjoin
