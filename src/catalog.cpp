#include "catalog.h"

namespace natjoin {

void Catalog::add(Table table) {
  // A later table of a name stays unreachable.
  by_name_.add(table.name, static_cast<std::uint32_t>(tables.size()),
               [&](std::uint32_t t) { return tables[t].name == table.name; });
  tables.push_back(table);
}

std::optional<std::size_t> Catalog::find(std::string_view name) const {
  return by_name_.find(name, [&](std::uint32_t t) { return tables[t].name == name; });
}

}  // namespace natjoin
