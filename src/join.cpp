/*
 * Joins tables pairwise by hashing. In each step the shared cells of every right row become one
 * byte-string key, KeyIndex groups the right rows by key, and each left row's key is then looked
 * up there. Joined rows are kept as row numbers into the tables of the Store, which must therefore
 * outlive them; RowCursor cuts cells out of the row lines on demand. joinall() checks the whole
 * list first, materialises every step but the last with twojoin(), and only prepares the last. A
 * step must pass through prepare() before joinrows() can run it.
 */
#include "join.h"

#include <cstring>
#include <unordered_map>

#include "reader.h"

namespace natjoin {

// Leaves ids empty, which makes rowid() return the row number itself. The relation keeps a pointer
// to TABLE, not a copy.
Relation astable(const Table& table) {
  Relation rel;
  rel.sources.push_back(&table);
  rel.attrs = table.attributumok;
  rel.cols.reserve(table.attributumok.size());
  for (std::size_t c = 0; c < table.attributumok.size(); ++c) rel.cols.push_back({0, c});
  rel.rows = table.rows.size();
  return rel;
}

RowCursor::RowCursor(const Relation& rel) : rel_(rel), splits_(rel.sources.size()) {
  // Full width from the start, so load() can write any number of fields through cells.data().
  for (std::size_t s = 0; s < splits_.size(); ++s)
    splits_[s].cells.resize(rel.sources[s]->attributumok.size());
}

void RowCursor::load(Split& split, std::size_t source, std::uint32_t id, std::size_t col) {
  const Table& table = *rel_.sources[source];
  // The same id with fields already cut means an earlier look stopped short, so now the whole row
  // is cut. In a ten-column table, asking for column 2 cuts three fields; asking for column 5 of
  // that row then cuts all ten. Testing fields as well tells a fresh Split, whose id is 0, from
  // one that holds row 0.
  const std::size_t n = split.id == id && split.fields ? split.cells.size() : col + 1;
  darabol(table.rows[id], n, split.cells.data(), split.scratch);
  split.id = id;
  split.fields = n;
}

// With left {a, b} and right {b, c, b}, the pairs are (1,0) and (1,2), and rightcols is {1}.
Pairing getattrs(const std::vector<std::string_view>& left,
                 const std::vector<std::string_view>& right) {
  std::unordered_map<std::string_view, std::vector<std::size_t>>
      where;  // right columns by declaration
  for (std::size_t j = 0; j < right.size(); ++j) where[right[j]].push_back(j);
  Pairing pairing;
  std::vector<bool> paired(right.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    auto found = where.find(left[i]);
    if (found == where.end()) continue;
    for (std::size_t j : found->second) {
      pairing.commonattrs.emplace_back(i, j);
      paired[j] = true;
    }
  }
  for (std::size_t j = 0; j < right.size(); ++j)
    if (!isinBothattrs(j, paired)) pairing.rightcols.push_back(j);
  return pairing;
}

// Builds the layout only; ids and rows are left for twojoin() to fill.
Relation attributumokmasol(const Relation& left, const Relation& right, const Pairing& pairing,
                           std::vector<std::uint32_t>& rightsources) {
  Relation out;
  out.sources = left.sources;
  out.cols = left.cols;
  out.attrs = left.attrs;
  // Only the right's sources that give a column are kept: a step that adds no
  // column (a join with itself, say) adds no row references either.
  rightsources.clear();
  // Maps a right source to its place in the result, UINT32_MAX meaning not kept yet. If left has
  // two sources and the right columns come from sources 1, 0, 1, then source 1 becomes 2, source 0
  // becomes 3, and rightsources is {1, 0}.
  std::vector<std::uint32_t> renamed(right.sources.size(), UINT32_MAX);
  for (std::size_t m : pairing.rightcols) {
    const ColRef& ref = right.cols[m];
    if (renamed[ref.source] == UINT32_MAX) {
      renamed[ref.source] = static_cast<std::uint32_t>(out.sources.size());
      out.sources.push_back(right.sources[ref.source]);
      rightsources.push_back(ref.source);
    }
    out.cols.push_back({renamed[ref.source], ref.column});
    out.attrs.push_back(right.attrs[m]);
  }
  return out;
}

std::uint64_t hashbytes(std::string_view bytes) {
  constexpr std::uint64_t mul = 0xbf58476d1ce4e5b9ULL;
  // The length goes into the seed because the tail is zero-filled below: "a" and "a" followed by a
  // zero byte would otherwise hash alike.
  std::uint64_t h = 0x9e3779b97f4a7c15ULL ^ bytes.size();
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    h = (h ^ v) * mul;
    h ^= h >> 31;
  }
  if (n) {
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    h = (h ^ v) * mul;
  }
  // Folds the high bits into the low ones, which slotof() uses to pick a slot.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return h;
}

