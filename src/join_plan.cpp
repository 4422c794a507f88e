#include "join_plan.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "errors.h"
#include "hash.h"
#include "parse.h"

namespace natjoin {

namespace {

// Where a declaration of the join so far stands: its first column, and how
// many columns carry it.
struct Place {
  std::size_t column;
  std::size_t count;
};
using Places = std::unordered_map<std::string_view, Place, SeededHash>;

void add_places(Places& places, const std::vector<std::string_view>& declarations,
                std::size_t from) {
  for (std::size_t c = from; c < declarations.size(); ++c) {
    const auto [found, added] = places.try_emplace(declarations[c], Place{c, 0});
    ++found->second.count;
  }
}

// Pairs RIGHT with the declarations at LEFT; fails when a shared declaration
// stands more than once on a side, naming the earliest by left column.
Pairing pair_step(const Places& left, const std::vector<std::string_view>& right,
                  const std::string& left_name, const std::string& right_name,
                  std::string_view file) {
  Places right_places;
  add_places(right_places, right, 0);
  Pairing pairing;
  for (std::size_t j = 0; j < right.size(); ++j) {
    const auto found = left.find(right[j]);
    if (found == left.end())
      pairing.added.push_back(j);
    else
      pairing.shared.emplace_back(found->second.column, j);
  }
  std::sort(pairing.shared.begin(), pairing.shared.end());
  for (const auto& [l, r] : pairing.shared) {
    const std::string_view declaration = right[r];
    const bool twice_right = right_places.at(declaration).count > 1;
    if (twice_right || left.at(declaration).count > 1) {
      std::string what = "the declaration ";
      what += printable(declaration);
      what += " is common to ";
      what += left_name;
      what += " and ";
      what += right_name;
      what += " but stands more than once in ";
      what += twice_right ? right_name : left_name;
      fail(file, 1, what);
    }
  }
  return pairing;
}

std::string folded(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// What in CATALOG likely meant NAME, which no table carries, as the end of
// the error: a row line that reads like a schema line of that name, or a
// table whose name differs only in letter case or in blanks around it.
std::string likely_cause(const Catalog& catalog, std::string_view name) {
  for (const Table& table : catalog.tables)
    for (std::size_t r = 0; r < table.rows.size(); ++r)
      if (name_as_schema_line(table.rows[r]) == name)
        return "; line " + std::to_string(table.line + 1 + r) + ", " + printable(table.rows[r]) +
               ", is read as a row of " + printable(table.name) +
               " (an empty line missing before it?)";
  for (const Table& table : catalog.tables) {
    const bool blanks = without_blanks(table.name) == without_blanks(name);
    const bool letter_case = folded(table.name) == folded(name);
    if (!blanks && !letter_case &&
        folded(without_blanks(table.name)) != folded(without_blanks(name)))
      continue;
    return "; the table " + printable(table.name) + " on line " + std::to_string(table.line) +
           " differs from it only in " +
           (blanks        ? "blanks around the name"
            : letter_case ? "letter case"
                          : "letter case and blanks around the name");
  }
  return "";
}

// The name of a declaration's attribute: its first word.
std::string_view attribute_name(std::string_view declaration) {
  declaration = without_blanks(declaration);
  return declaration.substr(0, declaration.find_first_of(" \t"));
}

// The attribute names of the join so far: each name's first column.
using Names = std::unordered_map<std::string_view, std::size_t, SeededHash>;

void add_names(Names& names, const std::vector<std::string_view>& declarations, std::size_t from) {
  for (std::size_t c = from; c < declarations.size(); ++c)
    names.try_emplace(attribute_name(declarations[c]), c);
}

// Warns when a step whose sides share no declaration, and so are a cross
// product, has an attribute name on both sides all the same: the earliest
// such name of the left side LEFT, whose names are LEFT_NAMES, with its
// earliest declaration on the right side RIGHT. Costs what RIGHT holds.
void warn_about_cross_product(const Names& left_names, const std::vector<std::string_view>& left,
                              const std::vector<std::string_view>& right,
                              const std::string& left_name, const std::string& right_name,
                              std::string_view file, Warnings& warnings) {
  std::size_t column = SIZE_MAX;  // of the earliest left name found on the right
  std::string_view on_right;
  for (const std::string_view declaration : right) {
    const auto found = left_names.find(attribute_name(declaration));
    if (found != left_names.end() && found->second < column) {
      column = found->second;
      on_right = declaration;
    }
  }
  if (column == SIZE_MAX) return;
  warnings.add("cross products of sides with an attribute of one name", 1, file, 1, [&] {
    std::string what = left_name;
    what += " and ";
    what += right_name;
    what += " share no declaration, so their join is a cross product, though both have an ";
    what += "attribute " + printable(attribute_name(on_right)) + ": " + printable(left[column]) +
            " and " + printable(on_right) + " differ";
    return what;
  });
}

}  // namespace

JoinPlan plan_join(const Catalog& catalog, std::string_view file, Warnings& warnings) {
  std::vector<std::size_t> tables;
  for (const std::string_view name : catalog.join_names) {
    const auto table = catalog.find(name);
    if (!table) fail(file, 1, "no table is named " + printable(name) + likely_cause(catalog, name));
    tables.push_back(*table);
  }

  JoinPlan plan;
  plan.catalog = &catalog;
  plan.first_table = tables[0];
  plan.declarations = catalog.tables[tables[0]].declarations;
  Places places;  // of plan.declarations
  add_places(places, plan.declarations, 0);
  Names names;  // of plan.declarations
  add_names(names, plan.declarations, 0);
  for (std::size_t i = 1; i < tables.size(); ++i) {
    StepPlan step;
    step.right_table = tables[i];
    step.right_is_join = tables[i] == tables[0];
    const std::string left_name = i == 1 ? printable(catalog.join_names[0]) : "the join so far";
    if (step.right_is_join) {
      // Every declaration is shared with itself: nothing is added.
      step.pairing = pair_step(places, plan.declarations, left_name, "the join so far", file);
    } else {
      const std::vector<std::string_view>& right = catalog.tables[tables[i]].declarations;
      const std::string right_name = printable(catalog.join_names[i]);
      step.pairing = pair_step(places, right, left_name, right_name, file);
      if (step.pairing.shared.empty())
        warn_about_cross_product(names, plan.declarations, right, left_name, right_name, file,
                                 warnings);
      const std::size_t from = plan.declarations.size();
      for (const std::size_t j : step.pairing.added) plan.declarations.push_back(right[j]);
      add_places(places, plan.declarations, from);
      add_names(names, plan.declarations, from);
    }
    plan.steps.push_back(std::move(step));
  }
  return plan;
}

JoinPlan plan_join(const Catalog& catalog, std::string_view file) {
  Warnings dropped;
  return plan_join(catalog, file, dropped);
}

}  // namespace natjoin
