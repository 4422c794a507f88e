#include "likeness.h"

#include <algorithm>

#include "errors.h"
#include "lines.h"

namespace natjoin {

namespace {

// Names longer than this are not looked at one character at a time: the
// variants of a name cost its length squared.
constexpr std::size_t longest_varied_name = 64;
// Names shorter than this are too short to be told from a typo of another.
constexpr std::size_t shortest_varied_name = 3;

// The ways in which two texts can write one name, as bits: one of them set
// aside, the texts may be equal.
constexpr unsigned letter_case = 1, blanks = 2, underscores = 4;
constexpr unsigned all_ways = letter_case | blanks | underscores;

// TEXT with WAYS set aside: its capitals made small, its blanks dropped, its
// underscores dropped.
std::string normal(std::string_view text, unsigned ways) {
  std::string out;
  for (const char c : text) {
    if (((ways & blanks) && is_blank(c)) || ((ways & underscores) && c == '_')) continue;
    out += (ways & letter_case) && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// TEXT folded, without its blanks and underscores.
std::string squeezed(std::string_view text) { return normal(text, all_ways); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether A and B are one character apart: one added or dropped, one
// changed, or two side by side swapped; never when that character is a
// digit, since col1 and col2, or c1 and c10, are plainly two attributes.
bool one_apart(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  if (a.size() - b.size() > 1 || a == b) return false;
  std::size_t i = 0;
  while (i < b.size() && a[i] == b[i]) ++i;
  if (is_digit(a[i]) || (i < b.size() && is_digit(b[i]))) return false;
  if (a.size() != b.size()) return a.substr(i + 1) == b.substr(i);
  if (a.substr(i + 1) == b.substr(i + 1)) return true;
  return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] &&
         a.substr(i + 2) == b.substr(i + 2);
}

// The fewest ways that, set aside, make A and B equal, the first such in the
// order letter case, blanks, underscores; 0 when not even all three do, or
// when A and B are equal.
unsigned ways_apart(std::string_view a, std::string_view b) {
  if (a == b) return 0;
  for (const unsigned ways : {letter_case, blanks, underscores, letter_case | blanks,
                              letter_case | underscores, blanks | underscores, all_ways})
    if (normal(a, ways) == normal(b, ways)) return ways;
  return 0;
}

// How A and B, equal once squeezed, differ: in letter case, in blanks, in
// underscores, or in more than one of these.
std::string squeezed_difference(std::string_view a, std::string_view b) {
  const unsigned ways = ways_apart(a, b);
  std::vector<std::string> words;
  if (ways & letter_case) words.emplace_back("letter case");
  if (ways & blanks) words.emplace_back("blanks");
  if (ways & underscores) words.emplace_back("underscores");
  std::string out = "differ only in ";
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) out += k + 1 == words.size() ? " and " : ", ";
    out += words[k];
  }
  return out;
}

// NAME less its character at I, and I as one byte more: a key of by_dropped.
std::string dropped(std::string_view name, std::size_t i) {
  std::string key(name.substr(0, i));
  key += name.substr(i + 1);
  key += static_cast<char>(i);
  return key;
}

// NAME, squeezed, when it is long enough to be varied.
std::optional<std::string> varied_name(std::string_view declaration) {
  std::string name = squeezed(attribute_name(declaration));
  if (name.size() < shortest_varied_name || name.size() > longest_varied_name) return std::nullopt;
  return name;
}

}  // namespace

std::string folded(std::string_view text) { return normal(text, letter_case); }

std::string_view attribute_name(std::string_view declaration) {
  declaration = without_blanks(declaration);
  return declaration.substr(0, declaration.find_first_of(" \t"));
}

bool Likeness::gives(Way way, std::uint32_t column, std::string_view key) const {
  const std::string_view declaration = declarations_[column];
  if (way == by_name) return attribute_name(declaration) == key;
  if (way == by_squeezed) return squeezed(declaration) == key;
  const auto name = varied_name(declaration);
  if (!name) return false;
  if (way == by_varied) return *name == key;
  // The name less one character, and one byte for where it stood.
  const auto at = static_cast<unsigned char>(key.back());
  return name->size() == key.size() && at < name->size() && !is_digit((*name)[at]) &&
         dropped(*name, at) == key;
}

void Likeness::add_key(Way way, std::string_view key, std::size_t column) {
  by_[way].add(key, static_cast<std::uint32_t>(column),
               [&](std::uint32_t c) { return gives(way, c, key); });
}

std::optional<std::uint32_t> Likeness::find_key(Way way, std::string_view key) const {
  return by_[way].find(key, [&](std::uint32_t c) { return gives(way, c, key); });
}

template <class Each>
void Likeness::for_each_dropped(std::string_view key, Each&& each) const {
  by_[by_dropped].for_each(
      key, [&](std::uint32_t c) { return gives(by_dropped, c, key); }, each);
}

void Likeness::add_dropped(std::string_view key, std::size_t column, std::string_view name) {
  std::size_t names = 0;
  bool held = false;
  for_each_dropped(key, [&](std::uint32_t c) {
    ++names;
    held = held || varied_name(declarations_[c]) == name;
  });
  if (held || names == 2) return;
  // No column of the key has NAME, so none is taken for COLUMN.
  by_[by_dropped].add(key, static_cast<std::uint32_t>(column), [](std::uint32_t) { return false; });
}

void Likeness::index_new_columns() {
  for (; indexed_ < declarations_.size(); ++indexed_) {
    const std::size_t c = indexed_;
    const std::string_view declaration = declarations_[c];
    add_key(by_name, attribute_name(declaration), c);
    add_key(by_squeezed, squeezed(declaration), c);
    const auto name = varied_name(declaration);
    if (!name) continue;
    add_key(by_varied, *name, c);
    for (std::size_t i = 0; i < name->size(); ++i)
      if (!is_digit((*name)[i])) add_dropped(dropped(*name, i), c, *name);
  }
}

std::optional<Likeness::Match> Likeness::find(std::string_view declaration) {
  index_new_columns();
  const std::vector<std::string_view>& held = declarations_;
  std::optional<Match> best;
  // Keeps the earliest column; of two ways to one column, the first tried.
  const auto consider = [&](std::size_t column, const auto& how) {
    if (!best || column < best->column) best = Match{column, how(held[column])};
  };
  const auto both = [&](std::string_view other) {
    return printable(other) + " and " + printable(declaration);
  };
  if (const auto found = find_key(by_name, attribute_name(declaration)))
    consider(*found, [&](std::string_view other) {
      return "both have an attribute " + printable(attribute_name(declaration)) + ": " +
             both(other) + " differ";
    });
  if (const auto found = find_key(by_squeezed, squeezed(declaration)))
    consider(*found, [&](std::string_view other) {
      return both(other) + " " + squeezed_difference(other, declaration);
    });
  const auto name = varied_name(declaration);
  if (!name) return best;
  const std::string_view own = *name;
  const auto one_apart_column = [&](std::uint32_t column) {
    if (one_apart(*varied_name(held[column]), own))
      consider(column, [&](std::string_view other) {
        return both(other) + " have names one character apart";
      });
  };
  // The names one apart from this one are this one less a character or with
  // two side by side swapped (a name of by_varied); with one character
  // changed (this one less that character, in by_dropped); or with one added
  // (this one, in by_dropped as a name less the added character).
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (i == 0 || own[i] != own[i - 1]) {
      const std::string shorter = std::string(own.substr(0, i)).append(own.substr(i + 1));
      if (one_apart(own, shorter))
        if (const auto found = find_key(by_varied, shorter)) one_apart_column(*found);
    }
    if (i + 1 < own.size() && own[i] != own[i + 1]) {
      std::string swapped(own);
      std::swap(swapped[i], swapped[i + 1]);
      if (one_apart(own, swapped))
        if (const auto found = find_key(by_varied, swapped)) one_apart_column(*found);
    }
    if (!is_digit(own[i])) for_each_dropped(dropped(own, i), one_apart_column);
  }
  // A character added before a digit makes no name one apart.
  for (std::size_t i = 0; i <= own.size(); ++i)
    if (i == own.size() || !is_digit(own[i]))
      for_each_dropped(std::string(own).append(1, static_cast<char>(i)), one_apart_column);
  return best;
}

}  // namespace natjoin