// Without common columns nothing is appended: every row gets the same empty key, and so the join
// becomes a cross product.
void appendkey(RowCursor& cursor, const std::vector<std::size_t>& cols, std::string& key) {
  for (std::size_t col : cols) {
    const std::string_view v = cursor.cell(col);
    // The length first, seven bits a byte, so that no two keys run together.
    for (std::size_t len = v.size();; len >>= 7) {
      // The high bit says that more length bytes follow. A cell of 300 bytes is written as 0xAC
      // (44 with the high bit set), then 0x02, since 300 = 2 * 128 + 44.
      if (len < 0x80) {
        key.push_back(static_cast<char>(len));
        break;
      }
      key.push_back(static_cast<char>(0x80 | (len & 0x7f)));
    }
    key.append(v);
  }
}

std::uint64_t keyhash(std::string_view key) {
  constexpr std::uint64_t top = std::uint64_t{1} << 63;
  // The top bit is given over to the key's size class, so equal hashes imply that both keys are
  // short or both long. holds() depends on this.
  const std::uint64_t hash = hashbytes(key) & ~top;
  return key.size() > 8 ? hash | top : hash;
}

void KeyBatch::fill(RowCursor& cursor, std::size_t first, std::size_t n,
                    const std::vector<std::size_t>& cols) {
  keys_.clear();
  for (std::size_t b = 0; b < n; ++b) {
    cursor.at(first + b);
    appendkey(cursor, cols, keys_);
    // Set before key(b) is called, which reads it; ends_[0] stays 0.
    ends_[b + 1] = keys_.size();
    hashes_[b] = keyhash(key(b));
  }
}

KeyIndex::KeyIndex(const Relation& right, const std::vector<std::size_t>& keycols) {
  // A power of two, so that slotof() can mask instead of divide, and at least 16, so that a lookup
  // works even without rows. For 20 rows it doubles to 64.
  std::size_t size = 16;
  while (size < 2 * right.rows) size *= 2;  // at most one key a row: half full at worst
  table_ = BigArray<Entry>(size);
  BigArray<std::uint32_t> where(right.rows);  // each row's entry
  RowCursor cursor(right);
  KeyBatch batch;
  for (std::size_t first = 0; first < right.rows; first += KeyBatch::most) {
    const std::size_t n = right.rows - first < KeyBatch::most ? right.rows - first : KeyBatch::most;
    batch.fill(cursor, first, n, keycols);
    for (std::size_t b = 0; b < n; ++b) prefetch(batch.hash(b));
    for (std::size_t b = 0; b < n; ++b) {
      const std::string_view key = batch.key(b);
      const std::size_t slot = slotof(batch.hash(b), key);
      // A count of 0 here means that the key is new and this is the free entry it takes.
      Entry& entry = table_[slot];
      if (entry.count == 0) {
        entry.hash = batch.hash(b);
        if (key.size() <= 8) {
          std::memcpy(&entry.key, key.data(), key.size());
        } else {
          // An offset rather than a pointer, since keys_ may move as it grows.
          entry.key = keys_.size();
          const std::uint64_t len = key.size();
          keys_.append(reinterpret_cast<const char*>(&len), sizeof len);
          keys_.append(key);
        }
      }
      ++entry.count;
      where[first + b] = static_cast<std::uint32_t>(slot);
    }
  }
  // Lay the keys' rows out one key after another, each key's in row order.
  std::uint32_t next = 0;
  // Turns counts into starting places: counts 2, 0, 3 give starts 0, 2, 2. Each count is zeroed to
  // serve as the fill position in the next loop, which brings it back to its full value.
  for (std::size_t slot = 0; slot < size; ++slot) {
    Entry& entry = table_[slot];
    entry.start = next;
    next += entry.count;
    entry.count = 0;
  }
  order_ = BigArray<std::uint32_t>(right.rows);
  // Goes through the remembered slots, not slotof(), which would take an entry with its count
  // still at 0 for a free one. Rows with keys A, B, A, where A's slot comes first, give order_ {0,
  // 2, 1}.
  for (std::size_t j = 0; j < right.rows; ++j) {
    Entry& entry = table_[where[j]];
    order_[entry.start + entry.count++] = static_cast<std::uint32_t>(j);
  }
}

// Call only when the hashes are equal: KEY's size alone decides whether entry.key is read as bytes
// or as an offset.
bool KeyIndex::holds(const Entry& entry, std::string_view key) const {
  if (key.size() <= 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data(), key.size());
    return entry.key == word;
  }
  std::uint64_t len;
  std::memcpy(&len, keys_.data() + entry.key, sizeof len);
  return isequal(std::string_view(keys_).substr(entry.key + sizeof len, len), key);
}

// Returns the key's entry or the free one that ends its probe run; the caller tells them apart by
// count. The loop ends because at least half of the table is free.
std::size_t KeyIndex::slotof(std::uint64_t hash, std::string_view key) const {
  const std::size_t mask = table_.size() - 1;
  for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
    const Entry& entry = table_[slot];
    if (entry.count == 0 || (entry.hash == hash && holds(entry, key))) return slot;
  }
}

