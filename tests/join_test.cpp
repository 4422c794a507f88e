#include "join.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "reader.h"
#include "writer.h"

namespace natjoin {
namespace {

using Strings = std::vector<std::string>;
using Rows = std::vector<Strings>;

// The joined rows as the engine yields them, every cell as a string.
Rows joined(const Final& final) {
  Rows rows;
  if (!final.last) {
    const Relation& rel = *final.result;
    RowCursor cursor(rel);
    for (std::size_t i = 0; i < rel.rows; ++i) {
      cursor.at(i);
      Strings row;
      for (std::size_t c = 0; c < rel.cols.size(); ++c) row.emplace_back(cursor.cell(c));
      rows.push_back(row);
    }
    return rows;
  }
  const Step& step = *final.last;
  RowCursor right(*step.right);
  joinrows(step, [&](RowCursor& left, std::size_t, KeyIndex::Match match) {
    for (std::uint32_t k = match.start; k < match.start + match.count; ++k) {
      Strings row;
      for (std::size_t c = 0; c < step.left->cols.size(); ++c) row.emplace_back(left.cell(c));
      right.at(step.index->order()[k]);
      for (std::size_t c : step.pairing.rightcols) row.emplace_back(right.cell(c));
      rows.push_back(row);
    }
  });
  return rows;
}

struct Joined {
  Strings attrs;
  Rows rows;
};

Joined joinof(const std::string& text) {
  const Store store = readtables(text, "f");
  const Final final = joinall(store, "f");
  return {Strings(final.attrs.begin(), final.attrs.end()), joined(final)};
}

TEST(Getattrs, PairsByWholeDeclarationLeftOuter) {
  const std::vector<std::string_view> left = {"b int", "a int", "c int", "id int"};
  const std::vector<std::string_view> right = {"a int", "b int", "e int", "id float", "A int"};
  const Pairing p = getattrs(left, right);
  EXPECT_EQ(p.commonattrs, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 0}}));
  EXPECT_EQ(p.rightcols, (std::vector<std::size_t>{2, 3, 4}));
}

TEST(Join, KeysOfSeveralCellsDoNotRunTogether) {
  // ('ab','c') and ('a','bc') concatenate alike but are different keys.
  const Joined j = joinof(
      "join(l,r)\n\nl(x char(2), y char(2))\n'ab','c'\n'a','bc'\n\n"
      "r(x char(2), y char(2), z int)\n'a','bc',1\n'ab','c',2\n'abc','',3\n");
  EXPECT_EQ(j.rows, (Rows{{"ab", "c", "2"}, {"a", "bc", "1"}}));
}

TEST(Join, EmptyValuesAreKeysToo) {
  const Joined j =
      joinof("join(l,r)\n\nl(k int, v int)\n,1\n2,2\n\nr(k int, w int)\n'',9\n2,8\n,7\n");
  EXPECT_EQ(j.rows, (Rows{{"", "1", "9"}, {"", "1", "7"}, {"2", "2", "8"}}));
}

