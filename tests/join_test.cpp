#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "cells.h"
#include "cuts.h"
#include "errors.h"
#include "format.h"
#include "join_plan.h"
#include "key_index.h"
#include "parse.h"
#include "result_stream.h"
#include "table_cut.h"
#include "warnings.h"

namespace natjoin {
namespace {

using Strings = std::vector<std::string>;
using Rows = std::vector<Strings>;

// The result's rows as the join yields them, every cell as a string.
Rows rows_of(const ResultStream& result) {
  struct Collect : GroupSink {
    const ResultStream& result;
    Rows rows;
    explicit Collect(const ResultStream& r) : result(r) {}
    void group(std::span<const std::string_view> left, std::size_t first,
               std::size_t count) override {
      std::string line;
      for (std::size_t s = 0; s < left.size(); ++s) {
        if (s) line += ',';
        line += left[s];
      }
      for (std::size_t k = first; k < first + count; ++k) {
        const Texts* added = result.added().texts;
        const std::string row = added ? line + "," + std::string((*added)[k]) : line;
        rows.push_back(values_of(row, result.declarations().size()));
      }
    }
  } collect(result);
  result.each_group(collect);
  return collect.rows;
}

struct Joined {
  Strings declarations;
  Rows rows;
};

Joined join_of(const std::string& text) {
  const Catalog catalog = read_catalog(text, "f");
  const JoinPlan plan = plan_join(catalog, "f");
  Warnings dropped;
  const RunContext run{text, "f", dropped, {}};
  const ResultStream result = stream_of(plan, run);
  return {Strings(plan.declarations.begin(), plan.declarations.end()), rows_of(result)};
}

TEST(Join, KeysOfSeveralCellsDoNotRunTogether) {
  // Keys whose cells run together alike but are different keys: short cells;
  // cells of hundreds of bytes, whose lengths take two bytes to write; cells
  // that differ only in their last byte.
  const std::string a128(128, 'a'), a328(328, 'a'), a456(456, 'a'), a300(300, 'a');
  const struct {
    std::string left, right;
    Rows rows;
  } cases[] = {
      {"'ab','c'\n'a','bc'\n",
       "'a','bc',1\n'ab','c',2\n'abc','',3\n",
       {{"ab", "c", "2"}, {"a", "bc", "1"}}},
      {a328 + "," + a128 + "z\n",
       a456 + ",z,1\n" + a328 + "," + a128 + "z,2\n",
       {{a328, a128 + "z", "2"}}},
      {a300 + "b,c\n",
       a300 + "a,c,1\n" + a300 + "b,c,2\n" + a300 + "b,d,3\n",
       {{a300 + "b", "c", "2"}}},
  };
  for (const auto& c : cases) {
    const Joined j = join_of("join(l,r)\n\nl(x char(2), y char(2))\n" + c.left +
                             "\nr(x char(2), y char(2), z int)\n" + c.right);
    EXPECT_EQ(j.rows, c.rows) << c.left;
  }
}

TEST(Join, EmptyValuesAreKeysToo) {
  const Joined j =
      join_of("join(l,r)\n\nl(k int, v int)\n,1\n2,2\n\nr(k int, w int)\n'',9\n2,8\n,7\n");
  EXPECT_EQ(j.rows, (Rows{{"", "1", "9"}, {"", "1", "7"}, {"2", "2", "8"}}));
}

TEST(Join, DuplicateDeclarationsThatAreNotSharedAreKept) {
  const Joined j = join_of("join(a,b)\n\na(k int, k int)\n1,2\n\nb(m int)\n3\n4\n");
  EXPECT_EQ(j.declarations, (Strings{"k int", "k int", "m int"}));
  EXPECT_EQ(j.rows, (Rows{{"1", "2", "3"}, {"1", "2", "4"}}));
}

// Each side of a join step has fewer rows than most_rows: a side of exactly
// that many fails, one row fewer passes (no input a test can hold gets near).
TEST(Cuts, CountsASideOfOneRowFewerThanTheLargestCount) {
  Warnings warnings;
  const RunContext run{"join(a,b)\n", "f", warnings, {}};
  EXPECT_NO_THROW(check_countable(most_rows - 1, "a join step's right side", run));
  try {
    check_countable(most_rows, "a join step's right side", run);
    ADD_FAILURE() << "a side of most_rows rows was counted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(),
                 "natjoin: f:1: a join step's right side has more rows than this tool can count");
  }
}

// Steps into one table by one key read one index: the one its cut filled,
// or, for a small table, the one the first of them made from its row
// lines. The cuts hold it until the last of them takes it.
TEST(Cuts, HoldOneIndexForTheStepsThatShareIt) {
  std::string text = "join(a,b,b,b,s,s,s)\n\na(k int, x int)\n1,1\n\nb(k int, y int)\n";
  for (int row = 0; row < 17; ++row) text += std::to_string(row) + "," + std::to_string(row) + "\n";
  text += "\ns(x int, w int)\n1,1\n2,2\n3,3\n";
  const Catalog catalog = read_catalog(text, "f");
  const JoinPlan plan = plan_join(catalog, "f");
  Warnings warnings;
  const RunContext run{text, "f", warnings, {}};
  Cuts cuts(plan, run);
  // Step 0 reads b by k, steps 1 and 2 by k and y; steps 3 and 4 read s by
  // x and then by x and w, step 5 too.
  const auto by_k = cuts.index(0);
  const auto first = cuts.index(1);
  EXPECT_NE(first, by_k);
  EXPECT_EQ(by_k.use_count(), 1);
  EXPECT_EQ(first->rows(), 17u);
  const auto second = cuts.index(2);
  EXPECT_EQ(second, first);
  EXPECT_EQ(first.use_count(), 2);  // the cuts hold it no more
  const auto small = cuts.index(3);
  EXPECT_EQ(small.use_count(), 1);
  const auto made = cuts.index(4);
  EXPECT_EQ(made.use_count(), 2);  // held for step 5
  EXPECT_EQ(made->rows(), 3u);
  EXPECT_EQ(cuts.index(5), made);
  EXPECT_EQ(made.use_count(), 1);
}

// A step into a table of one batch of rows or fewer makes its index then,
// from the row lines; into a larger one, it takes the index the cut filled.
// Both give every match in row order, as the last step and as a middle one.
TEST(Join, IndexesMadeAtTheStepOrByTheCutAgree) {
  for (const int rows : {1, 15, 16, 17, 40}) {
    for (const bool middle : {false, true}) {
      SCOPED_TRACE(std::to_string(rows) + (middle ? " rows, a middle step" : " rows, the last"));
      std::string text = middle ? "join(a,b,c)\n" : "join(a,b)\n";
      // b's key stands after a value of one or two digits.
      text += "\na(k int, x int)\n0,10\n1,11\n2,12\n\nb(y int, k int)\n";
      for (int r = 0; r < rows; ++r) text += std::to_string(r) + "," + std::to_string(r % 3) + "\n";
      if (middle) text += "\nc(z int)\n7\n";
      Rows want;
      for (int k = 0; k < 3; ++k)
        for (int r = 0; r < rows; ++r)
          if (r % 3 == k) {
            want.push_back({std::to_string(k), std::to_string(10 + k), std::to_string(r)});
            if (middle) want.back().push_back("7");
          }
      EXPECT_EQ(join_of(text).rows, want);
    }
  }
}

// Three hundred tables joined on one key, so that the last step's left row
// has more sources than a batch fetches ahead: every other table lists its
// rows in the other order, so that some steps keep a table's rows as its
// own and others number them.
TEST(Join, ManyTablesOnOneKeyKeepEachTablesCells) {
  constexpr int tables = 300;
  std::string text = "join(";
  for (int t = 0; t < tables; ++t) text += (t ? ",t" : "t") + std::to_string(t);
  text += ")\n";
  Rows want(2, Strings{"1"});
  want[1][0] = "2";
  for (int t = 0; t < tables; ++t) {
    const std::string n = std::to_string(t);
    const std::string one = "1,'" + n + "a'\n", two = "2,'" + n + "b'\n";
    text += "\nt" + n + "(k int, c" + n + " char(9))\n" + (t % 2 ? two + one : one + two);
    want[0].push_back(n + "a");
    want[1].push_back(n + "b");
  }
  const Joined j = join_of(text);
  ASSERT_EQ(j.declarations.size(), tables + 1);
  EXPECT_EQ(j.rows, want);
}

// The join as nested loops over whole-string cells, on an input read by its
// own few lines of parsing: the meaning the tool must keep, however it gets
// there. It reads only the simple layout that random_input() writes.
struct Naive {
  Strings declarations;
  Rows rows;
};

Strings cut(const std::string& text, const std::string& separator) {
  Strings pieces;
  for (std::size_t at = 0;;) {
    const std::size_t end = text.find(separator, at);
    pieces.push_back(text.substr(at, end - at));
    if (end == std::string::npos) return pieces;
    at = end + separator.size();
  }
}

// The fields of a row line, a byte at a time: a field that opens with an
// apostrophe and closes (at an apostrophe followed by a comma or the line's
// end, '' inside standing for one) is what stands between; any other runs to
// the next comma, its apostrophes dropped.
Strings naive_fields(const std::string& line) {
  Strings fields;
  for (std::size_t at = 0;;) {
    if (at < line.size() && line[at] == '\'') {
      std::string value;
      std::size_t j = at + 1;
      while (j < line.size()) {
        if (line[j] != '\'') {
          value += line[j++];
        } else if (j + 1 < line.size() && line[j + 1] == '\'') {
          value += '\'';
          j += 2;
        } else {
          break;
        }
      }
      if (j < line.size() && (j + 1 == line.size() || line[j + 1] == ',')) {
        fields.push_back(value);
        if (j + 1 == line.size()) return fields;
        at = j + 2;
        continue;
      }
    }
    const std::size_t end = line.find(',', at);
    std::string field = line.substr(at, end - at);
    std::erase(field, '\'');
    fields.push_back(field);
    if (end == std::string::npos) return fields;
    at = end + 1;
  }
}

struct NaiveTable {
  std::string name;
  Naive contents;
};

std::vector<NaiveTable> naive_tables(const Strings& lines) {
  std::vector<NaiveTable> tables;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const std::string& schema = lines[i];
    const std::size_t open = schema.find('(');
    NaiveTable t{schema.substr(0, open),
                 {cut(schema.substr(open + 1, schema.size() - open - 2), ", "), {}}};
    for (++i; i < lines.size() && !lines[i].empty(); ++i) {
      Strings row = naive_fields(lines[i]);
      row.resize(t.contents.declarations.size());  // extra fields dropped, missing ones empty
      t.contents.rows.push_back(row);
    }
    tables.push_back(t);
  }
  return tables;
}

