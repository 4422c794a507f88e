// How the output writes a value and a row's text.
#include "result_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cells.h"
#include "row_cut.h"

namespace natjoin {
namespace {

using Strings = std::vector<std::string>;

TEST(AppendValue, QuotesWhatWouldNotReadBackAsOneField) {
  const struct {
    std::string value;
    bool quoted;
    std::string written;
  } cases[] = {
      {"bolt", true, "'bolt'"},
      {"bolt", false, "bolt"},
      {"", true, "''"},
      {"", false, ""},
      {"O'Brien", true, "'O''Brien'"},
      {"O'Brien", false, "'O''Brien'"},
      {"a,b", false, "'a,b'"},
      {"'", false, "''''"},
      {"''x''", true, "'''''x'''''"},
      // a blank or CR at an end, double quotes around: quoted, a bare column's too
      {" x", false, "' x'"},
      {"x\t", false, "'x\t'"},
      {"x\r", false, "'x\r'"},
      {"\"q\"", false, "'\"q\"'"},
      {"\"q", false, "\"q"},
      {"a b", false, "a b"},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    append_value(out, c.value, c.quoted);
    EXPECT_EQ(out, "<" + c.written) << c.value;
    // Read back as a row line of one field, it gives the value again.
    EXPECT_EQ(values_of(c.written, 1), Strings{c.value}) << c.written;
  }
}

TEST(OutputText, LineTextThatIsAlreadyRightIsUsedAsItIs) {
  const std::vector<char> q = {1, 0}, qq = {1, 1}, bq = {0, 1}, bb = {0, 0};
  const struct {
    std::string line;
    std::vector<std::size_t> columns;
    std::vector<char> quoted;
    std::string text;
    bool from_line;
  } cases[] = {
      {"'bolt',1", {0, 1}, q, "'bolt',1", true},
      {"'bolt',1,extra", {0, 1}, q, "'bolt',1", true},  // fields past the last are left out
      {"x,'bolt',1", {1, 2}, q, "'bolt',1", true},
      {"bolt,1", {0, 1}, q, "'bolt',1", false},       // quotes missing
      {"'bolt','1'", {0, 1}, q, "'bolt',1", false},   // quotes too many
      {"'bo''lt',1", {0, 1}, q, "'bo''lt',1", true},  // a doubled apostrophe inside
      {"'b,t',1", {0, 1}, q, "'b,t',1", true},        // a comma inside
      {"'b'lt',1", {0, 1}, q, "'blt',1", false},      // an apostrophe lost
      {"'b,t','c'", {0, 1}, bq, "'b,t','c'", false},  // a bare value that must be quoted, built
      {"'bt','c'", {0, 1}, bq, "bt,'c'", false},
      {"'bolt'", {0, 1}, q, "'bolt',", false},        // a field missing
      {"'a','b','c'", {0, 2}, qq, "'a','c'", false},  // columns not side by side
      {"'b','a'", {1, 0}, qq, "'a','b'", false},      // nor in order
      {",''", {0, 1}, bq, ",''", true},               // empty values
      {"'',", {0, 1}, q, "'',", true},
      // bare values that would not read back bare
      {" 5,x", {0, 1}, bb, "' 5',x", false},
      {"5,x\t", {0, 1}, bb, "5,'x\t'", false},
      {"5,x\r", {0, 1}, bb, "5,'x\r'", false},
      {"\"a\",\"b", {0, 1}, bb, "'\"a\"',\"b", false},
      {"'a b',1", {0, 1}, bb, "a b,1", false},  // a blank inside is no matter
  };
  for (const auto& c : cases) {
    const std::size_t n = 3;
    std::vector<Field> fields(n);
    std::string scratch;
    const std::string_view text =
        output_text(c.line, fields.data(), OutputForm(c.columns, c.quoted), scratch,
                    cut_fields(c.line, n, fields.data()));
    EXPECT_EQ(text, c.text) << c.line;
    const bool from_line =
        text.data() >= c.line.data() && text.data() < c.line.data() + c.line.size();
    EXPECT_EQ(from_line, c.from_line) << c.line;
  }
}

}  // namespace
}  // namespace natjoin
