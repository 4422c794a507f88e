#include "row_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cells.h"

namespace natjoin {
namespace {

using Strings = std::vector<std::string>;

TEST(CutFields, CellValues) {
  const struct {
    std::string line;
    std::size_t n;
    Strings cells;
  } cases[] = {
      {"1,'bolt','red'", 3, {"1", "bolt", "red"}},
      {"1,'bolt','red',x", 3, {"1", "bolt", "red"}},  // extra fields dropped
      {"1,,'red'", 3, {"1", "", "red"}},
      {"1,'bolt',", 3, {"1", "bolt", ""}},
      {"1", 3, {"1", "", ""}},                          // missing fields empty
      {"3,'O''ring','red'", 3, {"3", "Oring", "red"}},  // every quote removed
      {"3,'hex, large','red'", 3, {"3", "hex", " large"}},
      {"1, 'bolt', 'red'", 3, {"1", " bolt", " red"}},
      {"a'b'c,''", 2, {"abc", ""}},
      {"'''',x''y''z", 2, {"", "xyz"}},
      {"'", 1, {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(values_of(c.line, c.n), c.cells) << c.line;
}

TEST(Texts, RangesAndCopiesReadBackAsTheyWereSet) {
  // Copies are kept apart from the input; the later ones must not move the
  // earlier ones, however long they are.
  const std::string input = "0123456789abcdefghij";
  Texts texts(input, 40);
  Strings want;
  for (std::size_t k = 0; k < 40; ++k) {
    if (k % 2) {
      want.emplace_back(input.substr(k % 10, k % 7));
      texts.set(k, std::string_view(input).substr(k % 10, k % 7));
    } else {
      want.emplace_back(std::string(30 + 40 * k, static_cast<char>('a' + k % 26)));
      texts.set(k, want.back());
    }
  }
  for (std::size_t k = 0; k < 40; ++k) {
    EXPECT_EQ(texts[k], want[k]) << k;
    if (k % 2 && !want[k].empty()) {
      EXPECT_EQ(texts[k].data(), input.data() + k % 10) << k;
    }
  }
  const std::uint32_t reversed[] = {3, 2, 1, 0};
  Texts four(input, 4);
  for (std::size_t k = 0; k < 4; ++k) four.set(k, std::string_view(input).substr(k, 1 + k));
  four.permute(reversed);
  for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(four[k], input.substr(3 - k, 4 - k)) << k;
}

TEST(Texts, RangesTooLongForAWordReadBackWhole) {
  // A range's length has 23 bits in a word: the longest that fits, the
  // shortest that does not, and one far past it.
  const std::string input((std::size_t{9} << 20) + 8, 'x');
  const std::size_t lengths[] = {(std::size_t{1} << 23) - 1, std::size_t{1} << 23,
                                 std::size_t{9} << 20};
  Texts texts(input, std::size(lengths));
  for (std::size_t k = 0; k < std::size(lengths); ++k)
    texts.set(k, std::string_view(input).substr(k, lengths[k]));
  for (std::size_t k = 0; k < std::size(lengths); ++k) {
    EXPECT_EQ(texts[k].data(), input.data() + k) << lengths[k];
    EXPECT_EQ(texts[k].size(), lengths[k]);
  }
}

TEST(OutputText, LineTextThatIsAlreadyRightIsUsedAsItIs) {
  const std::vector<char> q = {1, 0}, qq = {1, 1}, bq = {0, 1};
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
      {"'bo''lt',1", {0, 1}, q, "'bolt',1", false},   // an apostrophe inside
      {"'bolt'", {0, 1}, q, "'bolt',", false},        // a field missing
      {"'a','b','c'", {0, 2}, qq, "'a','c'", false},  // columns not side by side
      {"'b','a'", {1, 0}, qq, "'a','b'", false},      // nor in order
      {",''", {0, 1}, bq, ",''", true},               // empty values
      {"'',", {0, 1}, q, "'',", true},
  };
  for (const auto& c : cases) {
    const std::size_t n = 3;
    std::vector<Field> fields(n);
    cut_fields(c.line, n, fields.data());
    std::string scratch;
    const std::string_view text =
        output_text(c.line, fields.data(), OutputForm(c.columns, c.quoted), scratch);
    EXPECT_EQ(text, c.text) << c.line;
    const bool from_line =
        text.data() >= c.line.data() && text.data() < c.line.data() + c.line.size();
    EXPECT_EQ(from_line, c.from_line) << c.line;
  }
}

}  // namespace
}  // namespace natjoin
