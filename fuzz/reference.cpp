#include "reference.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

namespace reference {
namespace {

struct Failure {
  std::size_t line;
};
struct OverBudget {};

struct Budget {
  std::size_t left;
  void spend(std::size_t n) {
    if (n > left) throw OverBudget{};
    left -= n;
  }
};

struct Table {
  std::string_view name;
  std::vector<std::string> decls;
  std::vector<std::string_view> rows;  // row lines
  std::vector<std::string> cells;      // row after row, once cut
};

// A table or a join: its declarations and its cells, row after row, as views
// into the tables' cells.
struct Relation {
  std::vector<std::string_view> decls;
  std::vector<std::string_view> cells;
  std::size_t rows() const { return cells.size() / decls.size(); }
  const std::string_view* row(std::size_t r) const { return cells.data() + r * decls.size(); }
};

// Cut at every LF; one CR at the end of a line belongs to its line end.
std::vector<std::string_view> splitlines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// "join(" unread, then names ended by ',' or ')', the last ')' ending the line;
// a UTF-8 byte order mark before it is passed over.
std::vector<std::string> joinnames(std::string_view line) {
  if (line.substr(0, 3) == "\xef\xbb\xbf") line.remove_prefix(3);
  if (line.size() < 6 || line.back() != ')') throw Failure{1};
  std::vector<std::string> names(1);
  for (char c : line.substr(5, line.size() - 6)) {
    if (c == ',' || c == ')')
      names.emplace_back();
    else
      names.back() += c;
  }
  return names;
}

// Name up to the first '('; declarations end at ',' (whose next character is
// skipped) or at a ')' right after 't' or ')', which must end the line. When
// no such ')' stands, the line's last ')' closes the list instead, and must
// stand after the '(' and end the line.
bool parseschema(std::string_view line, Table& table) {
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) return false;
  table.name = line.substr(0, open);
  std::size_t close = std::string_view::npos;
  for (std::size_t i = open + 1; i < line.size() && close == std::string_view::npos; ++i) {
    if (line[i] == ',')
      ++i;
    else if (line[i] == ')' && (line[i - 1] == 't' || line[i - 1] == ')'))
      close = i;
  }
  if (close == std::string_view::npos) close = line.rfind(')');
  if (close == std::string_view::npos || close < open) return false;
  std::string decl;
  for (std::size_t i = open + 1; i <= close; ++i) {
    if (line[i] != ',' && i != close) {
      decl += line[i];
      continue;
    }
    if (decl.empty()) return false;
    table.decls.push_back(decl);
    decl.clear();
    if (i == close) break;
    if (++i == close) return false;  // the ')' skipped: the last declaration is empty
  }
  return close + 1 == line.size() &&
         static_cast<std::size_t>(std::count(line.begin(), line.end(), ',')) + 1 ==
             table.decls.size();
}

// The value of a field that opens with an apostrophe at AT of LINE and
// closes, read a byte at a time ('' inside for one apostrophe), and where
// the field ends; nothing when it does not close.
std::optional<std::pair<std::string, std::size_t>> quotedfield(std::string_view line,
                                                               std::size_t at) {
  std::string value;
  for (std::size_t i = at + 1; i < line.size(); ++i) {
    if (line[i] != '\'') {
      value += line[i];
    } else if (i + 1 < line.size() && line[i + 1] == '\'') {
      value += '\'';
      ++i;
    } else if (i + 1 == line.size() || line[i + 1] == ',') {
      return std::make_pair(value, i + 1);
    } else {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// Appends the first N fields of LINE; missing ones are empty. A field that
// opens with an apostrophe and closes is what stands between; any other runs
// up to the next ',', without its apostrophes.
void splitrow(std::string_view line, std::size_t n, std::vector<std::string>& cells) {
  const std::size_t first = cells.size();
  cells.resize(first + n);
  std::size_t at = 0;
  for (std::size_t k = 0; k < n && at <= line.size(); ++k) {
    if (at < line.size() && line[at] == '\'') {
      if (auto quoted = quotedfield(line, at)) {
        cells[first + k] = std::move(quoted->first);
        at = quoted->second + 1;
        continue;
      }
    }
    for (; at < line.size() && line[at] != ','; ++at)
      if (line[at] != '\'') cells[first + k] += line[at];
    ++at;
  }
}

std::vector<Table> read_tables(const std::vector<std::string_view>& lines) {
  std::vector<Table> tables;
  std::size_t i = 1;
  for (;;) {
    while (i < lines.size() && lines[i].empty()) ++i;
    if (i == lines.size()) return tables;
    Table table;
    if (!parseschema(lines[i], table)) throw Failure{i + 1};
    for (++i; i < lines.size() && !lines[i].empty(); ++i) table.rows.push_back(lines[i]);
    tables.push_back(std::move(table));
  }
}

const Table& find(const std::vector<Table>& tables, std::string_view name) {
  for (const Table& table : tables)
    if (table.name == name) return table;
  throw Failure{1};
}

// The table as a relation; its rows only when ROWS is set.
Relation astable(const Table& table, bool rows) {
  Relation rel;
  rel.decls.assign(table.decls.begin(), table.decls.end());
  if (rows) rel.cells.assign(table.cells.begin(), table.cells.end());
  return rel;
}

// Fails when a declaration both sides carry stands twice on one of them.
void checkcommon(std::vector<std::string_view> left, std::vector<std::string_view> right) {
  std::sort(left.begin(), left.end());
  std::sort(right.begin(), right.end());
  for (auto at = left.begin(); at != left.end();) {
    const auto l = std::equal_range(at, left.end(), *at);
    const auto r = std::equal_range(right.begin(), right.end(), *at);
    if (r.first != r.second && (l.second - l.first > 1 || r.second - r.first > 1)) throw Failure{1};
    at = l.second;
  }
}

// Left columns, then the right's that are not common; left rows outer.
Relation join(const Relation& left, const Relation& right, Budget& budget) {
  std::vector<std::pair<std::string_view, std::size_t>> leftcol;  // by declaration
  leftcol.reserve(left.decls.size());
  for (std::size_t i = 0; i < left.decls.size(); ++i) leftcol.emplace_back(left.decls[i], i);
  std::sort(leftcol.begin(), leftcol.end());
  std::vector<std::pair<std::size_t, std::size_t>> same;  // (left, right) common columns
  std::vector<std::size_t> extra;                         // the right's other columns
  same.reserve(right.decls.size());
  extra.reserve(right.decls.size());
  for (std::size_t j = 0; j < right.decls.size(); ++j) {
    const auto found = std::lower_bound(leftcol.begin(), leftcol.end(),
                                        std::make_pair(right.decls[j], std::size_t{0}));
    if (found != leftcol.end() && found->first == right.decls[j])
      same.emplace_back(found->second, j);
    else
      extra.push_back(j);
  }
  Relation out;
  out.decls.reserve(left.decls.size() + extra.size());
  out.decls = left.decls;
  for (std::size_t j : extra) out.decls.push_back(right.decls[j]);
  budget.spend(left.rows() * right.rows());  // every pair is looked at
  for (std::size_t i = 0; i < left.rows(); ++i) {
    const std::string_view* l = left.row(i);
    for (std::size_t k = 0; k < right.rows(); ++k) {
      const std::string_view* r = right.row(k);
      if (!std::all_of(same.begin(), same.end(),
                       [&](const auto& p) { return l[p.first] == r[p.second]; }))
        continue;
      budget.spend(out.decls.size());
      out.cells.insert(out.cells.end(), l, l + left.decls.size());
      for (std::size_t j : extra) out.cells.push_back(r[j]);
    }
  }
  return out;
}

// The join list's tables joined left to right, each step checked first; a
// later name of the first table stands for the join so far.
Relation joinall(const std::vector<Table>& tables, const std::vector<std::string>& names, bool rows,
                 Budget& budget) {
  Relation result = astable(find(tables, names[0]), rows);
  for (std::size_t i = 1; i < names.size(); ++i) {
    const Relation other =
        names[i] == names[0] ? Relation() : astable(find(tables, names[i]), rows);
    const Relation& right = names[i] == names[0] ? result : other;
    checkcommon(result.decls, right.decls);
    result = join(result, right, budget);
  }
  return result;
}

// Whether a value of a bare column may be written bare in a row of COLUMNS
// values and read back as itself with nothing to warn of: no comma or
// apostrophe in it, no blank, tab or CR at either end, not between double
// quotes, and not nothing at all when it is the row's only value.
bool readsbackbare(std::string_view v, std::size_t columns) {
  if (v.find(',') != v.npos || v.find('\'') != v.npos) return false;
  if (v.empty()) return columns > 1;
  const auto edge = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r'; };
  if (edge(v[0]) || edge(v[v.size() - 1])) return false;
  return !(v.size() >= 2 && v[0] == '"' && v[v.size() - 1] == '"');
}

std::string format(const std::vector<std::string_view>& lines, const Relation& result,
                   Budget& budget) {
  std::string out(lines[0]);
  out += "\n\n";  // line 2 is always written empty
  for (std::size_t i = 2; i < lines.size(); ++i) {
    out += lines[i];
    out += '\n';
  }
  out += "\nresult(";
  for (std::size_t c = 0; c < result.decls.size(); ++c) {
    if (c) out += ", ";
    out += result.decls[c];
  }
  out += ")\n";
  for (std::size_t r = 0; r < result.rows(); ++r) {
    const std::string_view* row = result.row(r);
    const std::size_t before = out.size();
    for (std::size_t c = 0; c < result.decls.size(); ++c) {
      if (c) out += ',';
      const bool quoted =
          result.decls[c].back() != 't' || !readsbackbare(row[c], result.decls.size());
      if (quoted) out += '\'';
      for (const char ch : row[c]) {
        out += ch;
        if (ch == '\'' && quoted) out += '\'';
      }
      if (quoted) out += '\'';
    }
    // Read back as a row line, the line gives the row's cells again.
    std::vector<std::string> back;
    splitrow(std::string_view(out).substr(before), result.decls.size(), back);
    if (!std::equal(back.begin(), back.end(), row)) {
      std::fprintf(stderr, "finding: result row %zu does not read back as its cells\n", r);
      std::abort();
    }
    out += '\n';
    budget.spend(out.size() - before);
  }
  return out;
}

}  // namespace

Expected expect(std::string_view input, std::size_t budget) {
  Expected expected;
  try {
    const std::vector<std::string_view> lines = splitlines(input);
    // An empty text has an empty join line.
    const std::vector<std::string> names = joinnames(lines.empty() ? "" : lines[0]);
    std::vector<Table> tables = read_tables(lines);
    Budget left{budget};
    joinall(tables, names, false, left);  // every check before any row is cut
    for (Table& table : tables) {
      table.cells.reserve(table.rows.size() * table.decls.size());
      for (std::string_view line : table.rows) splitrow(line, table.decls.size(), table.cells);
    }
    const Relation result = joinall(tables, names, true, left);
    expected.output = format(lines, result, left);
  } catch (const Failure& failure) {
    expected.kind = Expected::Kind::error;
    expected.line = failure.line;
  } catch (const OverBudget&) {
    expected.kind = Expected::Kind::toolarge;
  }
  return expected;
}

}  // namespace reference
