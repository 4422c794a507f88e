#include "row_cut.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cells.h"

namespace natjoin {
namespace {

using Strings = std::vector<std::string>;

TEST(CutFields, CellValues) {
  // A field that opens with an apostrophe and closes is read as a quoted
  // value; every other field runs to the next comma, its apostrophes lost.
  const struct {
    std::string line;
    std::size_t n;
    Strings cells;
    // What cut_fields says: worth a look for a warning (an apostrophe other
    // than a quoted field's two ends, a quoted comma, a field that is not
    // quoted and begins or ends with a byte no greater than '"').
    bool look;
  } cases[] = {
      {"1,'bolt','red'", 3, {"1", "bolt", "red"}, false},
      {"1,'bolt','red',x", 3, {"1", "bolt", "red"}, false},  // extra fields dropped
      {"1,,'red'", 3, {"1", "", "red"}, false},
      {"1,'bolt',", 3, {"1", "bolt", ""}, false},
      {"1", 3, {"1", "", ""}, false},  // missing fields empty
      {"1, 'bolt', 'red'", 3, {"1", " bolt", " red"}, true},
      // commas and doubled apostrophes inside quoted values
      {"'Korea, Republic of','KR'", 2, {"Korea, Republic of", "KR"}, true},
      {"3,'O''Brien',x", 3, {"3", "O'Brien", "x"}, true},
      {"'',''''", 2, {"", "'"}, true},
      {"'''a',b''''", 2, {"'a", "b"}, true},  // the second opens with no apostrophe
      {"'a''','x'", 2, {"a'", "x"}, true},
      {"'a,b'", 3, {"a,b", "", ""}, true},  // closed at the line's end
      {"'a,b',", 3, {"a,b", "", ""}, true},
      {"x,'a,,b','c,'", 3, {"x", "a,,b", "c,"}, true},
      {"'a,b','c,d',0123456789abcdef,'e,f'", 4, {"a,b", "c,d", "0123456789abcdef", "e,f"}, true},
      {"0123456789abcdef,'g,h'", 2, {"0123456789abcdef", "g,h"}, true},
      // fields that do not close are read the old way
      {"'O'Brien',x", 2, {"OBrien", "x"}, true},
      {"3,'hex, large','red'", 3, {"3", "hex, large", "red"}, true},
      {"'abc,d", 2, {"abc", "d"}, true},  // no closing apostrophe
      {"'a' ,b", 2, {"a ", "b"}, true},   // a blank after the closing one
      {"'a'b,'c'", 2, {"ab", "c"}, true},
      {"a'b'c,''", 2, {"abc", ""}, true},
      {"'", 1, {""}, true},
      {"'''", 1, {""}, true},
      // bare fields with a blank, a control byte or a double quote at an end
      {"1, 2", 2, {"1", " 2"}, true},
      {"1,x ", 2, {"1", "x "}, true},
      {"\"x\",1", 2, {"\"x\"", "1"}, true},
      {"1,x\r", 2, {"1", "x\r"}, true},
      {"1,,3,", 4, {"1", "", "3", ""}, false},  // empty fields have no ends
      {"0123456789abcdef, x", 2, {"0123456789abcdef", " x"}, true},
      {"0123456789abcdefghij,x,y z", 3, {"0123456789abcdefghij", "x", "y z"}, false},
  };
  for (const auto& c : cases) {
    std::vector<Field> fields(c.n);
    EXPECT_EQ(cut_fields(c.line, c.n, fields.data()), c.look) << c.line;
    EXPECT_EQ(values_of(c.line, c.n), c.cells) << c.line;
  }
}

TEST(CutFields, CountsAndLosesApostrophesAsTheyAreRead) {
  const struct {
    std::string line;
    std::size_t fields;
    std::vector<bool> loses;  // of each field
  } cases[] = {
      {"1,'bolt','red'", 3, {false, false, false}},
      {"'Korea, Republic of',1", 2, {false, false}},
      {"'O''Brien','O'Brien',O'Brien", 3, {false, true, true}},
      {" 'bolt' ,'x' ", 2, {false, false}},  // quotes with blanks around them
      {"'abc,'''", 1, {false}},              // closes at its last apostrophe
      {"'abc,d'x", 2, {true, true}},         // does not close
      {"", 1, {false}},
      {"a,", 2, {false, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(count_fields(c.line), c.fields) << c.line;
    std::vector<Field> fields(c.loses.size());
    cut_fields(c.line, fields.size(), fields.data());
    for (std::size_t k = 0; k < fields.size(); ++k)
      EXPECT_EQ(loses_apostrophe(c.line, fields[k]), c.loses[k]) << c.line << " field " << k;
  }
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

}  // namespace
}  // namespace natjoin