Naive naive_join(const std::string& text) {
  const Strings lines = cut(text.substr(0, text.size() - 1), "\n");  // the text ends in LF
  const Strings names = cut(lines[0].substr(5, lines[0].size() - 6), ",");
  const std::vector<NaiveTable> tables = naive_tables(lines);
  auto find = [&](const std::string& name) -> std::size_t {
    for (std::size_t t = 0; t < tables.size(); ++t)
      if (tables[t].name == name) return t;
    ADD_FAILURE() << "no table " << name;
    return 0;
  };
  const std::size_t first = find(names[0]);
  Naive current = tables[first].contents;
  for (std::size_t i = 1; i < names.size(); ++i) {
    const std::size_t t = find(names[i]);
    const Naive right = t == first ? current : tables[t].contents;
    std::vector<std::pair<std::size_t, std::size_t>> shared;
    std::vector<bool> paired(right.declarations.size());
    for (std::size_t a = 0; a < current.declarations.size(); ++a)
      for (std::size_t b = 0; b < right.declarations.size(); ++b)
        if (current.declarations[a] == right.declarations[b])
          shared.emplace_back(a, b), paired[b] = true;
    Naive out{current.declarations, {}};
    for (std::size_t b = 0; b < right.declarations.size(); ++b)
      if (!paired[b]) out.declarations.push_back(right.declarations[b]);
    for (const Strings& l : current.rows)
      for (const Strings& r : right.rows) {
        bool equal = true;
        for (auto [a, b] : shared) equal = equal && l[a] == r[b];
        if (!equal) continue;
        Strings row = l;
        for (std::size_t b = 0; b < right.declarations.size(); ++b)
          if (!paired[b]) row.push_back(r[b]);
        out.rows.push_back(row);
      }
    current = out;
  }
  return current;
}

