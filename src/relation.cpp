#include "relation.h"

namespace natjoin {

bool Relation::well_formed(const Catalog& catalog) const {
  if (columns.size() != declarations.size()) return false;
  std::size_t next = 0;  // the source whose columns may come next
  for (const ColumnSource& c : columns) {
    if (c.source == next) ++next;
    if (c.source + 1 != next) return false;
  }
  if (next != sources.size()) return false;
  for (const Source& s : sources)
    if (s.rows ? s.rows->size() != rows : catalog.tables[s.table].rows.size() != rows) return false;
  return true;
}

Relation table_relation(const Catalog& catalog, std::size_t table) {
  const Table& t = catalog.tables[table];
  Relation relation;
  relation.sources.push_back({table, nullptr});
  relation.declarations = t.declarations;
  relation.columns.reserve(t.declarations.size());
  for (std::size_t c = 0; c < t.declarations.size(); ++c)
    relation.columns.push_back({0, static_cast<std::uint32_t>(c)});
  relation.rows = t.rows.size();
  return relation;
}

}  // namespace natjoin
