// The join engine: joins the listed tables left to right, on every attribute
// declaration two sides share, or as their cross product when they share none.
// Intermediate results hold row references into the tables as read; the last
// step is left to run while its rows are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bigarray.h"
#include "store.h"

namespace natjoin {

// Where a column's cells come from: a column of one of a relation's sources.
struct ColRef {
  std::uint32_t source;  // index into Relation::sources
  std::size_t column;    // column of that table
};

// A table as read, or a join of tables held as references to their rows.
struct Relation {
  std::vector<const Table*> sources;    // the tables as read that rows refer to
  std::vector<ColRef> cols;             // where each column's cells come from
  std::vector<std::string_view> attrs;  // declarations, in column order
  std::vector<std::uint32_t> ids;       // rows x sources row numbers; empty for a table as read
  std::size_t rows = 0;                 // row count

  // The row of source S that row ROW of this relation refers to.
  std::uint32_t rowid(std::size_t row, std::size_t s) const {
    return ids.empty() ? static_cast<std::uint32_t>(row) : ids[row * sources.size() + s];
  }
};

// A relation over one table as read.
Relation astable(const Table& table);

// Reads the cells of one row of a relation, cutting each source's row line
// only when a cell of it is asked for.
class RowCursor {
 public:
  explicit RowCursor(const Relation& rel);
  // Moves to row ROW.
  void at(std::size_t row) { row_ = row; }
  // The value of column COL in the current row.
  std::string_view cell(std::size_t col) {
    const ColRef& ref = rel_.cols[col];
    Split& split = splits_[ref.source];
    const std::uint32_t id = rel_.rowid(row_, ref.source);
    if (split.id != id || ref.column >= split.fields) load(split, ref.source, id, ref.column);
    return split.cells[ref.column];
  }

 private:
  struct Split {
    std::vector<std::string_view> cells;
    std::string scratch;     // values that lost an inner quote
    std::uint32_t id = 0;    // the source row that cells hold
    std::size_t fields = 0;  // how many of cells hold the row's values
  };
  // Cuts row ID of SOURCE at least up to column COL: a row's first look cuts
  // no further than asked, a second one cuts it whole.
  void load(Split& split, std::size_t source, std::uint32_t id, std::size_t col);

  const Relation& rel_;
  std::vector<Split> splits_;
  std::size_t row_ = 0;
};

// The common declarations of one join step and what the right side adds.
struct Pairing {
  std::vector<std::pair<std::size_t, std::size_t>> commonattrs;  // (left, right) columns, by left
  std::vector<std::size_t> rightcols;  // right columns not in a pair, in their order
};

// Every pair of columns whose declarations are equal as whole strings, left
// column outer, right column inner.
Pairing getattrs(const std::vector<std::string_view>& left,
                 const std::vector<std::string_view>& right);

// Whether right column COL stands in a pair; PAIRED marks the right columns
// that do.
inline bool isinBothattrs(std::size_t col, const std::vector<bool>& paired) { return paired[col]; }

// The sources, columns and declarations of a join result: the left's, then
// the right's that are not common. RIGHTSOURCES gets the right's sources that
// the result keeps, in the result's order.
Relation attributumokmasol(const Relation& left, const Relation& right, const Pairing& pairing,
                           std::vector<std::uint32_t>& rightsources);

// The hash of an encoded key; its top bit tells a key of more than 8 bytes.
std::uint64_t keyhash(std::string_view key);

// The right rows grouped by the value of their common cells: each key's rows
// stand together, in right-row order, so one lookup finds them all.
class KeyIndex {
 public:
  // The rows of one key: order()[start] to order()[start + count - 1].
  struct Match {
    std::uint32_t start = 0, count = 0;
  };

  KeyIndex(const Relation& right, const std::vector<std::size_t>& keycols);
  bool empty() const { return order_.size() == 0; }
  // The right rows whose encoded key is KEY; count 0 when there are none.
  Match find(std::string_view key) const { return find(keyhash(key), key); }
  // The same, with HASH = keyhash(KEY).
  Match find(std::uint64_t hash, std::string_view key) const {
    const Entry& entry = table_[slotof(hash, key)];
    return {entry.start, entry.count};
  }
  // Starts fetching the memory that a lookup of HASH reads first.
  void prefetch(std::uint64_t hash) const {
    __builtin_prefetch(&table_[hash & (table_.size() - 1)]);
  }
  // The right rows, grouped by key.
  const std::uint32_t* order() const { return order_.data(); }
  std::size_t rows() const { return order_.size(); }