// Random inputs: a few tables over a handful of declarations and values
// (quoted or not, some empty, some with inner apostrophes), rows with too few
// or too many fields, joined in random orders, names repeated. Small ones
// hold a few rows; large ones 17 to 100 rows a table, more than a batch of
// keys, with values of 7 and 8 bytes and of hundreds that differ only in
// their last bytes, every table sharing a column with the others. Many
// small tables are up to 60 tables of up to 2 rows, few of them joined.
struct RandomShape {
  int most_names, least_rows, most_rows;
  bool large_values;
  int most_tables = 4;
  // The first table named once only: the join so far joined with itself
  // squares the rows of each of its values.
  bool first_once = false;
};
constexpr RandomShape small_inputs = {4, 0, 5, false};
constexpr RandomShape large_inputs = {3, 17, 100, true};
constexpr RandomShape many_small_tables = {3, 0, 2, false, 60};
// Tables named again and again, so that steps into one table by one key
// share its index and meet the rows an earlier step met: a few small
// tables, and two large ones, whose indexes the cuts fill.
constexpr RandomShape names_repeated = {8, 0, 3, false, 3, true};
constexpr RandomShape large_names_repeated = {6, 17, 24, true, 3, true};

// The name of table T of a random input: p, q, ... y, then t10, t11, ...
std::string table_name(int t) {
  if (t < 10) return std::string(1, static_cast<char>('p' + t));
  std::string name = "t";
  return name.append(std::to_string(t));
}

