#include "row_checks.h"

#include "errors.h"
#include "lines.h"
#include "result_text.h"

namespace natjoin {

void RowChecks::check(const Table& table, std::string_view row, std::size_t line, bool has_paren) {
  if (without_blanks(row).empty()) {
    warnings_.add("rows of blanks only", table.line, file_, line, [&] {
      return "the line holds only blanks, so it is a row of table " + printable(table.name) +
             " (of empty values), not the empty line that ends a table";
    });
    return;
  }
  check_field_count(table, row, line);
  const auto name = has_paren ? name_as_schema_line(row) : std::nullopt;
  if (!name || name->size() > longest_name_ || !joined(*name)) return;
  warnings_.add("rows that read like a schema line", table.line, file_, line, [&] {
    return "the row " + printable(row) + " of table " + printable(table.name) +
           " reads like the schema line of " + printable(*name) +
           ", which the join line names (an empty line missing before it?)";
  });
}

namespace {

// "the row has more fields (FIELDS) than table T has attributes (N)", or
// fewer, for a row of TABLE.
std::string field_count_text(const Table& table, std::size_t fields) {
  return "the row has " + std::string(fields > table.declarations.size() ? "more" : "fewer") +
         " fields (" + std::to_string(fields) + ") than table " + printable(table.name) +
         " has attributes (" + std::to_string(table.declarations.size()) + ")";
}

}  // namespace

std::string field_count_warning(const Table& table, std::size_t fields) {
  const std::size_t attributes = table.declarations.size();
  return field_count_text(table, fields) +
         (fields > attributes ? ": what follows field " + std::to_string(attributes) + " is dropped"
                              : ": the values it lacks are empty");
}

void RowChecks::check_field_count(const Table& table, std::string_view row, std::size_t line) {
  const std::size_t attributes = table.declarations.size();
  const std::size_t fields = field_count(row, attributes, fields_);
  if (fields > attributes) {
    if (const auto quoted = comma_between(row, '\'')) {
      warnings_.add("rows with a comma between apostrophes", table.line, file_, line, [&] {
        std::string spelled;
        append_value(spelled, quoted->text, true);
        return "the comma in " + printable(quoted->text) +
               " separates two fields, though it stands between apostrophes: " +
               why_not_quoted(row, quoted->open) + "; " + field_count_text(table, fields) +
               ", and the fields after it shift (" + unquoted(spelled) + " is one value)";
      });
      return;
    }
    if (const auto quoted = comma_between(row, '"')) {
      warnings_.add("rows with a comma between double quotes", table.line, file_, line, [&] {
        std::string spelled;
        append_value(spelled, quoted->text, true);
        return "the comma in " + printable(row.substr(quoted->open, quoted->text.size() + 2)) +
               " separates two fields: double quotes do not make a quoted value, apostrophes "
               "do; " +
               field_count_text(table, fields) + ", and the fields after it shift (" +
               unquoted(spelled) + " is one value)";
      });
      return;
    }
  }
  if (fields != attributes)
    warnings_.add(fields > attributes ? "rows with more fields than attributes"
                                      : "rows with fewer fields than attributes",
                  table.line, file_, line, [&] { return field_count_warning(table, fields); });
}

std::optional<RowChecks::CommaBetween> RowChecks::comma_between(std::string_view row, char quote) {
  std::optional<std::size_t> open;  // of the field that opens them
  for (std::size_t at = 0; at <= row.size();) {
    const Field field = field_at(row, at);
    at = field.end + 1;
    if (field.quoted()) continue;
    const std::string_view text = without_blanks(field.text(row));
    const bool opens = text.starts_with(quote), closes = text.ends_with(quote);
    if (!open) {
      if (opens && (text.size() == 1 || !closes))
        open = static_cast<std::size_t>(text.data() - row.data());
      continue;
    }
    if (!closes || opens) continue;
    const auto close = static_cast<std::size_t>(text.data() - row.data()) + text.size() - 1;
    return CommaBetween{*open, row.substr(*open + 1, close - *open - 1)};
  }
  return std::nullopt;
}

}  // namespace natjoin