TEST(Join, FailsOnUnknownNamesAndTwiceStandingCommonDeclarations) {
  const struct {
    std::string text, message;
  } cases[] = {
      {"join(a,x)\n\na(k int)\n", "natjoin: f:1: no table is named 'x'"},
      {"join(a,b)\n\na(k int, k int)\n\nb(k int)\n",
       "natjoin: f:1: the declaration 'k int' is common to 'a' and 'b' but stands more than once "
       "in 'a'"},
      {"join(a,a)\n\na(k int, k int)\n",
       "natjoin: f:1: the declaration 'k int' is common to 'a' and the join so far but stands more "
       "than once in the join so far"},
  };
  for (const auto& c : cases) {
    const Store store = readtables(c.text, "f");
    try {
      joinall(store, "f");
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

TEST(Join, DuplicateDeclarationsThatAreNotCommonAreKept) {
  const Joined j = joinof("join(a,b)\n\na(k int, k int)\n1,2\n\nb(m int)\n3\n4\n");
  EXPECT_EQ(j.attrs, (Strings{"k int", "k int", "m int"}));
  EXPECT_EQ(j.rows, (Rows{{"1", "2", "3"}, {"1", "2", "4"}}));
}

// The join as nested loops over whole-string cells: the meaning the engine
// must keep, however it gets there.
struct Naive {
  Strings attrs;
  Rows rows;
};

Naive naivejoin(const Store& store) {
  auto table = [&](std::size_t slot) {
    const Table& t = store.tables[slot];
    Naive n{Strings(t.attributumok.begin(), t.attributumok.end()), {}};
    for (auto line : t.rows) {
      std::vector<std::string_view> cells(t.attributumok.size());
      std::string scratch;
      darabol(line, cells.size(), cells.data(), scratch);
      n.rows.emplace_back(cells.begin(), cells.end());
    }
    return n;
  };
  const std::size_t first = *getindex(store, store.join[0]);
  Naive cur = table(first);
  for (std::size_t i = 1; i < store.join.size(); ++i) {
    const std::size_t slot = *getindex(store, store.join[i]);
    const Naive right = slot == first ? cur : table(slot);
    std::vector<std::pair<std::size_t, std::size_t>> common;
    std::vector<bool> paired(right.attrs.size());
    for (std::size_t a = 0; a < cur.attrs.size(); ++a)
      for (std::size_t b = 0; b < right.attrs.size(); ++b)
        if (cur.attrs[a] == right.attrs[b]) common.emplace_back(a, b), paired[b] = true;
    Naive out{cur.attrs, {}};
    for (std::size_t b = 0; b < right.attrs.size(); ++b)
      if (!paired[b]) out.attrs.push_back(right.attrs[b]);
    for (const Strings& l : cur.rows)
      for (const Strings& r : right.rows) {
        bool equal = true;
        for (auto [a, b] : common) equal = equal && l[a] == r[b];
        if (!equal) continue;
        Strings row = l;
        for (std::size_t b = 0; b < right.attrs.size(); ++b)
          if (!paired[b]) row.push_back(r[b]);
        out.rows.push_back(row);
      }
    cur = out;
  }
  return cur;
}

// Random small inputs: a few tables over a handful of declarations and values
// (quoted or not, some empty), joined in random orders, names repeated.
std::string randominput(std::mt19937& rng) {
  const char* decls[] = {"a int", "b int", "c char(2)", "d float", "a float"};
  const char* values[] = {"1", "'1'", "01", "2", "", "'x'", "''"};
  auto pick = [&](int n) { return static_cast<int>(rng() % n); };
  const int ntables = 1 + pick(4);
  std::string join = "join(";
  const int njoin = 1 + pick(4);
  for (int i = 0; i < njoin; ++i) {
    if (i) join += ',';
    join += static_cast<char>('p' + pick(ntables));
  }
  std::string text = join + ")\n";
  for (int t = 0; t < ntables; ++t) {
    std::vector<int> mine;
    for (int d = 0; d < 5; ++d)
      if (pick(2)) mine.push_back(d);
    if (mine.empty()) mine.push_back(pick(5));
    text += '\n';
    text += static_cast<char>('p' + t);
    text += '(';
    for (std::size_t k = 0; k < mine.size(); ++k) {
      if (k) text += ", ";
      text += decls[mine[k]];
    }
    text += ")\n";
    const int nrows = pick(6);
    for (int r = 0; r < nrows; ++r) {
      std::string line;
      for (std::size_t k = 0; k < mine.size(); ++k) {
        if (k) line += ',';
        line += values[pick(7)];
      }
      text += (line.empty() ? "''" : line) + "\n";  // an empty line would end the table
    }
  }
  return text;
}

// The result block the writer must produce for NAIVE.
std::string resultblock(const Naive& naive) {
  std::string out = "\nresult(";
  for (std::size_t c = 0; c < naive.attrs.size(); ++c) out += (c ? ", " : "") + naive.attrs[c];
  out += ")\n";
  for (const Strings& row : naive.rows) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      const bool bare = naive.attrs[c].back() == 't';
      if (c) out += ',';
      out += bare ? row[c] : "'" + row[c] + "'";
    }
    out += '\n';
  }
  return out;
}

TEST(Join, AgreesWithNestedLoopsOnRandomInputs) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = randominput(rng);
    const Store store = readtables(text, "f");
    const Naive want = naivejoin(store);
    const Final final = joinall(store, "f");
    ASSERT_EQ(Strings(final.attrs.begin(), final.attrs.end()), want.attrs) << text;
    ASSERT_EQ(joined(final), want.rows) << text;
    StringOutput out;
    write(out, text, final);
    const std::string& written = out.text();
    ASSERT_EQ(written.substr(written.rfind("\nresult(")), resultblock(want)) << text;
  }
}

TEST(KeyIndex, FindsEveryRowOfAKeyInOrder) {
  // Enough keys that lookups wrap around the table and collide; short keys
  // held in place and long ones held apart.
  for (const std::string pad : {"", "a-key-longer-than-eight-bytes-"}) {
    std::string text = "join(r)\n\nr(k int, n int)\n";
    for (int i = 0; i < 5000; ++i)
      text += pad + std::to_string(i % 1234) + "," + std::to_string(i) + "\n";
    const Store store = readtables(text, "f");
    const Relation r = astable(store.tables[0]);
    const KeyIndex index(r, {0});
    RowCursor cursor(r);
    std::string key;
    for (int k = 0; k < 1234; ++k) {
      cursor.at(static_cast<std::size_t>(k));  // row k holds key k
      encodekey(cursor, {0}, key);
      const KeyIndex::Match m = index.find(key);
      std::vector<std::uint32_t> got(index.order() + m.start, index.order() + m.start + m.count);
      std::vector<std::uint32_t> want;
      for (std::uint32_t j = static_cast<std::uint32_t>(k); j < 5000; j += 1234) want.push_back(j);
      ASSERT_EQ(got, want) << pad << k;
    }
    for (const std::string missing : {"9999", "", "1234", "12345678", "1234567890123"}) {
      key.clear();
      key.push_back(static_cast<char>(pad.size() + missing.size()));
      key += pad + missing;
      EXPECT_EQ(index.find(key).count, 0u) << missing;
    }
  }
}

}  // namespace
}  // namespace natjoin