std::string random_input(std::mt19937& rng, const RandomShape& shape) {
  const char* declarations[] = {"a int", "b int", "c char(2)", "d float", "a float"};
  const std::string long_value(290, 'v');
  const std::string values[] = {"1", "'1'", "01", "2", "", "'x'", "''", "'O''k'", "O'k", "'1''",
                                // commas and apostrophes inside quoted values
                                "'1,'", "',1'", "''''", "'x'y'", "'O''k, x'",
                                // the large ones
                                "1234567", "12345678", "'12345679'", "1234567'8", long_value + "a",
                                long_value + "b", "'" + long_value + "a'", std::string(128, 'v'),
                                // with a blank outside the apostrophes, between
                                // double quotes
                                " 1", "'x' ", "\"q\""};
  const int value_count = shape.large_values ? 26 : 15;
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  const int tables = 1 + pick(shape.most_tables);
  std::string join = "join(";
  const int names = shape.first_once && tables == 1 ? 1 : 1 + pick(shape.most_names);
  int first = 0;
  for (int i = 0; i < names; ++i) {
    if (i) join += ',';
    int t = pick(tables);
    if (i == 0) first = t;
    if (i > 0 && shape.first_once && tables > 1 && t == first)
      t = (t + 1 + pick(tables - 1)) % tables;
    join += table_name(t);
  }
  std::string text = join + ")\n";
  for (int t = 0; t < tables; ++t) {
    std::vector<int> mine;
    for (int d = 0; d < 5; ++d)
      if (pick(2) || (d == 0 && shape.large_values)) mine.push_back(d);
    if (mine.empty()) mine.push_back(pick(5));
    text += '\n';
    text += table_name(t);
    text += '(';
    for (std::size_t k = 0; k < mine.size(); ++k) {
      if (k) text += ", ";
      text += declarations[mine[k]];
    }
    text += ")\n";
    const int rows = shape.least_rows + pick(shape.most_rows - shape.least_rows + 1);
    for (int r = 0; r < rows; ++r) {
      const int fields = static_cast<int>(mine.size()) + (pick(5) == 0 ? pick(3) - 1 : 0);
      std::string line;
      for (int k = 0; k < fields; ++k) {
        if (k) line += ',';
        line += values[pick(value_count)];
      }
      text += (line.empty() ? "''" : line) + "\n";  // an empty line would end the table
    }
  }
  return text;
}

