#include "catalog.h"

namespace natjoin {

void Catalog::add(Table table) {
  by_name_.emplace(table.name, tables.size());  // a later table of a name stays unreachable
  tables.push_back(std::move(table));
}

std::optional<std::size_t> Catalog::find(std::string_view name) const {
  const auto found = by_name_.find(name);
  if (found == by_name_.end()) return std::nullopt;
  return found->second;
}

}  // namespace natjoin
