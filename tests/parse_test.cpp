#include "parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cells.h"
#include "errors.h"
#include "input.h"
#include "lines.h"
#include "warnings.h"

namespace natjoin {
namespace {

using Strings = std::vector<std::string>;

// Asks done() before each next(), so an empty text would give no lines rather than one empty line,
// provided done() holds from the start.
Strings all_lines(std::string_view text) {
  Strings out;
  for (Lines lines(text); !lines.done();) out.emplace_back(lines.next());
  return out;
}

TEST(Lines, LineEnds) {
  // A line end closes a line and does not open another: "a\n" is one line, while "a\n\n" is two,
  // the second empty. The case with a zero byte passes its length, 4, because a plain literal
  // would stop at the zero.
  const struct {
    std::string text;
    Strings lines;
  } cases[] = {
      {"a\nb", {"a", "b"}},
      {"a\n", {"a"}},
      {"a\n\n", {"a", ""}},
      {"a\r\nb\r", {"a", "b"}},  // CR before LF, and a CR that ends the text
      {"a\r\r\n", {"a\r"}},      // only one CR belongs to the line end
      {"\r", {""}},              // a last line that is a single CR is empty
      {"a\rb\n", {"a\rb"}},      // any other CR is a character
      {std::string("x\0y\n", 4), {std::string("x\0y", 3)}},
  };
  for (const auto& c : cases) EXPECT_EQ(all_lines(c.text), c.lines) << c.text;
}

TEST(Lines, PeekDoesNotTake) {
  Lines lines("one\ntwo\n");
  EXPECT_EQ(lines.peek(), "one");
  EXPECT_EQ(lines.next(), "one");
  // number() speaks of the line last taken, not the one peeked at: it is 1 after the first next().
  EXPECT_EQ(lines.number(), 1u);
  EXPECT_EQ(lines.peek(), "two");
  // The peek just before has not moved the position, so the line it showed is still part of what
  // remains.
  EXPECT_EQ(lines.remaining(), "two\n");
  EXPECT_EQ(lines.next(), "two");
  EXPECT_TRUE(lines.done());
  EXPECT_EQ(lines.remaining(), "");
}

Strings join_names(std::string_view line) {
  Strings out;
  for (auto name : parse_join_line(line, "f")) out.emplace_back(name);
  return out;
}

// The first five characters are skipped whatever they are, and after them both ',' and ')' end a
// name. So "join(a)b)" gives "a" and "b", and "join(part))" gives "part" and then an empty name
// between its two ')'.
TEST(JoinLine, Names) {
  const struct {
    std::string line;
    Strings names;
  } cases[] = {
      {"join(part,stock)", {"part", "stock"}},
      {"join(part, stock)", {"part", " stock"}},  // spaces belong to names
      {"JOIN(part,stock)", {"part", "stock"}},    // the head is not looked at
      {"xxxxxa)", {"a"}},
      {"join(a)b)", {"a", "b"}},
      {"join(part))", {"part", ""}},
      {"join()", {""}},
      {"join(a,,b)", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(join_names(c.line), c.names) << c.line;
}

// The length is checked before the closing ')': "join(" has five characters and no ')', and gets
// the message about its length. In the last case the tab must appear as \x09, so that the message
// stays readable.
TEST(JoinLine, RejectsLinesOutsideTheFormat) {
  const struct {
    std::string line, message;
  } cases[] = {
      {"", "natjoin: f:1: the join line is shorter than 6 characters"},
      {"join(", "natjoin: f:1: the join line is shorter than 6 characters"},
      {"join(a", "natjoin: f:1: the join line does not end in ')': it has none"},
      {"join(a) ", "natjoin: f:1: the join line does not end in ')': ' ' follows its last ')'"},
      {"join(a)\t;",
       "natjoin: f:1: the join line does not end in ')': '\\x09;' follows its last ')'"},
  };
  for (const auto& c : cases) {
    try {
      parse_join_line(c.line, "f");
      // Records the failure without throwing or returning, so the remaining cases still run.
      ADD_FAILURE() << "accepted " << c.line;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// The count is the commas plus one, wherever they stand: "b,c(k int)" counts 2 although its only
// comma is in the table name. This is the count that the schema line's declarations are checked
// against.
TEST(AttributeCount, CountsEveryCommaOfTheLine) {
  EXPECT_EQ(count_attributes("t(a int)"), 1u);
  EXPECT_EQ(count_attributes("t(a int,b int)"), 2u);
  EXPECT_EQ(count_attributes("b,c(k int)"), 2u);
}

TEST(SchemaLine, Declarations) {
  const struct {
    std::string line, name;
    Strings declarations;
  } cases[] = {
      {"part(pno int, pname char(20), colour char(10))",
       "part",
       {"pno int", "pname char(20)", "colour char(10)"}},
      {"t(a int,b int)", "t", {"a int", " int"}},  // the character after a comma is skipped
      {"t(a int, b char(5))", "t", {"a int", "b char(5)"}},  // ')' after '5' is ordinary
      {"x())", "x", {")"}},                                  // ')' after '(' is ordinary
      {"t(d date, n int)", "t", {"d date", "n int"}},
      {"(k int)", "", {"k int"}},
      {" a b(k int)", " a b", {"k int"}},
      // No ')' after 't' or ')' closes the list: the line's last ')' does.
      {"t(id INTEGER, name TEXT)", "t", {"id INTEGER", "name TEXT"}},
      {"p(pno int, born date)", "p", {"pno int", "born date"}},
      {"t(a char(5), b date)", "t", {"a char(5)", "b date"}},  // the ')' after '5' is no close
      {"t(a date)b date)", "t", {"a date)b date"}},
      {"t(k int, v char(3)", "t", {"k int", "v char(3"}},  // a ')' missing at the end
      {"t(a int )", "t", {"a int "}},
      {"t(a int,b date)", "t", {"a int", " date"}},  // the skipped character stays skipped
      {"t(a int, b)", "t", {"a int", "b"}},
  };
  for (const auto& c : cases) {
    Table t;
    // After the declarations of a table before: only the line's own are its.
    std::vector<std::string_view> declarations{"x int"};
    parse_schema_line(c.line, t, declarations, "f", 7);
    EXPECT_EQ(t.name, c.name) << c.line;
    EXPECT_EQ(Strings(t.declarations.begin(), t.declarations.end()), c.declarations) << c.line;
    EXPECT_EQ(declarations.size(), 1 + c.declarations.size()) << c.line;
    EXPECT_EQ(t.line, 7u);
  }
}

TEST(SchemaLine, RejectsLinesOutsideTheFormat) {
  const struct {
    std::string line, what;
  } cases[] = {
      {"t a int", "the schema line has no '('"},
      {"t(a int,", "the attribute list is not closed: the line has no ')' after its '('"},
      {"t)(a int", "the attribute list is not closed: the line has no ')' after its '('"},
      {"t(a int,)", "attribute declaration 2 is empty"},  // the ')' is the skipped character
      {"t(a int, )", "attribute declaration 2 is empty"},
      {"t()", "attribute declaration 1 is empty"},
      {"t(a int))", "characters follow the ')' that closes the attribute list: ')'"},
      {"t(a int)b int)", "characters follow the ')' that closes the attribute list: 'b int)'"},
      // A ')' after 't' closes the list early, however the line goes on.
      {"t(a int)x, b date)",
       "characters follow the ')' that closes the attribute list: 'x, b date)'"},
      {"t(a date) ", "characters follow the ')' that closes the attribute list: ' '"},
      {"t(a date);", "characters follow the ')' that closes the attribute list: ';'"},
      {"t(a date), b", "characters follow the ')' that closes the attribute list: ', b'"},
      {"t(,a int)", "attribute declaration 1 is empty"},
      {"a(x int,t), y int)", "attribute declaration 2 is empty"},
      {"t(a int,,b int)",
       "the schema line has 3 attributes by its commas but 2 by its declarations (a comma in the "
       "table name, or two in a row?)"},
  };
  for (const auto& c : cases) {
    Table t;
    // Declarations are counted from the line's first, whatever came before.
    std::vector<std::string_view> declarations{"x int", "y int"};
    try {
      parse_schema_line(c.line, t, declarations, "f", 3);
      ADD_FAILURE() << "accepted " << c.line;
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), "natjoin: f:3: " + c.what) << c.line;
    }
  }
}

// A table as plain owned values. The defaulted comparison covers name, declarations and rows
// together, so a whole catalog can be checked with one EXPECT_EQ.
struct Shape {
  std::string name;
  Strings declarations;
  std::vector<Strings> rows;
  bool operator==(const Shape&) const = default;
};

std::vector<Shape> shapes(const Catalog& catalog) {
  std::vector<Shape> out;
  for (const Table& t : catalog.tables) {
    Shape s{std::string(t.name), Strings(t.declarations.begin(), t.declarations.end()), {}};
    // Cells are cut to the number of declarations, so each row in a Shape has exactly as many
    // values as its table has attributes.
    for (auto row : t.rows) s.rows.push_back(values_of(row, t.declarations.size()));
    out.push_back(s);
  }
  return out;
}

TEST(ReadCatalog, PartsAndStockInEveryLayout) {
  const std::vector<Shape> want = {
      {"part",
       {"pno int", "pname char(20)", "colour char(10)"},
       {{"1", "bolt", "red"}, {"2", "nut", "blue"}}},
      {"stock", {"pno int", "qty int"}, {{"1", "5"}, {"2", "40"}}},
  };
  const std::string part =
      "part(pno int, pname char(20), colour char(10))\n1,'bolt','red'\n2,'nut','blue'\n";
  const std::string stock = "stock(pno int, qty int)\n1,5\n2,40";
  const std::string plain = "join(part,stock)\n\n" + part + "\n" + stock + "\n";
  std::string crlf;  // every line end CR LF
  // Turns each LF into CR LF, the empty lines' included, so the separators between tables are
  // tested in that form as well.
  for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string layouts[] = {
      plain,
      "join(part,stock)\n\n" + part + "\n" + stock,  // no final line feed
      "join(part,stock)\n\n\n\n" + part + "\n\n\n" + stock + "\n\n\n",
      crlf,
  };
  for (const std::string& text : layouts) {
    const Catalog catalog = read_catalog(text, "f");
    EXPECT_EQ(Strings(catalog.join_names.begin(), catalog.join_names.end()),
              (Strings{"part", "stock"}));
    EXPECT_EQ(shapes(catalog), want) << text;
  }
}

TEST(ReadCatalog, AnEmptyTextFailsOnItsJoinLine) {
  try {
    read_catalog("", "f");
    ADD_FAILURE() << "an empty text was read";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "natjoin: f:1: the join line is shorter than 6 characters");
  }
}

TEST(ReadCatalog, TablesWithoutRowsAndUnnamedTablesKeepTheirSlots) {
  const Catalog catalog = read_catalog("join(c)\n\na(k int)\n\nb(k int)\n1\n\nc(k int)", "f");
  ASSERT_EQ(catalog.tables.size(), 3u);
  EXPECT_EQ(catalog.tables[0].rows.size(), 0u);
  EXPECT_EQ(catalog.tables[1].rows.size(), 1u);
  EXPECT_EQ(catalog.tables[2].rows.size(), 0u);
  EXPECT_EQ(catalog.tables[2].line, 8u);
  EXPECT_EQ(catalog.find("c"), 2u);
}

// The four tables take slots 0 to 3 in the order of the text. The second "a", in slot 2, is never
// the answer to find("a"), since slot 0 has the same name.
TEST(FindTable, EarliestWholeNameWins) {
  const Catalog catalog =
      read_catalog("join(a)\n\na(k int)\n\nB(k int)\n\na(k int)\n\n b (k int)\n", "f");
  EXPECT_EQ(catalog.find("a"), 0u);
  EXPECT_EQ(catalog.find("B"), 1u);
  EXPECT_EQ(catalog.find(" b "), 3u);
  EXPECT_EQ(catalog.find("b"), std::nullopt);  // case and blanks count
  EXPECT_EQ(catalog.find("A"), std::nullopt);
  EXPECT_EQ(catalog.find(""), std::nullopt);
}

// The row lines of random tables, found in one pass with their commas and
// parentheses, against the plain line splitter: lines of every length across
// the sixteen-byte blocks, CRs, empty lines of both ends, no final line end.
TEST(ReadCatalog, RowsAndTheirChecksMatchALineByLineReading) {
  // The fixed seed makes a failing round come back on the next run. The values are used through %
  // and not through the library's distributions, whose results may differ between implementations.
  std::mt19937 random(7);
  // Four of the thirteen characters are commas, so that field counts vary around the one to three
  // attributes of a table. There is no LF, which would split a row and upset the line count.
  const std::string alphabet = ",,,,ab(()\r 'x";
  for (int round = 0; round < 200; ++round) {
    std::string text = "join(a,b)\n\n";
    std::vector<Strings> want_rows;
    std::set<std::string> want;  // "LINE kind" of every row warning
    // The number of the line last written: the join line and the empty line after it make 2. It
    // must grow with each line added below, or the expected warnings name the wrong lines.
    std::size_t line = 2;
    const int tables = 1 + static_cast<int>(random() % 4);
    for (int t = 0; t < tables; ++t) {
      const std::size_t attributes = 1 + random() % 3;
      text += "t(";
      for (std::size_t k = 0; k < attributes; ++k) text += k ? ", c int" : "c int";
      text += ")\n";
      ++line;
      want_rows.emplace_back();
      // No more rows than are shown, so that every warning is written out.
      const std::size_t rows = random() % (Warnings::shown_per_kind + 1);
      for (std::size_t r = 0; r < rows; ++r) {
        // About a quarter of the rows open like a schema line of a or b, the two tables joined,
        // since random characters alone would seldom do so.
        std::string row = random() % 4 == 0 ? (random() % 2 ? "a(" : "b (") : "";
        const std::size_t length = 1 + random() % 70;
        while (row.size() < length) row += alphabet[random() % alphabet.size()];
        if (random() % 3 == 0) row += ')';
        if (row == "\r") row = "x";  // a row that reads as an empty line
        const bool crlf = random() % 2;
        // With CR LF the added CR is the one that belongs to the line end, so a CR at the end of
        // the row itself stays. With a bare LF the row's own last CR is taken instead.
        text += row + (crlf ? "\r\n" : "\n");
        // One CR before the LF belongs to the line end.
        const std::string read = crlf ? row : std::string(without_cr(row));
        want_rows.back().push_back(read);
        ++line;
        const std::size_t fields =
            1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), ','));
        // A row of blanks gets that warning alone, so the field count and the schema check are
        // passed over.
        if (without_blanks(read).empty()) {
          want.insert(std::to_string(line) + " blanks");
          continue;
        }
        if (fields != attributes) want.insert(std::to_string(line) + " fields");
        const auto name = name_as_schema_line(read);
        if (name && (*name == "a" || *name == "b")) want.insert(std::to_string(line) + " schema");
      }
      const bool last = t + 1 == tables;
      // Taking off the LF leaves the expected rows as they are: a CR that ends the text is dropped
      // just as one before an LF is.
      if (last && random() % 2) text.pop_back();  // no LF at the end: a CR there ends the line
      if (!last) {
        text += random() % 2 ? "\n" : "\r\n";
        ++line;
      }
    }
    Warnings warnings;
    const Catalog catalog = read_catalog({text, "f", warnings, {}});
    ASSERT_EQ(catalog.tables.size(), want_rows.size()) << text;
    for (std::size_t t = 0; t < want_rows.size(); ++t)
      EXPECT_EQ(Strings(catalog.tables[t].rows.begin(), catalog.tables[t].rows.end()), want_rows[t])
          << text;
    std::set<std::string> got;
    std::istringstream lines(warnings.text());
    for (std::string w; std::getline(lines, w);) {
      // Reads the number behind the prefix and stops at the next colon: "natjoin: f:12: warning"
      // gives 12.
      const std::size_t number = std::stoul(w.substr(std::string("natjoin: f:").size()));
      // Two wordings stand for one kind here, because the expected count takes every comma, those
      // between apostrophes too. Warnings that match none of the texts below are left out of the
      // comparison.
      if (w.find(": warning: the row has ") != std::string::npos ||
          w.find(": warning: the comma in ") != std::string::npos)
        got.insert(std::to_string(number) + " fields");
      else if (w.find(" holds only blanks") != std::string::npos)
        got.insert(std::to_string(number) + " blanks");
      else if (w.find(" reads like the schema line of ") != std::string::npos)
        got.insert(std::to_string(number) + " schema");
    }
    EXPECT_EQ(got, want) << text << warnings.text();
  }
}

// Every table's rows, as read, one string a row, tables apart.
std::vector<Strings> rows_read(const Catalog& catalog) {
  std::vector<Strings> tables;
  for (const Table& table : catalog.tables)
    tables.emplace_back(table.rows.begin(), table.rows.end());
  return tables;
}

// A large table's rows, found slice by slice on several threads, are those
// one pass finds, with the same warnings, at every slice boundary: rows that
// end in CR LF, lines of a lone CR that end a table, a last row without a
// LF or a last line of a CR, lines longer than a slice, rows worth a warning.
TEST(ReadCatalog, RowsFoundInSlicesAreThoseOnePassFinds) {
  const struct {
    const char* shape;
    std::string rows, after;  // ROWS repeated, then AFTER
  } cases[] = {
      {"LF", "1,'a'\n22,'bb'\n", "\nb(k int)\n1\n"},
      {"CR LF", "1,'a'\r\n22,'bb'\r\n", "\r\nb(k int)\r\n1\r\n"},
      {"a lone CR ends the table", "1,'a'\n", "\r\nb(k int)\n1\n"},
      {"a last row without LF", "1,'a'\n", "3,'c'"},
      {"a last line of a CR", "1,'a'\n", "\r"},
      {"a row of CR CR", "1,'a'\n\r\r\n", ""},
      {"lines longer than a slice", "1,'" + std::string(3000, 'x') + "'\n2\n", "\n\nb(k int)\n"},
      {"rows worth a warning", "1\n 2,'b'\n3,'c',4\n  \nb(k int)\n", "\n"},
      // The first large table finds where every later one ends.
      {"large tables after a large one", "1,'a'\n",
       [] {
         std::string after = "\nb(k int)\n";
         for (int k = 0; k < 300; ++k) after += "7\r\n";
         after += "\r\n\nc(k int)\n";
         for (int k = 0; k < 300; ++k) after += "8\n";
         return after + "\n\n\nd(k int)\n9";
       }()},
  };
  for (const auto& c : cases) {
    std::string text = "join(a,b)\n\na(k int, v char(3))\n";
    for (int k = 0; k < 300; ++k) text += c.rows;
    text += c.after;
    Warnings one_pass;
    const Catalog want = read_catalog({text, "f", one_pass, {}});
    for (const std::size_t threads : {2, 3, 7}) {
      Warnings sliced;
      const Catalog got = read_catalog({text, "f", sliced, Parallelism{threads, 1}});
      EXPECT_EQ(rows_read(got), rows_read(want)) << c.shape << ", " << threads << " threads";
      EXPECT_EQ(sliced.text(), one_pass.text()) << c.shape << ", " << threads << " threads";
    }
  }
}

TEST(ReadCatalog, WarnsOfTheJoinLineAndLineTwo) {
  const struct {
    std::string text, warnings;
  } cases[] = {
      {"join(a)\n\na(k int)\n", ""},
      {"(b,a,a)\n\na(k int)\n",
       "natjoin: f:1: warning: the join line begins with '(b,a,', not 'join(': those five "
       "characters are skipped unread\n"},
      {"join(a)\na(k int)\n",
       "natjoin: f:2: warning: line 2 is not empty: it is read as a schema line, but the output "
       "shows an empty line in its place (an empty line missing after the join line?)\n"},
      {"join(a)\r\n\r\na(k int)\r\n", ""},  // an empty line ends in CR LF too
  };
  for (const auto& c : cases) {
    Warnings warnings;
    read_catalog({c.text, "f", warnings, {}});
    EXPECT_EQ(warnings.text(), c.warnings) << c.text;
  }
}

TEST(LoadInput, FailsWithTheSystemsReason) {
  EXPECT_THROW(load_input("/nonexistent/natjoin-input"), Error);
  try {
    load_input("/");
    ADD_FAILURE();
  } catch (const Error& e) {
    // The std::string makes this a comparison of characters; two C strings given to EXPECT_EQ
    // would be compared by address.
    EXPECT_EQ(std::string(e.what()), "natjoin: /: Is a directory");
  }
}

}  // namespace
}  // namespace natjoin
