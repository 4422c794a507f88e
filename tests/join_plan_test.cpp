#include "join_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "parse.h"
#include "warnings.h"

namespace natjoin {
namespace {

using Strings = std::vector<std::string>;
using Numbers = std::vector<std::size_t>;

Numbers numbers(const Columns& columns) { return {columns.begin(), columns.end()}; }

TEST(Plan, PairsByWholeDeclarationByLeftColumn) {
  const Catalog catalog = read_catalog(
      "join(l,r)\n\nl(b int, a int, c int, id int)\n\nr(a int, b int, e int, id float, A int)\n",
      "f");
  const JoinPlan plan = plan_join(catalog, "f");
  ASSERT_EQ(plan.steps.size(), 1u);
  const Pairing& p = plan.steps[0].pairing;
  EXPECT_EQ(numbers(p.left_key), (Numbers{0, 1}));
  EXPECT_EQ(numbers(p.right_key), (Numbers{1, 0}));
  EXPECT_EQ(numbers(p.added), (Numbers{2, 3, 4}));
  EXPECT_EQ(Strings(plan.declarations.begin(), plan.declarations.end()),
            (Strings{"b int", "a int", "c int", "id int", "e int", "id float", "A int"}));
}

TEST(Plan, FailsOnUnknownNamesAndTwiceStandingSharedDeclarations) {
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

// What the plan decides before a row is read: which tables are cut, what
// each gives, and which step reads which source last.
TEST(Plan, DecidesWhereEachStepsIndexIsMade) {
  // A table of more than a batch of rows is indexed as it is cut; a smaller
  // one, and a cross product's right side, at the step from its row lines;
  // the join so far, as a right side, from itself.
  const auto rows = [](int n) {
    std::string text;
    for (int k = 0; k < n; ++k) text += std::to_string(k) + "\n";
    return text;
  };
  const std::string text = "join(a,big,small,other,a)\n\na(k int)\n1\n\nbig(k int)\n" + rows(17) +
                           "\nsmall(k int)\n" + rows(16) + "\nother(x int)\n" + rows(40);
  const Catalog catalog = read_catalog(text, "f");
  const JoinPlan plan = plan_join(catalog, "f");
  ASSERT_EQ(plan.steps.size(), 4u);
  EXPECT_EQ(plan.steps[0].index_made, IndexMade::by_cut);
  EXPECT_EQ(plan.steps[1].index_made, IndexMade::from_rows);
  EXPECT_EQ(plan.steps[2].index_made, IndexMade::from_rows);  // a cross product
  EXPECT_EQ(plan.steps[3].index_made, IndexMade::from_join);
}

// Steps into one table by one key read one index, made once: by the cut,
// or from the row lines at the first of them, and let go after the last.
TEST(Plan, StepsIntoOneTableByOneKeyShareOneIndex) {
  const auto rows = [](int n) {
    std::string text;
    for (int k = 0; k < n; ++k) text += std::to_string(k) + "," + std::to_string(k) + "\n";
    return text;
  };
  // b, of more than a batch of rows, is read by k, then twice by k and y,
  // c between them; s, a small table, by x, then twice by x and w; a, the
  // first table, last, by itself.
  const std::string text = "join(a,b,b,c,b,s,s,s,a)\n\na(k int, x int)\n1,1\n\nb(k int, y int)\n" +
                           rows(17) + "\nc(y int, z int)\n" + rows(3) + "\ns(x int, w int)\n" +
                           rows(4);
  const Catalog catalog = read_catalog(text, "f");
  const JoinPlan plan = plan_join(catalog, "f");
  ASSERT_EQ(plan.steps.size(), 8u);
  const std::size_t indexes[] = {0, 1, 2, 1, 3, 4, 4, 5};
  const IndexMade made[] = {IndexMade::by_cut,    IndexMade::by_cut,    IndexMade::from_rows,
                            IndexMade::by_cut,    IndexMade::from_rows, IndexMade::from_rows,
                            IndexMade::from_rows, IndexMade::from_join};
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(plan.steps[i].index, indexes[i]);
    EXPECT_EQ(plan.steps[i].index_made, made[i]);
  }
  ASSERT_EQ(plan.indexes.size(), 6u);
  const std::pair<std::size_t, std::size_t> steps[] = {{0, 0}, {1, 3}, {2, 2},
                                                       {4, 4}, {5, 6}, {7, 7}};
  for (std::size_t k = 0; k < plan.indexes.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(plan.indexes[k].first_step, steps[k].first);
    EXPECT_EQ(plan.indexes[k].last_step, steps[k].second);
  }
  // The cut of b fills two indexes for its three steps; c's and s's are
  // made at their steps, s's second once for two, their keys' cells
  // checked as the tables are cut all the same.
  std::vector<std::pair<std::size_t, std::vector<std::size_t>>> keys;  // table, indexes
  for (const TableNeeds& n : table_needs(plan)) {
    std::vector<std::size_t> of;
    for (const TableNeeds::Key& key : n.keys) of.push_back(key.index);
    keys.emplace_back(n.table, of);
  }
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> want = {
      {0, {}}, {1, {0, 1}}, {2, {2}}, {3, {3, 4}}};
  EXPECT_EQ(keys, want);
}

TEST(Plan, SaysWhatEachTableGivesBeforeARowIsRead) {
  // A table's needs as "NAME: cells C...; out C...; keys C...@INDEX ...".
  const auto needs_text = [](const Catalog& catalog, const TableNeeds& n) {
    const auto list = [](std::span<const std::size_t> columns) {
      std::string text;
      for (const std::size_t c : columns) {
        if (!text.empty()) text += ',';
        text += std::to_string(c);
      }
      return text;
    };
    std::string text = std::string(catalog.tables[n.table].name) + ": cells " +
                       list(n.cell_columns) + "; out " + list(n.output) + "; keys";
    for (const TableNeeds::Key& key : n.keys) {
      text += ' ';
      text += list(key.columns);
      text += '@';
      text += std::to_string(key.index);
    }
    return text;
  };
  const std::string tables =
      "\n\na(k int, x int)\n\nb(m int, k int)\n\nc(m int, y char(3))\n\nd(z int)\n";
  const struct {
    const char* join;
    bool first_by_row;
    Strings cuts;
    std::vector<std::size_t> last_reads;
  } cases[] = {
      {"join(a)", true, {}, {0}},
      // The first of two tables is read as the result is written: only
      // the second is cut, for its key and what it adds.
      {"join(a,b)", true, {"b: cells ; out 0; keys 1@0"}, {0, 0}},
      // A chain: the key of the second step is read off b's kept cells.
      {"join(a,b,c)",
       false,
       {"a: cells 0; out 0,1; keys", "b: cells 0; out 0; keys 1@0", "c: cells ; out 1; keys 0@1"},
       {0, 1, 0}},
      // A cross product: no cell is kept, and no key is cut, every row's
      // being the empty one.
      {"join(d,a,c)",
       false,
       {"a: cells ; out 0,1; keys", "c: cells ; out 0,1; keys", "d: cells ; out 0; keys"},
       {0, 0, 0}},
      // The first table again: the join so far is its own right side, its
      // whole key read off the kept cells of both sides.
      {"join(a,b,a)",
       false,
       {"a: cells 0,0,1,0,1; out 0,1; keys", "b: cells 0,0; out 0; keys 1@0"},
       {1, 1}},
      // A table named again is the right side of two steps: two keys, in
      // step order, the second of both its columns.
      {"join(a,b,c,b)",
       false,
       {"a: cells 0,0; out 0,1; keys", "b: cells 0,0; out 0; keys 1@0 1,0@2",
        "c: cells ; out 1; keys 0@1"},
       {2, 2, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.join);
    const std::string text = c.join + tables;
    const Catalog catalog = read_catalog(text, "f");
    const JoinPlan plan = plan_join(catalog, "f");
    EXPECT_EQ(plan.first_by_row, c.first_by_row);
    Strings cuts;
    for (const TableNeeds& n : table_needs(plan)) cuts.push_back(needs_text(catalog, n));
    EXPECT_EQ(cuts, c.cuts);
    EXPECT_EQ(plan.last_reads, c.last_reads);
  }
}

}  // namespace
}  // namespace natjoin
