#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cells.h"
#include "errors.h"
#include "format.h"
#include "hash.h"
#include "join_plan.h"
#include "key_index.h"
#include "parse.h"
#include "result_stream.h"
#include "stream.h"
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
  result.run(collect);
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
  const ResultStream result = stream_of(plan, {text, "f", dropped, {}});
  return {Strings(plan.declarations.begin(), plan.declarations.end()), rows_of(result)};
}

TEST(Plan, PairsByWholeDeclarationByLeftColumn) {
  const Catalog catalog = read_catalog(
      "join(l,r)\n\nl(b int, a int, c int, id int)\n\nr(a int, b int, e int, id float, A int)\n",
      "f");
  const JoinPlan plan = plan_join(catalog, "f");
  ASSERT_EQ(plan.steps.size(), 1u);
  const Pairing& p = plan.steps[0].pairing;
  EXPECT_EQ(p.shared, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 0}}));
  EXPECT_EQ(p.added, (std::vector<std::size_t>{2, 3, 4}));
  EXPECT_EQ(Strings(plan.declarations.begin(), plan.declarations.end()),
            (Strings{"b int", "a int", "c int", "id int", "e int", "id float", "A int"}));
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

TEST(Join, FailsOnUnknownNamesAndTwiceStandingSharedDeclarations) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"join(a,x)\n\na(k int)\n", "natjoin: f:1: no table is named 'x'"},
      // What likely meant the name: a row line before a letter case or blanks.
      {"join(a,b)\n\na(k int)\n1\nb(k int)\n\nB(k int)\n",
       "natjoin: f:1: no table is named 'b'; line 5, 'b(k int)', is read as a row of 'a' (an "
       "empty line missing before it?)"},
      {"join(a, B)\n\na(k int)\n\nb(k int)\n",
       "natjoin: f:1: no table is named ' B'; the table 'b' on line 5 differs from it only in "
       "letter case and blanks around the name"},
      {"join(a,b)\n\na(k int, k int)\n\nb(k int)\n",
       "natjoin: f:1: the declaration 'k int' is common to 'a' and 'b' but stands more than once "
       "in 'a'"},
      {"join(a,b)\n\na(k int)\n\nb(k int, k int)\n",
       "natjoin: f:1: the declaration 'k int' is common to 'a' and 'b' but stands more than once "
       "in 'b'"},
      {"join(a,a)\n\na(k int, k int)\n",
       "natjoin: f:1: the declaration 'k int' is common to 'a' and the join so far but stands more "
       "than once in the join so far"},
      {"join(a,b,c)\n\na(k int)\n\nb(m int, k int)\n\nc(m int, m int)\n",
       "natjoin: f:1: the declaration 'm int' is common to the join so far and 'c' but stands more "
       "than once in 'c'"},
  };
  for (const auto& c : cases) {
    const Catalog catalog = read_catalog(c.text, "f");
    try {
      plan_join(catalog, "f");
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(Plan, WarnsOfACrossProductOfSidesWithAnAttributeOfOneName) {
  const struct {
    std::string text, warnings;
  } cases[] = {
      {"join(a,b)\n\na(k int)\n\nb(m int)\n", ""},
      {"join(a,b)\n\na(k int, v int)\n\nb(k int, v char(1))\n", ""},  // joined on k
      {"join(a,a)\n\na(k int)\n", ""},
      {"join(a,b,c)\n\na(k int)\n\nb(m int)\n\nc(m char(1), k  int)\n",
       "natjoin: f:1: warning: the join so far and 'c' share no declaration, so their join is a "
       "cross product, though both have an attribute 'k': 'k int' and 'k  int' differ\n"},
      // Two declarations qualify: the earliest name on the left, and its
      // earliest declaration on the right.
      {"join(a,b)\n\na(k int)\n\nb(k char(1), k float)\n",
       "natjoin: f:1: warning: 'a' and 'b' share no declaration, so their join is a cross "
       "product, though both have an attribute 'k': 'k int' and 'k char(1)' differ\n"},
      {"join(a,b)\n\na(m int, k int)\n\nb(k float, m float)\n",
       "natjoin: f:1: warning: 'a' and 'b' share no declaration, so their join is a cross "
       "product, though both have an attribute 'm': 'm int' and 'm float' differ\n"},
  };
  for (const auto& c : cases) {
    const Catalog catalog = read_catalog(c.text, "f");
    Warnings warnings;
    plan_join(catalog, {c.text, "f", warnings, {}});
    EXPECT_EQ(warnings.text(), c.warnings) << c.text;
  }
}

TEST(Join, DuplicateDeclarationsThatAreNotSharedAreKept) {
  const Joined j = join_of("join(a,b)\n\na(k int, k int)\n1,2\n\nb(m int)\n3\n4\n");
  EXPECT_EQ(j.declarations, (Strings{"k int", "k int", "m int"}));
  EXPECT_EQ(j.rows, (Rows{{"1", "2", "3"}, {"1", "2", "4"}}));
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
};
constexpr RandomShape small_inputs = {4, 0, 5, false};
constexpr RandomShape large_inputs = {3, 17, 100, true};
constexpr RandomShape many_small_tables = {3, 0, 2, false, 60};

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
                                // with a blank outside the apostrophes
                                " 1", "'x' "};
  const int value_count = shape.large_values ? 25 : 15;
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  const int tables = 1 + pick(shape.most_tables);
  std::string join = "join(";
  const int names = 1 + pick(shape.most_names);
  for (int i = 0; i < names; ++i) {
    if (i) join += ',';
    join += table_name(pick(tables));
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
  for (const Strings& row : naive.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const bool bare =
          naive.declarations[c].back() == 't' && row[c].find_first_of(",'") == std::string::npos;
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
  } sizes[] = {{small_inputs, 2000}, {large_inputs, 300}};
  std::mt19937 rng(12345);
  for (const auto& size : sizes)
    for (int round = 0; round < size.rounds; ++round) {
      const std::string text = random_input(rng, size.shape);
      const Naive want = naive_join(text);
      const Catalog catalog = read_catalog(text, "f");
      const JoinPlan plan = plan_join(catalog, "f");
      Warnings dropped;
      const ResultStream result = stream_of(plan, {text, "f", dropped, {}});
      ASSERT_EQ(Strings(plan.declarations.begin(), plan.declarations.end()), want.declarations)
          << text;
      ASSERT_EQ(rows_of(result), want.rows) << text;
      StringOutput out;
      write_output(out, text, result);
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
      const ResultStream result = stream_of(plan, {text, "f", dropped, parallelism});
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
        const ResultStream result = stream_of(plan, {text, "f", warnings, parallelism});
        StringOutput out;
        write_output(out, text, result, parallelism);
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

// Families of strings that a hash of words and shifts can be made to send to
// one value whatever its seed: each must give as many hashes as strings.
TEST(Hash, CraftedFamiliesDoNotCollideUnderAnySeed) {
  std::vector<std::vector<std::string>> families;
  // Flipping bit 63 of one 8-byte word and bits 63 and 32 of the next: 256
  // strings of nine words.
  std::vector<std::string>& flips = families.emplace_back();
  for (unsigned i = 0; i < 256; ++i) {
    std::string s(72, 'a');
    for (unsigned j = 0; j < 8; ++j)
      if (i >> j & 1) {
        s[8 * j + 7] = static_cast<char>(s[8 * j + 7] ^ 0x80);
        s[8 * (j + 1) + 7] = static_cast<char>(s[8 * (j + 1) + 7] ^ 0x80);
        s[8 * (j + 1) + 4] = static_cast<char>(s[8 * (j + 1) + 4] ^ 0x01);
      }
    flips.push_back(s);
  }
  // One byte changed at each place of 50, the last of a chunk of seven among
  // them: a hash that read only six of each seven would miss those.
  std::vector<std::string>& places = families.emplace_back(1, std::string(50, 'k'));
  for (std::size_t at = 0; at < 50; ++at) places.emplace_back(50, 'k')[at] = 'K';
  // Zero bytes at the end, which a zero-filled last word hides.
  std::vector<std::string>& zeros = families.emplace_back();
  for (std::size_t n = 1; n < 24; ++n) {
    std::string& s = zeros.emplace_back(n, '\0');
    s[0] = 'a';
  }
  // Seeds drawn once, and this run's.
  for (const std::uint64_t seed :
       {std::uint64_t{0x0d4c3b2a19f80e7}, std::uint64_t{0x1a2b3c4d5e6f708}, run_seed()})
    for (const std::vector<std::string>& family : families) {
      std::set<std::uint64_t> hashes;
      for (const std::string& s : family) hashes.insert(hash_bytes(s, seed));
      EXPECT_EQ(hashes.size(), family.size()) << "seed " << seed << ", " << family[1].size();
    }
}

std::uint64_t same_hash_for_all(std::string_view, std::uint64_t) { return 12345; }

// A hash whose every collision under this run's seed is known, as if it had
// been found out.
std::uint64_t broken_under_run_seed(std::string_view key, std::uint64_t seed) {
  return seed == run_seed() ? 12345 : hash_bytes(key, seed);
}

TEST(KeyIndex, FindsEveryRowOfAKeyInOrder) {
  // Enough keys that lookups wrap around the table and collide; short keys
  // held in place and long ones held apart; every key on one hash, so that
  // only comparing the keys themselves tells them apart; and every key on
  // one hash under the first seed, which the index must leave for another
  // before its runs of taken entries grow past its bound.
  // On several threads the index is split into parts, filled at once by
  // the threads that cut the table, and filled again on one thread when a
  // part cannot hold its keys; a part's keys come from all over the table.
  const struct {
    int keys, rows;
    KeyHash hash;
    std::size_t threads;
  } hashes[] = {{1234, 5000, hash_bytes, 1},
                {60, 150, same_hash_for_all, 1},
                {1234, 6000, broken_under_run_seed, 1},
                {1234, 5000, hash_bytes, 3},
                {70000, 140000, hash_bytes, 4},
                {60, 150, same_hash_for_all, 3},
                {1234, 6000, broken_under_run_seed, 3}};
  for (const auto& h : hashes) {
    // Keys of 1 to 2 bytes, of 5 to 6, of 7 to 8 (the longest held in place,
    // and one more), and longer ones.
    for (const std::string pad :
         {"", "1234", "123456", "1234567", "a-key-longer-than-eight-bytes-"}) {
      std::string text = "join(r)\n\nr(k int, n int)\n";
      for (int i = 0; i < h.rows; ++i)
        text += pad + std::to_string(i % h.keys) + "," + std::to_string(i) + "\n";
      const Catalog catalog = read_catalog(text, "f");
      const RowLines& rows = catalog.tables[0].rows;
      const auto key_of = [&](std::size_t row) { return values_of(rows[row], 1)[0]; };
      KeyIndex index(rows.size(), text, h.hash);
      if (h.threads == 1) {
        KeyBatch batch;
        for (std::size_t first = 0; first < rows.size(); first += KeyBatch::most) {
          batch.clear();
          for (std::size_t row = first; row < rows.size() && row < first + KeyBatch::most; ++row) {
            batch.add_cell(key_of(row), true);
            batch.end_key(index);
          }
          index.add(batch, first);
        }
        index.finish();
      } else {
        TableNeeds needs;
        needs.keys.push_back({{0}, 0});
        KeyIndex* const indexes[] = {&index};
        const TableCut cut(catalog.tables[0], text, needs, indexes, Parallelism{h.threads, 1});
      }
      EXPECT_LE(index.longest_run(), KeyIndex::longest_probe) << pad << h.keys;
      for (int k = 0; k < h.keys; ++k) {
        const KeyIndex::Match m = index.find(key_of(static_cast<std::size_t>(k)));  // row k: key k
        std::vector<std::uint32_t> got(index.order() + m.start, index.order() + m.start + m.count);
        std::vector<std::uint32_t> want;
        for (int j = k; j < h.rows; j += h.keys) want.push_back(static_cast<std::uint32_t>(j));
        ASSERT_EQ(got, want) << pad << k;
      }
      for (const std::string missing : {"a999", "", "-123", "12345678", "1234567890123"})
        EXPECT_EQ(index.find(pad + missing).count, 0u) << missing;
    }
  }
}

// Keys of 50 bytes that differ only at bytes 6, 13, ..., 48, the last of
// each chunk of seven the hash reads: under the run's own hash, the index's
// runs of taken entries stay within the bound a lookup may walk, with no
// help from a crafted hash. (A hash that read six bytes of each seven would
// give them all one value: one run as long as the keys, and a cost that
// grows with their square.)
TEST(KeyIndex, KeysThatDifferOnlyInTheLastByteOfEachChunkStayApart) {
  constexpr std::size_t count = 5000;
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    std::string key(50, '.');
    for (std::size_t at = 6, digits = i; at < key.size(); at += 7, digits /= 4)
      key[at] = static_cast<char>('a' + digits % 4);
    keys.push_back(std::move(key));
  }
  KeyIndex index(count);
  KeyBatch batch;
  for_each_batch(count, [&](std::size_t first, std::size_t n) {
    batch.clear();
    for (std::size_t row = first; row < first + n; ++row) {
      batch.add_cell(keys[row], true);
      batch.end_key(index);
    }
    index.add(batch, first);
  });
  index.finish();
  EXPECT_EQ(index.keys(), count);
  EXPECT_LE(index.longest_run(), KeyIndex::longest_probe);
  for (std::size_t i = 0; i < count; ++i) {
    const KeyIndex::Match m = index.find(keys[i]);
    ASSERT_EQ(m.count, 1u) << keys[i];
    EXPECT_EQ(index.order()[m.start], i) << keys[i];
  }
}

// The index the next hash is crafted for.
const KeyIndex* crafted_for = nullptr;

// Under this run's seed, a hash that puts the keys "c<i>..." on entry i of
// the first part of crafted_for, one after another, and every other key in
// one of the other parts; under any other seed, hash_bytes.
std::uint64_t consecutive_under_run_seed(std::string_view key, std::uint64_t seed) {
  const std::uint64_t h = hash_bytes(key, seed);
  if (seed != run_seed()) return h;
  const auto bits = static_cast<unsigned>(std::countr_zero(crafted_for->parts()));
  const std::uint64_t entry = UINT64_MAX / crafted_for->part_size();
  if (key[0] == 'c') {
    const std::uint64_t i = std::stoull(std::string(key.substr(1, key.find('-') - 1)));
    return (i * entry + entry / 2) >> bits;
  }
  return (1 + h % (crafted_for->parts() - 1)) << (64 - bits) | h >> bits;
}

// A split index whose keys all stay close to where their lookups begin, but
// that holds a run of taken entries longer than a lookup may walk, is placed
// again under a new seed in one part once filled: its long keys, kept part
// by part, are found where they were, and so is every other key.
TEST(KeyIndex, ASplitIndexWithALongRunIsPlacedAgainInOnePart) {
  const std::size_t rows = 10000, crafted = KeyIndex::longest_probe + 100;
  std::string text = "join(r)\n\nr(k char(40), n int)\n";
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < rows; ++i) {
    std::string key = i < crafted ? "c" : i % 2 ? "o" : "other-long-key-";
    key += std::to_string(i);
    if (i < crafted) key += "-a-key-longer-than-seven-bytes";
    text += key;
    text += ',';
    text += std::to_string(i);
    text += '\n';
    keys.push_back(std::move(key));
  }
  const Catalog catalog = read_catalog(text, "f");
  KeyIndex index(rows, text, consecutive_under_run_seed);
  crafted_for = &index;
  TableNeeds needs;
  needs.keys.push_back({{0}, 0});
  KeyIndex* const indexes[] = {&index};
  const TableCut cut(catalog.tables[0], text, needs, indexes, Parallelism{2, 1});
  ASSERT_EQ(index.parts(), 1u);  // placed again
  EXPECT_LE(index.longest_run(), KeyIndex::longest_probe);
  for (std::size_t i = 0; i < rows; ++i) {
    const KeyIndex::Match m = index.find(keys[i]);
    ASSERT_EQ(m.count, 1u) << keys[i];
    EXPECT_EQ(index.order()[m.start], i) << keys[i];
  }
}

#ifndef NDEBUG
// Misuse that no input can cause, caught where assertions are on: a lookup
// in an index not yet finished, the cells of a column that the cut did not
// keep.
TEST(LifecycleDeathTest, MisuseIsCaughtByAssertions) {
  const std::string text = "join(t)\n\nt(a int, b int)\n1,2\n";
  const Catalog catalog = read_catalog(text, "f");
  KeyIndex index(1);
  EXPECT_DEATH(index.find("1"), "finished");
  TableNeeds needs;
  needs.cell_columns = {0};
  const TableCut cut(catalog.tables[0], text, needs);
  EXPECT_EQ(cut.cells(0)[0], "1");
  EXPECT_DEATH(cut.cells(1), "no_cells");
}
#endif

}  // namespace
}  // namespace natjoin