// The result block the writer must produce for NAIVE.
std::string result_block(const Naive& naive) {
  std::string out = "\nresult(";
  for (std::size_t c = 0; c < naive.declarations.size(); ++c)
    out += (c ? ", " : "") + naive.declarations[c];
  out += ")\n";
  // A bare value is quoted all the same where it would not read back bare:
  // a comma or an apostrophe in it, a blank or CR at an end, double quotes
  // around it, or nothing at all where it is the row's only value.
  const auto reads_back_bare = [&](const std::string& v) {
    const std::string ends = " \t\r";
    return v.find_first_of(",'") == std::string::npos &&
           (v.empty() ? naive.declarations.size() > 1
                      : ends.find(v.front()) == std::string::npos &&
                            ends.find(v.back()) == std::string::npos &&
                            !(v.size() > 1 && v.front() == '"' && v.back() == '"'));
  };
  for (const Strings& row : naive.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const bool bare = naive.declarations[c].back() == 't' && reads_back_bare(row[c]);
      if (c) out += ',';
      std::string doubled;
      for (const char ch : row[c]) doubled += ch == '\'' ? "''" : std::string(1, ch);
      out += bare ? row[c] : "'" + doubled + "'";
    }
    out += '\n';
  }
  return out;
}

TEST(Join, AgreesWithNestedLoopsOnRandomInputs) {
  const struct {
    RandomShape shape;
    int rounds;
  } sizes[] = {{small_inputs, 2000},
               {large_inputs, 300},
               {names_repeated, 1000},
               {large_names_repeated, 100}};
  std::mt19937 rng(12345);
  for (const auto& size : sizes)
    for (int round = 0; round < size.rounds; ++round) {
      const std::string text = random_input(rng, size.shape);
      const Naive want = naive_join(text);
      const Catalog catalog = read_catalog(text, "f");
      const JoinPlan plan = plan_join(catalog, "f");
      Warnings dropped;
      const RunContext run{text, "f", dropped, {}};
      const ResultStream result = stream_of(plan, run);
      ASSERT_EQ(Strings(plan.declarations.begin(), plan.declarations.end()), want.declarations)
          << text;
      ASSERT_EQ(rows_of(result), want.rows) << text;
      StringOutput out;
      write_output(out, run, result);
      const std::string& written = out.text();
      ASSERT_EQ(written.substr(written.rfind("\nresult(")), result_block(want)) << text;
    }
}

