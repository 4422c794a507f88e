#include "columns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace natjoin {
namespace {

std::vector<std::size_t> numbers(const Columns& columns) {
  return {columns.begin(), columns.end()};
}

// Lists of none, one (held in place) and more columns (on the heap), each
// copied and moved onto lists of every other length: the address sanitizer
// build tells of a list freed twice or lost.
TEST(Columns, CopiesAndMovesKeepEveryColumnAtEveryLength) {
  const std::size_t lengths[] = {0, 1, 2, 3, 17};
  const auto list_of = [](std::size_t n) {
    Columns columns;
    for (std::size_t c = 0; c < n; ++c) columns.push_back(100 + c);
    return columns;
  };
  const auto want = [](std::size_t n) {
    std::vector<std::size_t> v;
    for (std::size_t c = 0; c < n; ++c) v.push_back(100 + c);
    return v;
  };
  for (const std::size_t from : lengths) {
    SCOPED_TRACE(from);
    const Columns source = list_of(from);
    EXPECT_EQ(numbers(source), want(from));
    EXPECT_EQ(numbers(Columns(source)), want(from));
    for (const std::size_t onto : lengths) {
      SCOPED_TRACE(onto);
      Columns copied = list_of(onto);
      copied = source;
      EXPECT_EQ(numbers(copied), want(from));
      EXPECT_TRUE(copied == source);
      Columns moved = list_of(onto);
      Columns taken = list_of(from);
      moved = std::move(taken);
      EXPECT_EQ(numbers(moved), want(from));
      moved.push_back(7);  // the list moved onto grows on
      EXPECT_EQ(moved.size(), from + 1);
      EXPECT_EQ(moved[from], 7u);
      EXPECT_EQ(numbers(Columns(std::move(moved))).size(), from + 1);
    }
    Columns self = list_of(from);
    const Columns& alias = self;
    self = alias;
    EXPECT_EQ(numbers(self), want(from));
  }
}

// A list of one low column is held in the list's word, of a higher one in
// room of its own: either way the list holds its column, and grows,
// empties and grows again, around the bound and at the highest column a
// plan numbers.
TEST(Columns, HoldsLowAndHighColumnsAlikeInPlaceAndInRoom) {
  const std::size_t highest = UINT32_MAX - 1;
  for (const std::size_t c :
       {std::size_t{0}, std::size_t{1}, std::size_t{255}, std::size_t{256}, highest}) {
    SCOPED_TRACE(c);
    Columns one{c};
    EXPECT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0], c);
    EXPECT_FALSE(one == Columns());
    Columns two = one;
    EXPECT_TRUE(two == one);
    two.push_back(c + 1);
    EXPECT_EQ(numbers(two), (std::vector<std::size_t>{c, c + 1}));
    two.clear();
    EXPECT_TRUE(two.empty());
    EXPECT_TRUE(two == Columns());
    two.push_back(c);
    EXPECT_TRUE(two == one);
    one = two;
    EXPECT_EQ(numbers(one), std::vector<std::size_t>{c});
    one.clear();
    one.push_back(highest);
    EXPECT_EQ(numbers(one), std::vector<std::size_t>{highest});
  }
}

}  // namespace
}  // namespace natjoin
