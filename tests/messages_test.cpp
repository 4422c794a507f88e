#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "warnings.h"

namespace natjoin {
namespace {

TEST(Printable, ShowsValidUtf8AndEscapesTheRest) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"rendel\xc3\xa9s", "'rendel\xc3\xa9s'"},
      {"\xe2\x82\xac \xf0\x9f\x98\x80", "'\xe2\x82\xac \xf0\x9f\x98\x80'"},  // 3 and 4 bytes
      {"a\tb\x7f", "'a\\x09b\\x7f'"},                                        // control bytes
      {std::string("\0", 1), "'\\x00'"},
      {"\xc2\x85", "'\\xc2\\x85'"},    // U+0085, a control character
      {"\xc2\xa0", "'\xc2\xa0'"},      // U+00A0, the first one after them
      {"\xe9t\xe9", "'\\xe9t\\xe9'"},  // Latin-1, not UTF-8
      {"\xc3", "'\\xc3'"},             // a sequence cut short by the end
      {"\xc3(", "'\\xc3('"},           // and by an ASCII byte
      {"\x80\xbf", "'\\x80\\xbf'"},    // continuation bytes alone
      {"\xc0\xaf", "'\\xc0\\xaf'"},    // overlong
      {"\xe0\x80\xaf", "'\\xe0\\x80\\xaf'"},
      {"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},           // a surrogate
      {"\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},  // beyond U+10FFFF
      {"\xf5\x80", "'\\xf5\\x80'"},
      {"\xf5\x80\x80\x80", "'\\xf5\\x80\\x80\\x80'"},  // no lead byte above F4, whole or not
      {"\xf7\xbf\xbf\xbf", "'\\xf7\\xbf\\xbf\\xbf'"},
  };
  for (const auto& c : cases) EXPECT_EQ(printable(c.text), c.shown) << c.text;
}

TEST(Printable, CutsAfterSixtyBytesBetweenCharacters) {
  const std::string sixty(60, 'x');
  EXPECT_EQ(printable(sixty), "'" + sixty + "'");
  EXPECT_EQ(printable(sixty + "y"), "'" + sixty + "...'");
  // A two-byte character over the 60th byte is left out whole.
  const std::string fifty_nine(59, 'x');
  EXPECT_EQ(printable(fifty_nine + "\xc3\xa9"), "'" + fifty_nine + "...'");
  EXPECT_EQ(printable(fifty_nine + "\xff" + "y"), "'" + fifty_nine + "\\xff...'");
}

TEST(Warnings, AFewOfAKindPerScopeThenOneLineThatCountsTheRest) {
  Warnings warnings;
  EXPECT_TRUE(warnings.empty());
  int asked = 0;
  const auto add = [&](std::string_view kind, std::size_t scope, std::size_t line) {
    warnings.add(kind, scope, "in", line, [&] {
      ++asked;
      std::string what = "w";
      what += std::to_string(line);
      return what;
    });
  };
  for (std::size_t line = 4; line <= 9; ++line) add("rows", 3, line);  // 3 shown, 3 counted
  add("other rows", 3, 10);                                            // another kind
  add("rows", 12, 13);                                                 // another table
  add("rows", 12, 14);
  add("rows", 12, 15);
  add("rows", 12, 16);  // the one past the few: counted on its own line
  EXPECT_FALSE(warnings.empty());
  EXPECT_EQ(asked, 7);  // only the warnings shown are written out
  EXPECT_EQ(warnings.text(),
            "natjoin: in:4: warning: w4\n"
            "natjoin: in:5: warning: w5\n"
            "natjoin: in:6: warning: w6\n"
            "natjoin: in:7: warning: 3 more like these on lines 7 to 9 (rows)\n"
            "natjoin: in:10: warning: w10\n"
            "natjoin: in:13: warning: w13\n"
            "natjoin: in:14: warning: w14\n"
            "natjoin: in:15: warning: w15\n"
            "natjoin: in:16: warning: 1 more like these on line 16 (rows)\n");
  // --strict counts every warning added, those not shown too.
  EXPECT_EQ(warnings.count(), 11u);
  warnings.count_more("rows", 12, 30, 5);  // five more past line 16, the last on line 30
  EXPECT_EQ(warnings.count(), 16u);
}

TEST(Warnings, OneOfAFileAsTheCallNamesItHasNoLine) {
  Warnings warnings;
  warnings.add("outputs named like an option", 0, "--x", 0, [] { return std::string("w"); });
  warnings.add("rows", 3, "in", 4, [] { return std::string("w4"); });
  EXPECT_EQ(warnings.text(),
            "natjoin: --x: warning: w\n"
            "natjoin: in:4: warning: w4\n");
}

}  // namespace
}  // namespace natjoin
