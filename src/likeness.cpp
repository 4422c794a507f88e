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

// TEXT with WAYS set aside, after OUT: its capitals made small, its blanks
// dropped, its underscores dropped.
std::string normal(std::string_view text, unsigned ways, std::string out = {}) {
  out.reserve(out.size() + text.size());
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

std::optional<Likeness::Closeness> Likeness::closeness(std::string_view held,
                                                       std::string_view declaration) {
  if (attribute_name(held) == attribute_name(declaration)) return Closeness::same_name;
  if (const unsigned ways = ways_apart(held, declaration))
    return (ways & (ways - 1)) == 0 ? Closeness::one_way : Closeness::several_ways;
  const auto name = varied_name(held), other = varied_name(declaration);
  if (name && other && one_apart(*name, *other)) return Closeness::one_apart;
  return std::nullopt;
}

std::string Likeness::key(Way way, std::string_view text, std::size_t room) {
  std::string out;
  out.reserve(1 + text.size() + room);
  return out.append(1, way).append(text);
}

std::optional<std::string> Likeness::key_of(Way way, std::string_view declaration) {
  switch (way) {
    case by_name:
      return key(way, attribute_name(declaration));
    case by_folded:
      return normal(declaration, letter_case, key(way, {}, declaration.size()));
    case by_unblanked:
      return normal(declaration, blanks, key(way, {}, declaration.size()));
    case by_unscored:
      return normal(declaration, underscores, key(way, {}, declaration.size()));
    case by_squeezed:
      return normal(declaration, all_ways, key(way, {}, declaration.size()));
    case by_varied:
      if (const auto name = varied_name(declaration)) return key(way, *name);
      return std::nullopt;
    case by_dropped:
      break;
  }
  return std::nullopt;
}

std::string Likeness::dropped(std::string_view name, std::size_t i) {
  return key(by_dropped, name.substr(0, i), name.size() - i)
      .append(name.substr(i + 1))
      .append(1, static_cast<char>(i));
}

bool Likeness::gives(std::uint32_t column, std::string_view key) const {
  const std::string_view declaration = declarations_[column];
  const auto way = static_cast<Way>(key.front());
  if (way != by_dropped) return key_of(way, declaration) == key;
  const auto name = varied_name(declaration);
  const auto at = static_cast<unsigned char>(key.back());
  return name && name->size() + 1 == key.size() && at < name->size() && !is_digit((*name)[at]) &&
         dropped(*name, at) == key;
}

std::uint32_t Likeness::add_key(std::string_view key, std::size_t column) {
  return keys_of(key).add(key, static_cast<std::uint32_t>(column),
                          [&](std::uint32_t c) { return gives(c, key); });
}

void Likeness::add_one_way_keys(std::uint32_t column) {
  for (const Way way : {by_folded, by_unblanked, by_unscored})
    add_key(*key_of(way, declarations_[column]), column);
}

std::optional<std::uint32_t> Likeness::find_key(std::string_view key) const {
  return keys_of(key).find(key, [&](std::uint32_t c) { return gives(c, key); });
}

template <class Each>
void Likeness::for_each_dropped(std::string_view key, Each&& each) const {
  dropped_keys_.for_each(
      key, [&](std::uint32_t c) { return gives(c, key); }, each);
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
  dropped_keys_.add(key, static_cast<std::uint32_t>(column), [](std::uint32_t) { return false; });
}

void Likeness::index_new_columns() {
  for (; indexed_ < declarations_.size(); ++indexed_) {
    const std::size_t c = indexed_;
    const std::string_view declaration = declarations_[c];
    add_key(*key_of(by_name, declaration), c);
    if (add_key(*key_of(by_squeezed, declaration), c) != c) add_one_way_keys(c);
    const auto name = varied_name(declaration);
    if (!name) continue;
    add_key(key(by_varied, *name), c);
    for (std::size_t i = 0; i < name->size(); ++i)
      if (!is_digit((*name)[i])) add_dropped(dropped(*name, i), c, *name);
  }
}

std::optional<Likeness::Match> Likeness::find(std::string_view declaration) {
  index_new_columns();
  const std::vector<std::string_view>& held = declarations_;
  std::optional<Match> best;
  // Every column a key gives is looked at again here: how close it is is
  // that of the pair, whatever key found it.
  const auto consider = [&](std::uint32_t column) {
    const auto how_close = closeness(held[column], declaration);
    if (!how_close) return;
    Match match{column, *how_close, {}};
    if (!best || before(match, *best)) best = std::move(match);
  };
  for (const Way way : {by_name, by_squeezed, by_folded, by_unblanked, by_unscored})
    if (const auto found = find_key(*key_of(way, declaration))) consider(*found);
  const auto name = varied_name(declaration);
  // No name one apart is as close as a column found already.
  if (name && !best) {
    const std::string_view own = *name;
    // The names one apart from this one are this one less a character or with
    // two side by side swapped (a name of by_varied); with one character
    // changed (this one less that character, in by_dropped); or with one
    // added (this one, in by_dropped as a name less the added character).
    std::string looked_up;  // each key, made in place: WAY, HEAD and TAIL
    const auto make_key = [&](Way way, std::string_view head, std::string_view tail) {
      looked_up.assign(1, way).append(head).append(tail);
      return std::string_view(looked_up);
    };
    for (std::size_t i = 0; i < own.size(); ++i) {
      if (i == 0 || own[i] != own[i - 1]) {
        const auto shorter = make_key(by_varied, own.substr(0, i), own.substr(i + 1));
        if (one_apart(own, shorter.substr(1)))
          if (const auto found = find_key(shorter)) consider(*found);
      }
      if (i + 1 < own.size() && own[i] != own[i + 1]) {
        make_key(by_varied, own, {});
        std::swap(looked_up[1 + i], looked_up[2 + i]);
        if (one_apart(own, std::string_view(looked_up).substr(1)))
          if (const auto found = find_key(looked_up)) consider(*found);
      }
      if (!is_digit(own[i])) {
        make_key(by_dropped, own.substr(0, i), own.substr(i + 1));
        for_each_dropped(looked_up.append(1, static_cast<char>(i)), consider);
      }
    }
    // A character added before a digit makes no name one apart.
    for (std::size_t i = 0; i <= own.size(); ++i)
      if (i == own.size() || !is_digit(own[i])) {
        make_key(by_dropped, own, {});
        for_each_dropped(looked_up.append(1, static_cast<char>(i)), consider);
      }
  }
  if (!best) return best;
  const std::string_view other = held[best->column];
  const std::string both = printable(other) + " and " + printable(declaration);
  switch (best->closeness) {
    case Closeness::same_name:
      best->how = "both have an attribute " + printable(attribute_name(declaration)) + ": " + both +
                  " differ";
      break;
    case Closeness::one_way:
    case Closeness::several_ways:
      best->how = both + " " + squeezed_difference(other, declaration);
      break;
    case Closeness::one_apart:
      best->how = both + " have names one character apart";
      break;
  }
  return best;
}

}  // namespace natjoin
