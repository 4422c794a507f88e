#include "relation.h"

#include <algorithm>

#include "copy.h"

namespace natjoin {

namespace {

// Whether NUMBERS are 0, 1, 2 and so on. Most that are not differ early.
bool counts_up(const RowNumbers& numbers) {
  for (std::size_t k = 0; k < numbers.size(); ++k)
    if (numbers[k] != k) return false;
  return true;
}

}  // namespace

bool Relation::well_formed(const Catalog& catalog) const {
  std::size_t next = 0;  // the source whose columns may come next
  for (const ColumnSource& c : columns) {
    if (c.source == next) ++next;
    if (c.source + 1 != next) return false;
  }
  if (next != sources.size() || level_rows.size() != levels.size()) return false;
  for (std::size_t k = 0; k < levels.size(); ++k)
    if (levels[k]->size() != (k + 1 < levels.size() ? level_rows[k + 1] : rows)) return false;
  for (const Source& s : sources) {
    if (s.level > top()) return false;
    const std::size_t level_size = s.level == top() ? rows : level_rows[s.level];
    if (s.rows ? s.rows->size() != level_size : catalog.tables[s.table].rows.size() != level_size)
      return false;
  }
  return true;
}

std::vector<std::uint32_t> Relation::sources_by_level() const {
  std::vector<std::uint32_t> order(sources.size());
  for (std::size_t s = 0; s < order.size(); ++s) order[s] = static_cast<std::uint32_t>(s);
  // Descending levels let rows_of walk down once, never back up.
  std::stable_sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) {
    return sources[a].level > sources[b].level;
  });
  return order;
}

void Relation::gather(std::size_t source, const RowNumbers& left) {
  Source& s = sources[source];
  assert(s.level == top());
  auto out = std::make_shared<RowNumbers>(left.size());
  if (s.rows) {
    const RowNumbers& numbers = *s.rows;
    for (std::size_t k = 0; k < left.size(); ++k) (*out)[k] = numbers[left[k]];
  } else {
    copy_bytes(out->data(), left.data(), left.size() * sizeof(std::uint32_t));
  }
  s.rows = std::move(out);
  s.level = static_cast<std::uint32_t>(top() + 1);
}

void Relation::drop_unreached_levels() {
  std::uint32_t lowest = static_cast<std::uint32_t>(top());
  for (const Source& s : sources) lowest = std::min(lowest, s.level);
  if (lowest == 0) return;
  levels.erase(levels.begin(), levels.begin() + lowest);
  level_rows.erase(level_rows.begin(), level_rows.begin() + lowest);
  for (Source& s : sources) s.level -= lowest;
}

void Relation::add_source(const Catalog& catalog, std::size_t table, RowNumbers rows_of_table,
                          std::span<const std::size_t> columns) {
  assert(rows_of_table.size() == rows);
  const auto source = static_cast<std::uint32_t>(sources.size());
  const bool own = rows == catalog.tables[table].rows.size() && counts_up(rows_of_table);
  sources.push_back({static_cast<std::uint32_t>(table), static_cast<std::uint32_t>(top()),
                     own ? nullptr : std::make_shared<RowNumbers>(std::move(rows_of_table))});
  for (const std::size_t c : columns) {
    this->columns.push_back({source, static_cast<std::uint32_t>(c)});
  }
}

Relation table_relation(const Catalog& catalog, std::size_t table) {
  const Table& t = catalog.tables[table];
  Relation relation;
  relation.sources.push_back({static_cast<std::uint32_t>(table), 0, nullptr});
  relation.columns.reserve(t.declarations.size());
  for (std::size_t c = 0; c < t.declarations.size(); ++c)
    relation.columns.push_back({0, static_cast<std::uint32_t>(c)});
  relation.rows = t.rows.size();
  return relation;
}

}  // namespace natjoin
