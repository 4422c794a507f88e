#include "key_index.h"

#include <cstring>

#include "hash.h"

namespace natjoin {

std::uint64_t seeded_key_hash(std::string_view key) { return hash_bytes(key, run_seed()); }

void append_key(RowCursor& cursor, std::string& key) {
  for (std::size_t k = 0; k < cursor.width(); ++k) {
    const std::string_view value = cursor.cell(k);
    // The length first, seven bits a byte, so that no two keys run together.
    for (std::size_t length = value.size();; length >>= 7) {
      if (length < 0x80) {
        key.push_back(static_cast<char>(length));
        break;
      }
      key.push_back(static_cast<char>(0x80 | (length & 0x7f)));
    }
    key.append(value);
  }
}

void KeyBatch::fill(RowCursor& cursor, std::size_t first, std::size_t n, const KeyIndex& index) {
  assert(n <= most);
  keys_.clear();
  for (std::size_t b = 0; b < n; ++b) {
    cursor.at(first + b);
    append_key(cursor, keys_);
    ends_[b + 1] = keys_.size();
    hashes_[b] = index.hash(key(b));
  }
}

KeyIndex::KeyIndex(const Relation& relation, std::span<const std::size_t> key_columns, KeyHash hash)
    : hash_(hash) {
  const std::size_t rows = relation.rows;
  std::size_t size = 16;
  while (size < 2 * rows) size *= 2;  // at most one key a row: half full at worst
  table_ = BigArray<Entry>(size);
  BigArray<std::uint32_t> entry_of(rows);  // each row's entry
  RowCursor cursor(relation, key_columns);
  KeyBatch batch;
  for (std::size_t first = 0; first < rows; first += KeyBatch::most) {
    const std::size_t n = rows - first < KeyBatch::most ? rows - first : KeyBatch::most;
    batch.fill(cursor, first, n, *this);
    for (std::size_t b = 0; b < n; ++b) prefetch(batch.hash(b));
    for (std::size_t b = 0; b < n; ++b) {
      const std::string_view key = batch.key(b);
      const std::size_t slot = slot_of(batch.hash(b), key);
      Entry& entry = table_[slot];
      if (entry.count == 0) {
        entry.hash = batch.hash(b);
        if (key.size() <= 8) {
          std::memcpy(&entry.key, key.data(), key.size());
        } else {
          entry.key = long_keys_.size();
          const std::uint64_t length = key.size();
          long_keys_.append(reinterpret_cast<const char*>(&length), sizeof length);
          long_keys_.append(key);
        }
      }
      ++entry.count;
      entry_of[first + b] = static_cast<std::uint32_t>(slot);
    }
  }
  // Lay the keys' rows out one key after another, each key's in row order.
  std::uint32_t next = 0;
  for (std::size_t slot = 0; slot < size; ++slot) {
    Entry& entry = table_[slot];
    entry.start = next;
    next += entry.count;
    entry.count = 0;
  }
  order_ = BigArray<std::uint32_t>(rows);
  for (std::size_t row = 0; row < rows; ++row) {
    Entry& entry = table_[entry_of[row]];
    order_[entry.start + entry.count++] = static_cast<std::uint32_t>(row);
  }
}

bool KeyIndex::holds(const Entry& entry, std::string_view key) const {
  if (key.size() <= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data(), key.size());
    return entry.key == word;
  }
  std::uint64_t length;
  std::memcpy(&length, long_keys_.data() + entry.key, sizeof length);
  return std::string_view(long_keys_).substr(entry.key + sizeof length, length) == key;
}

std::size_t KeyIndex::slot_of(std::uint64_t hash, std::string_view key) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Entry& entry = table_[slot];
    if (entry.count == 0 || (entry.hash == hash && holds(entry, key))) return slot;
  }
}

}  // namespace natjoin