 private:
  // One key. A key of up to 8 bytes is held in the entry itself, zero-filled:
  // encoded keys mark their own ends, so equal words mean equal keys.
  struct Entry {
    std::uint64_t hash;   // top bit set when the key is held in keys_
    std::uint64_t key;    // the key's bytes, or where it starts in keys_
    std::uint32_t start;  // its first row in order_
    std::uint32_t count;  // its row count; 0 marks a free entry
  };
  std::size_t slotof(std::uint64_t hash, std::string_view key) const;
  bool holds(const Entry& entry, std::string_view key) const;

  BigArray<Entry> table_;          // open addressing, at most half full
  BigArray<std::uint32_t> order_;  // the right rows, grouped by key
  std::string keys_;               // keys longer than 8 bytes: length, then bytes
};

// Appends to KEY the cells of COLS in the cursor's row, each behind its
// length, so that equal keys are equal byte strings.
void appendkey(RowCursor& cursor, const std::vector<std::size_t>& cols, std::string& key);
// The same into an empty KEY.
inline void encodekey(RowCursor& cursor, const std::vector<std::size_t>& cols, std::string& key) {
  key.clear();
  appendkey(cursor, cols, key);
}

// The keys of a run of consecutive rows, encoded and hashed ahead so that
// their index entries are on their way from memory while earlier rows are
// handled.
class KeyBatch {
 public:
  static constexpr std::size_t most = 16;

  // Encodes the keys of rows FIRST to FIRST + N - 1 (N at most `most`).
  void fill(RowCursor& cursor, std::size_t first, std::size_t n,
            const std::vector<std::size_t>& cols);
  std::string_view key(std::size_t b) const {
    return std::string_view(keys_).substr(ends_[b], ends_[b + 1] - ends_[b]);
  }
  std::uint64_t hash(std::size_t b) const { return hashes_[b]; }

 private:
  std::string keys_;
  std::size_t ends_[most + 1] = {};  // key b is keys_[ends_[b], ends_[b + 1])
  std::uint64_t hashes_[most] = {};
};

// Whether two encoded keys are equal: every common cell, byte for byte.
inline bool isequal(std::string_view a, std::string_view b) { return a == b; }

// A 64-bit hash of BYTES.
std::uint64_t hashbytes(std::string_view bytes);

// One join step over two relations: its pairing and the right's index.
struct Step {
  std::shared_ptr<const Relation> left, right;
  Pairing pairing;
  std::vector<std::size_t> leftkeys, rightkeys;  // the common columns of each side
  std::unique_ptr<KeyIndex> index;               // built by prepare()
};

// Builds the right side's index; fails naming FILE when the right side has
// more rows than a chain can count.
void prepare(Step& step, std::string_view file);

// Calls EMIT(left cursor, i, match) for every left row i that has right rows
// agreeing with it on the common columns, left rows in order; MATCH names those
// right rows, in their order, in step.index->order(). TOUCH(match, 0), then
// TOUCH(match, 1), is called for a batch of matches before they are emitted,
// to prefetch what EMIT reads in two hops.
template <class Emit, class Touch>
void joinrows(const Step& step, Emit&& emit, Touch&& touch) {
  const KeyIndex& index = *step.index;
  if (index.empty()) return;
  RowCursor cursor(*step.left);
  KeyBatch batch;
  KeyIndex::Match matches[KeyBatch::most];
  const std::size_t rows = step.left->rows;
  for (std::size_t first = 0; first < rows; first += KeyBatch::most) {
    const std::size_t n = rows - first < KeyBatch::most ? rows - first : KeyBatch::most;
    batch.fill(cursor, first, n, step.leftkeys);
    for (std::size_t b = 0; b < n; ++b) index.prefetch(batch.hash(b));
    for (std::size_t b = 0; b < n; ++b) {
      matches[b] = index.find(batch.hash(b), batch.key(b));
      if (matches[b].count) touch(matches[b], 0);
    }
    for (std::size_t b = 0; b < n; ++b)
      if (matches[b].count) touch(matches[b], 1);
    for (std::size_t b = 0; b < n; ++b) {
      if (!matches[b].count) continue;
      cursor.at(first + b);
      emit(cursor, first + b, matches[b]);
    }
  }
}

template <class Emit>
void joinrows(const Step& step, Emit&& emit) {
  joinrows(step, emit, [](KeyIndex::Match, int) {});
}

// One pairwise join, materialised as row references.
Relation twojoin(Step& step, std::string_view file);

// The whole join of the join list. When it names more than one table, the last
// step is prepared but not run: its rows go straight to the writer.
struct Final {
  std::shared_ptr<const Relation> result;  // the join of every table but the last (all when single)
  std::unique_ptr<Step> last;              // the last step, or null for one table
  std::vector<std::string_view> attrs;     // the declarations of the whole join
};

// Checks every step of the join list and runs all but the last. Fails naming
// FILE's join line for a name no table carries or a common declaration that
// stands twice on one side.
Final joinall(const Store& store, std::string_view file);

}  // namespace natjoin
