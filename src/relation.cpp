#include "relation.h"

#include <unordered_map>

#include "parse.h"

namespace natjoin {

bool Relation::well_formed() const {
  if (columns.size() != declarations.size()) return false;
  std::size_t next = 0;  // the source whose columns may come next
  for (const ColumnSource& c : columns) {
    if (c.source == next) ++next;
    if (c.source + 1 != next) return false;
  }
  if (next != sources.size()) return false;
  for (const Source& s : sources)
    if (s.rows ? s.rows->size() != rows : s.table->rows.size() != rows) return false;
  return true;
}

Relation table_relation(const Table& table) {
  Relation relation;
  relation.sources.push_back({&table, nullptr});
  relation.declarations = table.declarations;
  relation.columns.reserve(table.declarations.size());
  for (std::size_t c = 0; c < table.declarations.size(); ++c)
    relation.columns.push_back({0, static_cast<std::uint32_t>(c)});
  relation.rows = table.rows.size();
  return relation;
}

RowCursor::RowCursor(const Relation& relation, std::span<const std::size_t> columns)
    : relation_(relation) {
  // Costs what is asked for, however many sources the relation has.
  std::unordered_map<std::uint32_t, std::size_t> split_of;
  for (const std::size_t column : columns) {
    const ColumnSource& from = relation.columns[column];
    const auto [found, added] = split_of.emplace(from.source, splits_.size());
    if (added) {
      splits_.emplace_back();
      splits_.back().source = from.source;
    }
    const std::size_t split = found->second;
    Split& s = splits_[split];
    if (from.column + 1 > s.fields) s.fields = from.column + 1;
    wanted_.push_back({split, from.column});
  }
  for (Split& s : splits_) s.cells.resize(s.fields);
}

void RowCursor::load(Split& split, std::uint32_t id) {
  const Table& table = *relation_.sources[split.source].table;
  split_row(table.rows[id], split.fields, split.cells.data(), split.scratch);
  split.id = id;
  split.loaded = true;
}

std::vector<std::size_t> every_column(std::size_t n) {
  std::vector<std::size_t> columns(n);
  for (std::size_t c = 0; c < n; ++c) columns[c] = c;
  return columns;
}

}  // namespace natjoin
