#include "likeness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace natjoin {
namespace {

TEST(Likeness, FindsTheColumnADeclarationIsLike) {
  const std::vector<std::string_view> left = {"Student_Id int", "name char(9)", "room int",
                                              "col1 int",       "id int",       "x _y int",
                                              "Dno int",        "D_NO int"};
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
      // Like two columns: one in letter case alone, the other in underscores too.
      {"dno int", 6, "'Dno int' and 'dno int' differ only in letter case"},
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

// The pair named is the closest, in every order of the left side: the same
// name first, then the text but for one way of writing it, then for several,
// then names one apart.
TEST(Likeness, NamesTheClosestColumnInAnyOrder) {
  const struct {
    std::vector<std::string_view> left;
    std::string_view right, named, how;
  } cases[] = {
      {{"Dno int", "D_NO int"},
       "dno int",
       "Dno int",
       "'Dno int' and 'dno int' differ only in letter case"},
      {{"Course Id int", "courseid int"},
       "course_id int",
       "courseid int",
       "'courseid int' and 'course_id int' differ only in underscores"},
      {{"Dno int", "dno char(5)", "dnos int"},
       "dno int",
       "dno char(5)",
       "both have an attribute 'dno': 'dno char(5)' and 'dno int' differ"},
      {{"dnos int", "D_NO int"},
       "dno int",
       "D_NO int",
       "'D_NO int' and 'dno int' differ only in letter case and underscores"},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> left = c.left;
    std::sort(left.begin(), left.end());
    do {
      Likeness likeness(left);
      const auto match = likeness.find(c.right);
      ASSERT_TRUE(match) << c.right;
      EXPECT_EQ(left[match->column], c.named) << c.right << " against " << left[0] << ", ...";
      EXPECT_EQ(match->how, c.how);
    } while (std::next_permutation(left.begin(), left.end()));
  }
  // Of columns as close, the earliest.
  for (const std::vector<std::string_view>& left :
       {std::vector<std::string_view>{"DNO int", "Dno int"}, {"Dno int", "DNO int"}}) {
    Likeness likeness(left);
    const auto match = likeness.find("dno int");
    ASSERT_TRUE(match);
    EXPECT_EQ(match->column, 0u) << left[0];
  }
}

// Against every pair, the plainest way: the closest column, then the
// earliest, of random declarations made of a few characters, so that many
// are alike in every way and share keys, some of them added after a lookup.
TEST(Likeness, FindsWhatLookingAtEveryColumnFinds) {
  std::mt19937 random(11);
  const std::string letters = "roRO_ 1";
  const std::string types[] = {"int", "INT", "char(5)", "in_t"};
  const auto declaration = [&] {
    std::string name(1, "rR"[random() % 2]);
    for (std::size_t n = 2 + random() % 4; name.size() < n;)
      name += letters[random() % letters.size()];
    return name + " " + types[random() % 4];
  };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> texts;
    for (std::size_t n = 1 + random() % 8; texts.size() < n;) texts.push_back(declaration());
    const std::size_t first = 1 + random() % texts.size();  // held before the first lookup
    std::vector<std::string_view> left(texts.begin(), texts.begin() + first);
    Likeness likeness(left);
    for (int lookup = 0; lookup < 8; ++lookup) {
      if (lookup == 4) left.assign(texts.begin(), texts.end());
      const std::string right = declaration();
      if (std::find(left.begin(), left.end(), right) != left.end()) continue;
      std::optional<std::pair<Likeness::Closeness, std::size_t>> want;
      for (std::size_t c = 0; c < left.size(); ++c)
        if (const auto closeness = Likeness::closeness(left[c], right))
          want = std::min(want.value_or(std::pair(*closeness, c)), std::pair(*closeness, c));
      const auto match = likeness.find(right);
      ASSERT_EQ(match.has_value(), want.has_value()) << right << " against " << texts[0];
      if (!match) continue;
      EXPECT_EQ(match->column, want->second) << right << " against " << left[want->second];
      EXPECT_EQ(match->closeness, want->first) << right;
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