// A step whose right side holds each key once: a chain of three tables
// whose middle one has one row a key, some of the first table's keys in it
// and some not (or all), joined on threads that take pieces of one row.
TEST(Join, AStepIntoUniqueKeysAgreesWithNestedLoopsOnEveryThreadCount) {
  const struct {
    int left_rows, keys;  // the middle table holds keys 0 to KEYS - 1, shuffled
    int key_range;        // the first table's keys are drawn from 0 to KEY_RANGE - 1
  } cases[] = {
      {300, 40, 40},     // every left row meets a right row
      {300, 40, 100},    // most meet none
      {300, 40, 41},     // a few meet none
      {300, 0, 10},      // the middle table is empty
      {2000, 600, 700},  // many pieces
  };
  std::mt19937 rng(4242);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.left_rows) + " rows, " + std::to_string(c.keys) + " keys");
    std::string text = "join(a,b,c)\n\na(k int, x int)\n";
    for (int r = 0; r < c.left_rows; ++r)
      text += std::to_string(rng() % c.key_range) + "," + std::to_string(r) + "\n";
    std::vector<int> keys(c.keys);
    for (int k = 0; k < c.keys; ++k) keys[k] = k;
    std::shuffle(keys.begin(), keys.end(), rng);
    text += "\nb(k int, m int)\n";
    for (const int k : keys) text += std::to_string(k) + "," + std::to_string(rng() % 7) + "\n";
    text += "\nc(m int, y char(3))\n";
    for (int r = 0; r < 12; ++r)
      text += std::to_string(rng() % 8) + ",'y" + std::to_string(r) + "'\n";
    const Naive want = naive_join(text);
    for (const std::size_t threads : {1, 3, 7}) {
      SCOPED_TRACE(threads);
      const Parallelism parallelism{threads, 1};
      const Catalog catalog = read_catalog(text, "f");
      const JoinPlan plan = plan_join(catalog, "f");
      Warnings dropped;
      const RunContext run{text, "f", dropped, parallelism};
      const ResultStream result = stream_of(plan, run);
      ASSERT_EQ(rows_of(result), want.rows);
    }
  }
}

// Every thread count gives the same bytes and the same warnings. With a
// piece as small as a row, a random input is cut and written in many pieces,
// which the threads take in whatever order they come to them.
TEST(Join, GivesTheSameBytesAndWarningsOnEveryThreadCount) {
  std::mt19937 rng(777);
  for (const RandomShape& shape : {small_inputs, large_inputs, many_small_tables})
    for (int round = 0; round < 200; ++round) {
      const std::string text = random_input(rng, shape);
      std::string first_output, first_warnings;
      for (const std::size_t threads : {1, 2, 3, 7}) {
        const Parallelism parallelism{threads, 1};
        Warnings warnings;
        const RunContext run{text, "f", warnings, parallelism};
        const Catalog catalog = read_catalog(run);
        const JoinPlan plan = plan_join(catalog, run);
        const ResultStream result = stream_of(plan, run);
        StringOutput out;
        write_output(out, run, result);
        if (threads == 1) {
          first_output = out.text();
          first_warnings = warnings.text();
          continue;
        }
        ASSERT_EQ(out.text(), first_output) << threads << " threads on\n" << text;
        ASSERT_EQ(warnings.text(), first_warnings) << threads << " threads on\n" << text;
      }
    }
}

#ifndef NDEBUG
// Misuse that no input can cause, caught where assertions are on: the cells
// of a column that the cut did not keep. (The index's stages have tests of
// their own.)
TEST(LifecycleDeathTest, MisuseIsCaughtByAssertions) {
  const std::string text = "join(t)\n\nt(a int, b int)\n1,2\n";
  const Catalog catalog = read_catalog(text, "f");
  TableNeeds needs;
  needs.cell_columns = {0};
  CutNotes notes{Warnings{}};
  const TableCut cut(catalog.tables[0], text, needs, {}, notes);
  EXPECT_EQ(cut.cells(0)[0], "1");
  EXPECT_DEATH(cut.cells(1), "a column the cut kept");

  // An index the cut filled is held for the steps that read it, and let go
  // as the last of them takes it.
  std::string join = "join(a,b)\n\na(k int)\n1\n\nb(k int)\n";
  for (int row = 0; row < 17; ++row) join += std::to_string(row) + "\n";
  const Catalog joined = read_catalog(join, "f");
  const JoinPlan plan = plan_join(joined, "f");
  ASSERT_EQ(plan.steps[0].index_made, IndexMade::by_cut);
  Warnings warnings;
  const RunContext run{join, "f", warnings, {}};
  Cuts cuts(plan, run);
  EXPECT_NE(cuts.index(0), nullptr);
  EXPECT_DEATH(cuts.index(0), "until the last");
}
#endif

}  // namespace
}  // namespace natjoin
