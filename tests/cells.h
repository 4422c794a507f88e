// The cell values of a row line, for tests that compare rows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "row_cut.h"

namespace natjoin {

// The first N cell values of LINE, as the join reads them.
inline std::vector<std::string> values_of(std::string_view line, std::size_t n) {
  std::vector<Field> fields(n);
  cut_fields(line, n, fields.data());
  std::vector<std::string> values;
  std::string scratch;
  for (const Field& field : fields) values.emplace_back(cell_value(line, field, scratch));
  return values;
}

}  // namespace natjoin
