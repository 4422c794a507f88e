#include "parse.h"

#include <algorithm>
#include <unordered_map>
#include <utility>

#include "errors.h"
#include "hash.h"
#include "lines.h"
#include "row_checks.h"
#include "row_lines.h"

namespace natjoin {

// Commas plus one, wherever they stand, so even an empty line counts as one attribute.
std::size_t count_attributes(std::string_view line) {
  std::size_t count = 1;
  for (const char c : line) count += c == ',';
  return count;
}

std::vector<std::string_view> parse_join_line(std::string_view line, std::string_view file) {
  if (line.size() < 6) fail(file, join_line_number, "the join line is shorter than 6 characters");
  if (line.back() != ')') {
    const std::size_t close = line.rfind(')');
    fail(file, join_line_number,
         "the join line does not end in ')': " +
             (close == std::string_view::npos
                  ? std::string("it has none")
                  : printable(line.substr(close + 1)) + " follows its last ')'"));
  }
  std::vector<std::string_view> names;
  names.reserve(count_attributes(line));  // a name between two commas, or beside one
  // The last character is ')', so every name ends within the line.
  for (std::size_t pos = 5; pos < line.size(); ++pos) {
    const std::size_t end = line.find_first_of(",)", pos);
    names.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return names;
}

namespace {

// Where a ')' that follows 't' or ')' closes the attribute list that begins
// after OPEN, LINE's first '(': the first such ')' outside the characters
// skipped after commas; npos when there is none.
std::size_t closing_after_t(std::string_view line, std::size_t open) {
  for (std::size_t pos = open + 1; pos < line.size(); ++pos) {
    const char c = line[pos];
    if (c == ',')
      ++pos;
    else if (c == ')' && (line[pos - 1] == 't' || line[pos - 1] == ')'))
      return pos;
  }
  return std::string_view::npos;
}

}  // namespace

void parse_schema_line(std::string_view line, Table& table,
                       std::vector<std::string_view>& declarations, std::string_view file,
                       std::size_t line_number) {
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) fail(file, line_number, "the schema line has no '('");
  table.name = line.substr(0, open);
  table.line = line_number;

  // A declaration ends at a ',' or at a ')' that follows 't' or ')'; that ')'
  // closes the list. A list that no such ')' closes (its last type 'date' or
  // 'TEXT') closes at the line's last ')', the last declaration all before it.
  std::size_t close = closing_after_t(line, open);
  if (close == std::string_view::npos) {
    close = line.rfind(')');
    if (close == std::string_view::npos || close < open)
      fail(file, line_number,
           "the attribute list is not closed: the line has no ')' after its '('");
  }
  // The character after each comma is skipped unread.
  const std::size_t first = declarations.size();
  for (std::size_t pos = open + 1;;) {
    const std::size_t end = pos > close ? pos : std::min(line.find(',', pos), close);
    if (end == pos)
      fail(
          file, line_number,
          "attribute declaration " + std::to_string(declarations.size() - first + 1) + " is empty");
    declarations.push_back(line.substr(pos, end - pos));
    if (end == close) break;
    pos = end + 2;
  }
  table.declarations = std::span(declarations).subspan(first);
  if (close + 1 != line.size())
    fail(file, line_number,
         "characters follow the ')' that closes the attribute list: " +
             printable(line.substr(close + 1)));
  const std::size_t count = count_attributes(line);
  if (count != table.declarations.size())
    fail(file, line_number,
         "the schema line has " + std::to_string(count) + " attributes by its commas but " +
             std::to_string(table.declarations.size()) +
             " by its declarations (a comma in the table name, or two in a row?)");
}

namespace {

// What some editors put before the first line of a UTF-8 file.
constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";

// The scope of the warnings that are bounded in the whole file.
constexpr std::size_t whole_file = 0;

// Warns of the declarations of TABLE that likely do not read as their author
// meant: a character after a comma that is skipped but is not a space,
// parentheses that do not balance, blanks at either end. One warning a
// declaration at most; a '(' left open explains the declaration after it.
void warn_about_declarations(const Table& table, std::string_view file, Warnings& warnings) {
  bool explained = false;  // by the declaration before
  for (std::size_t k = 0; k < table.declarations.size(); ++k) {
    const std::string_view declaration = table.declarations[k];
    if (std::exchange(explained, false)) continue;
    long depth = 0, lowest = 0;
    for (const char c : declaration) {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
      lowest = std::min(lowest, depth);
    }
    // Every declaration after the first begins two characters after a comma.
    const char skipped = k > 0 ? declaration.data()[-1] : ' ';
    const auto which = [&] {
      return "declaration " + std::to_string(k + 1) + ", " + printable(declaration) + ",";
    };
    const auto add = [&](std::string_view kind, const auto& what) {
      warnings.add(kind, table.line, file, table.line, what);
    };
    if (depth > 0) {
      explained = true;
      // The last declaration ends at the list's ')', the others at a comma.
      const bool last = k + 1 == table.declarations.size();
      add("declarations whose parentheses do not balance", [&] {
        return which() +
               (last ? " leaves a '(' open (the line's last ')' closes the attribute list, not "
                       "that '(': a ')' missing at the end of the line?)"
                     : " leaves a '(' open (a comma inside a type's parentheses ends the "
                       "declaration, and the character after that comma is skipped)");
      });
    } else if (skipped != ' ') {
      add("characters after a comma that are not a space", [&] {
        return printable(std::string_view(&skipped, 1)) +
               " after a comma is skipped unread, so declaration " + std::to_string(k + 1) +
               " reads " + printable(declaration) + " (write ', ' between declarations)";
      });
    } else if (lowest < 0) {
      add("declarations whose parentheses do not balance",
          [&] { return which() + " has a ')' that closes no '('"; });
    } else if (without_blanks(declaration).size() != declaration.size()) {
      add("declarations that begin or end in a blank", [&] {
        const bool begins = is_blank(declaration.front()), ends = is_blank(declaration.back());
        return which() +
               (begins && ends ? " begins and ends"
                : begins       ? " begins"
                               : " ends") +
               " with a blank, which belongs to it: it does not equal " +
               printable(without_blanks(declaration));
      });
    }
  }
}

// Warns of a declaration of TABLE that repeats an earlier one: the second
// column can never be told from the first.
void warn_about_repeated_declarations(const Table& table, std::string_view file,
                                      Warnings& warnings) {
  if (table.declarations.size() < 2) return;
  std::unordered_map<std::string_view, std::size_t, SeededHash> seen;
  for (std::size_t k = 0; k < table.declarations.size(); ++k) {
    // An entry keeps the index of the first occurrence, so if declarations 1, 3 and 4 are equal,
    // both later ones are reported as repeating declaration 1.
    const auto [at, inserted] = seen.try_emplace(table.declarations[k], k);
    if (inserted) continue;
    const std::size_t earlier = at->second;
    warnings.add("declarations that stand twice in a table", table.line, file, table.line, [&] {
      return "declaration " + std::to_string(k + 1) + ", " + printable(table.declarations[k]) +
             ", repeats declaration " + std::to_string(earlier + 1) + " of table " +
             printable(table.name);
    });
  }
}

}  // namespace

Catalog read_catalog(const RunContext& run) {
  const std::string_view text = run.text, file = run.file;
  Warnings& warnings = run.warnings;
  const Parallelism& parallelism = run.parallelism;
  Catalog catalog;

  Lines lines(text);
  // An empty text has no line at all: its join line is empty.
  std::string_view join_line = lines.done() ? std::string_view() : lines.next();
  if (join_line.starts_with(byte_order_mark)) {
    join_line.remove_prefix(byte_order_mark.size());
    warnings.add("byte order marks", join_line_number, file, join_line_number, [] {
      return std::string(
          "the file begins with a UTF-8 byte order mark, which is skipped (the output keeps "
          "it)");
    });
  }
  catalog.join_names = parse_join_line(join_line, file);
  if (!join_line.starts_with("join("))
    warnings.add("join lines that do not begin with 'join('", join_line_number, file,
                 join_line_number, [&] {
                   return "the join line begins with " + printable(join_line.substr(0, 5)) +
                          ", not 'join(': those five characters are skipped unread";
                 });
  if (!lines.done() && !lines.peek().empty())
    warnings.add("second lines that are not empty", join_line_number, file, 2, [] {
      return std::string(
          "line 2 is not empty: it is read as a schema line, but the output shows an empty line "
          "in its place (an empty line missing after the join line?)");
    });
  RowChecks checks(catalog, file, warnings);
  EmptyLines empty;
  for (;;) {
    while (!lines.done() && lines.peek().empty()) lines.next();
    if (lines.done()) break;
    if (catalog.tables.size() >= most_rows)
      fail(file, lines.number() + 1, "the input has more tables than this tool can count");
    Table table;
    const std::string_view schema = lines.next();
    parse_schema_line(schema, table, catalog.declarations, file, lines.number());
    warn_about_declarations(table, file, warnings);
    warn_about_repeated_declarations(table, file, warnings);
    const std::size_t first = catalog.row_starts.size();
    const std::string_view rest = lines.remaining();
    const FoundRows found =
        find_table_rows(text, rest, table, file, checks, catalog.row_starts, parallelism, empty);
    lines.skip(found.taken, found.count);
    catalog.row_starts.push_back(found.after);
    // Where they begin is known once every table is read (below): the
    // starts and the declarations move as they grow.
    table.rows = RowLines(text.data(), nullptr, catalog.row_starts.size() - 1 - first);
    if (const auto earlier = catalog.find(table.name))
      warnings.add("tables of a name already taken", whole_file, file, table.line, [&] {
        return "table " + printable(table.name) + " has the name of the table on line " +
               std::to_string(catalog.tables[*earlier].line) +
               ": the join line's name means that one, and this one is only echoed";
      });
    catalog.add(table);
  }
  // The starts and the declarations stay where they are from here on: a
  // table's come after those of every table before it, its starts closed by
  // one more.
  std::size_t start = 0, declaration = 0;
  for (Table& table : catalog.tables) {
    const std::size_t rows = table.rows.size(), declarations = table.declarations.size();
    table.rows = RowLines(text.data(), catalog.row_starts.data() + start, rows);
    table.declarations = {catalog.declarations.data() + declaration, declarations};
    start += rows + 1;
    declaration += declarations;
  }
  return catalog;
}

// For callers that want no warnings: they go to a local object that ends with the call, while
// input that cannot be parsed still fails.
Catalog read_catalog(std::string_view text, std::string_view file) {
  Warnings dropped;
  return read_catalog({text, file, dropped, {}});
}

}  // namespace natjoin
