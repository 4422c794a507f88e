#include "likeness.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace natjoin {
namespace {

TEST(Likeness, FindsTheEarliestColumnADeclarationIsLike) {
  const std::vector<std::string_view> left = {
      "Student_Id int", "name char(9)", "room int", "col1 int", "id int", "Dno int", "D_NO int"};
  Likeness likeness;
  likeness.add(left, 0);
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
      // Like two columns: one in letter case alone, the other in underscores too.
      {"dno int", 5, "'Dno int' and 'dno int' differ only in letter case"},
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

TEST(Likeness, LooksAtColumnsAddedLater) {
  std::vector<std::string_view> left = {"k int"};
  Likeness likeness;
  likeness.add(left, 0);
  EXPECT_FALSE(likeness.find("Total int"));
  left.push_back("total int");
  likeness.add(left, 1);
  const auto match = likeness.find("Total int");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->column, 1u);
}

}  // namespace
}  // namespace natjoin
