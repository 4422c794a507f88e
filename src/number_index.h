// The number index: numbers (of tables, of columns) found by a key that each
// number gives again, such as a table's name. It holds no key: only each
// number and the high half of its key's hash, eight bytes, in one flat table
// kept at most three quarters full, and it compares keys only where those
// halves agree. For the many names of an input of many tables, that is a
// fraction of what a map of copied or viewed keys costs.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "hash.h"

namespace natjoin {

class NumberIndex {
 public:
  // The number whose key hashes to HASH and that SAME(number) says is the
  // key's, or nothing.
  template <class Same>
  std::optional<std::uint32_t> find(std::uint64_t hash, Same&& same) const {
    if (entries_.empty()) return std::nullopt;
    const std::uint32_t t = tag(hash);
    for (std::size_t slot = home(t);; slot = (slot + 1) & mask()) {
      const Entry& entry = entries_[slot];
      if (entry.number == free) return std::nullopt;
      if (entry.tag == t && same(entry.number)) return entry.number;
    }
  }
  // Calls EACH(number) for every number whose key hashes to HASH and that
  // SAME(number) says is the key's: several, where SAME tells apart numbers
  // of one key.
  template <class Same, class Each>
  void for_each(std::uint64_t hash, Same&& same, Each&& each) const {
    if (entries_.empty()) return;
    const std::uint32_t t = tag(hash);
    for (std::size_t slot = home(t);; slot = (slot + 1) & mask()) {
      const Entry& entry = entries_[slot];
      if (entry.number == free) return;
      if (entry.tag == t && same(entry.number)) each(entry.number);
    }
  }
  // Adds NUMBER, below 2^32 - 1, whose key hashes to HASH, unless a number
  // that SAME says holds that key is there already: returns the number
  // that stays.
  template <class Same>
  std::uint32_t add(std::uint64_t hash, std::uint32_t number, Same&& same) {
    assert(number != free);
    if (const auto held = find(hash, same)) return *held;
    if (4 * (size_ + 1) > 3 * entries_.size()) grow();
    place({tag(hash), number});
    ++size_;
    return number;
  }
  // The same, for KEY hashed under this run's seed: how every caller but a
  // test of chosen hashes finds, adds and visits.
  template <class Same>
  std::optional<std::uint32_t> find(std::string_view key, Same&& same) const {
    return find(std::uint64_t{hash_(key)}, same);
  }
  template <class Same>
  std::uint32_t add(std::string_view key, std::uint32_t number, Same&& same) {
    return add(std::uint64_t{hash_(key)}, number, same);
  }
  template <class Same, class Each>
  void for_each(std::string_view key, Same&& same, Each&& each) const {
    for_each(std::uint64_t{hash_(key)}, same, each);
  }
  std::size_t size() const { return size_; }

 private:
  struct Entry {
    std::uint32_t tag;
    std::uint32_t number;
  };
  static constexpr std::uint32_t free = UINT32_MAX;

  // The hash's high half: its high bits choose where a lookup begins, so
  // that an entry's place follows from what it keeps.
  static std::uint32_t tag(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
  std::size_t mask() const { return entries_.size() - 1; }
  std::size_t home(std::uint32_t tag) const { return tag >> (32 - bits_); }
  void place(Entry entry) {
    std::size_t slot = home(entry.tag);
    while (entries_[slot].number != free) slot = (slot + 1) & mask();
    entries_[slot] = entry;
  }
  // Doubles the table, at least eight entries.
  void grow() {
    std::vector<Entry> old = std::move(entries_);
    bits_ = old.empty() ? 3 : bits_ + 1;
    entries_.assign(std::size_t{1} << bits_, Entry{0, free});
    for (const Entry& entry : old)
      if (entry.number != free) place(entry);
  }

  std::vector<Entry> entries_;  // a power of two of them, or none
  unsigned bits_ = 0;           // entries_.size() is 2^bits_, once there are any
  std::size_t size_ = 0;
  SeededHash hash_;
};

}  // namespace natjoin
