#include "likeness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace natjoin {
namespace {

TEST(Likeness, FindsTheEarliestColumnADeclarationIsLike) {
  const std::vector<std::string_view> left = {"Student_Id int", "name char(9)", "room int",
                                              "col1 int",       "id int",       "x _y int"};
  Likeness likeness(left);
  const struct {
    std::string_view right;
    long column;  // -1: like none
    std::string how;
  } cases[] = {
      {"name char(20)", 1,
       "both have an attribute 'name': 'name char(9)' and 'name char(20)' differ"},
      {"student_id int", 0, "'Student_Id int' and 'student_id int' differ only in letter case"},
      {"StudentId int", 0, "'Student_Id int' and 'StudentId int' differ only in underscores"},
      {"Student Id int", 0,
       "'Student_Id int' and 'Student Id int' differ only in blanks and underscores"},
      {"studnetid int", 0, "'Student_Id int' and 'studnetid int' have names one character apart"},
      {"rooms int", 2, "'room int' and 'rooms int' have names one character apart"},
      {"roam char(3)", 2, "'room int' and 'roam char(3)' have names one character apart"},
      {"rom int", 2, "'room int' and 'rom int' have names one character apart"},
      // A blank and an underscore side by side, the other way round: equal
      // without blanks, as without underscores.
      {"x_ y int", 5, "'x _y int' and 'x_ y int' differ only in blanks"},
      {"X_ y int", 5, "'x _y int' and 'X_ y int' differ only in letter case and blanks"},
      {"col2 int", -1, ""},   // a digit apart: two attributes
      {"col12 int", -1, ""},  // a digit added
      {"ix int", -1, ""},     // too short to be a typo of "id"
      {"mroo int", -1, ""},   // two characters apart
      {"colour char(9)", -1, ""},
  };
  for (const auto& c : cases) {
    const auto match = likeness.find(c.right);
    if (c.column < 0) {
      EXPECT_FALSE(match) << c.right << ": " << (match ? match->how : "");
      continue;
    }
    ASSERT_TRUE(match) << c.right;
    EXPECT_EQ(match->column, static_cast<std::size_t>(c.column)) << c.right;
    EXPECT_EQ(match->how, c.how) << c.right;
  }
}

// A column one character apart stands behind one that is not, under keys
// they share: the name's own letters in other case, or with a letter doubled
// before a digit. In either order of the two, the one apart is found.
TEST(Likeness, FindsAColumnOneApartWhereverItStands) {
  const struct {
    std::string_view apart, other, right;
  } cases[] = {
      {"rooms int", "Room char(5)", "room int"},  // a letter added
      {"rom int", "Room char(5)", "room int"},    // one dropped
      {"roam int", "Room char(5)", "room int"},   // one changed
      {"romo int", "Room char(5)", "room int"},   // two swapped
      {"roxo1 int", "rooo1 int", "roo1 int"},     // added where a doubled 'o' is not one apart
  };
  for (const auto& c : cases) {
    // Built by appending: GCC 12 warns, wrongly, of "'" + std::string().
    const std::string how =
        std::string("'").append(c.apart).append("' and '").append(c.right).append(
            "' have names one character apart");
    for (const bool apart_first : {true, false}) {
      const std::vector<std::string_view> left =
          apart_first ? std::vector{c.apart, c.other} : std::vector{c.other, c.apart};
      Likeness likeness(left);
      const auto match = likeness.find(c.right);
      ASSERT_TRUE(match) << c.apart << (apart_first ? " first" : " second");
      EXPECT_EQ(match->column, apart_first ? 0u : 1u) << c.apart;
      EXPECT_EQ(match->how, how);
    }
  }
}

TEST(Likeness, LooksAtColumnsAddedLater) {
  std::vector<std::string_view> left = {"k int"};
  Likeness likeness(left);
  EXPECT_FALSE(likeness.find("Total int"));
  left.push_back("total int");
  const auto match = likeness.find("Total int");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->column, 1u);
}

}  // namespace
}  // namespace natjoin