void prepare(Step& step, std::string_view file) {
  if (step.right->rows >= UINT32_MAX)
    fail(file, 1, "a join step's right side has more rows than this tool can count");
  // Both lists are filled in the same pair order, so rows that agree encode to identical keys.
  // Call once for each step, since the lists are appended to.
  for (const auto& [l, r] : step.pairing.commonattrs) {
    step.leftkeys.push_back(l);
    step.rightkeys.push_back(r);
  }
  step.index = std::make_unique<KeyIndex>(*step.right, step.rightkeys);
}

Relation twojoin(Step& step, std::string_view file) {
  prepare(step, file);
  const Relation& left = *step.left;
  const Relation& right = *step.right;
  std::vector<std::uint32_t> rightsources;
  Relation out = attributumokmasol(left, right, step.pairing, rightsources);
  const std::size_t ls = left.sources.size();
  const std::uint32_t* order = step.index->order();
  joinrows(step, [&](RowCursor&, std::size_t i, KeyIndex::Match match) {
    for (std::uint32_t k = match.start; k < match.start + match.count; ++k) {
      // Each result row takes one number for each of out.sources, in that order, as rowid()
      // expects: two left sources, one kept right source and three matches append nine numbers.
      for (std::size_t s = 0; s < ls; ++s) out.ids.push_back(left.rowid(i, s));
      for (std::uint32_t s : rightsources) out.ids.push_back(right.rowid(order[k], s));
    }
    out.rows += match.count;
  });
  return out;
}

namespace {

// Fails when a declaration common to both sides stands more than once on one.
// Counts, rather than pairs, so that many copies cost no more than one.
void checkcommon(const std::vector<std::string_view>& left,
                 const std::vector<std::string_view>& right, const std::string& leftname,
                 const std::string& rightname, std::string_view file) {
  std::unordered_map<std::string_view, std::size_t> lcount, rcount;
  for (std::string_view d : left) ++lcount[d];
  for (std::string_view d : right) ++rcount[d];
  for (std::string_view d : left) {
    const auto r = rcount.find(d);
    if (r == rcount.end()) continue;
    // Looks only at declarations found on both sides, so a repeat confined to one side passes.
    // When both sides repeat it, the right one is named.
    const std::string* twice = r->second > 1 ? &rightname : lcount[d] > 1 ? &leftname : nullptr;
    if (twice)
      fail(file, 1,
           "the declaration " + shown(d) + " is common to " + leftname + " and " + rightname +
               " but stands more than once in " + *twice);
  }
}

}  // namespace

Final joinall(const Store& store, std::string_view file) {
  const std::size_t count = store.countjoin();
  std::vector<std::size_t> slots;
  for (std::string_view name : store.join) {
    const auto slot = getindex(store, name);
    if (!slot) fail(file, 1, "no table is named " + shown(name));
    slots.push_back(*slot);
  }

  // Every step's declarations are checked before any rows are joined.
  Final final;
  std::vector<Pairing> pairings;
  final.attrs = store.tables[slots[0]].attributumok;
  for (std::size_t i = 1; i < count; ++i) {
    const bool self = slots[i] == slots[0];  // the join so far, joined with itself
    // A repeat of the first name stands for everything joined so far: in A, B, A the third step
    // joins the result of A and B with itself, while in A, B, B the second B is read as a plain
    // table.
    const std::vector<std::string_view> right =
        self ? final.attrs : store.tables[slots[i]].attributumok;
    checkcommon(final.attrs, right, i == 1 ? shown(store.join[0]) : "the join so far",
                self ? "the join so far" : shown(store.join[i]), file);
    Pairing pairing = getattrs(final.attrs, right);
    // Grows in the same column order that attributumokmasol() produces, so the column numbers in
    // later pairings fit the relations built below.
    for (std::size_t m : pairing.rightcols) final.attrs.push_back(right[m]);
    pairings.push_back(std::move(pairing));
  }

  auto current = std::make_shared<const Relation>(astable(store.tables[slots[0]]));
  for (std::size_t i = 1; i < count; ++i) {
    auto step = std::make_unique<Step>();
    step->left = current;
    step->right = slots[i] == slots[0]
                      ? current
                      : std::make_shared<const Relation>(astable(store.tables[slots[i]]));
    step->pairing = std::move(pairings[i - 1]);
    if (i + 1 == count) {
      prepare(*step, file);
      final.last = std::move(step);
      break;
    }
    // The step and its index are freed after each round; the new relation refers to the tables,
    // not to the relations it was made from.
    current = std::make_shared<const Relation>(twojoin(*step, file));
  }
  // With several tables this is also the left side of the last step; with one, the loop is skipped
  // and last stays null.
  final.result = current;
  return final;
}

}  // namespace natjoin
