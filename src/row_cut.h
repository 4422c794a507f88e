// Cutting row lines: where each field of a row begins and ends and how many
// apostrophes it holds, found in one pass over the line. Cell values and the
// output's text of a row are read off its fields, never off the line again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "big_array.h"

namespace natjoin {

// One field of a row line: [begin, end) of the line. A field that begins
// with an apostrophe is *quoted* when it closes: read on from the byte after
// that apostrophe, two apostrophes in a row stand for one of the value, and
// an apostrophe followed by a comma or by the line's end closes it; every
// other byte, a comma too, belongs to the value. Any other field reaches
// up to the next comma and loses every apostrophe it holds.
struct Field {
  std::size_t begin = 0, end = 0;
  std::size_t apostrophes = 0;  // how many it holds, a quoted field's two ends too
  bool present = false;         // false past the line's last field: the value is empty
  bool dropped = false;         // not quoted, though it holds apostrophes: all are dropped
  // Whether it is a quoted field: its value is between its two ends.
  bool quoted() const { return apostrophes != 0 && !dropped; }
  // The field as LINE writes it, apostrophes and blanks included.
  std::string_view text(std::string_view line) const { return line.substr(begin, end - begin); }
};

// Cuts LINE into fields FIELDS[0] to FIELDS[N - 1]; the fields past the
// line's last are not present. Returns whether the row is worth a look for
// a warning: when some field holds an apostrophe other than the two ends of
// a quoted field (then it was cut the slow way), when a quoted value holds a
// comma, or when a field that is not quoted begins or ends with a byte no
// greater than '"' (a blank, a control byte, '!' or '"').
bool cut_fields(std::string_view line, std::size_t n, Field* fields);

// The field of LINE that begins at AT, at most the line's end.
Field field_at(std::string_view line, std::size_t at);

// How many fields LINE holds in all.
std::size_t count_fields(std::string_view line);

// Why the apostrophe at OPEN of LINE, the first byte of a field but for
// blanks, opens no quoted value: for a warning.
std::string why_not_quoted(std::string_view line, std::size_t open);

// The cell value of FIELD of LINE. A value that is not a range of the line
// (a quoted value with a doubled apostrophe, any other with an apostrophe
// inside) is built in SCRATCH, replacing what it held.
std::string_view cell_value(std::string_view line, const Field& field, std::string& scratch);

// Whether reading FIELD of LINE drops an apostrophe that may belong to its
// value: one of a field that is not quoted, unless the field is a value
// between two apostrophes with blanks around them (` 'bolt'`).
bool loses_apostrophe(std::string_view line, const Field& field);

// Texts kept for many rows, 8 bytes each: most are a range of the input,
// the rest text of their own.
class Texts {
 public:
  Texts() = default;
  // COUNT texts, all empty, that may refer to INPUT.
  Texts(std::string_view input, std::size_t count);
  // The same, their words the COUNT zero words at ROOM, which outlive them
  // unless permute() gives them words of their own.
  Texts(std::string_view input, std::size_t count, std::uint64_t* room);
  // Text K is TEXT: a range of the input is kept as one, anything else is
  // copied.
  void set(std::size_t k, std::string_view text);

 private:
  struct Own {
    std::uint64_t offset, length;
    bool in_input;  // a range too far or too long for a word
  };
  // The texts of their own: where each lies, and the bytes of those that
  // are not in the input.
  struct Owned {
    std::vector<Own> own;
    std::string text;
  };

 public:
  // The texts of their own of some rows, set on one of several threads that
  // set the texts of different rows at once: kept apart until adopt().
  class Apart {
    friend class Texts;
    std::vector<std::size_t> rows_;
    Owned owned_;
  };
  // Text K is TEXT, as set() has it; one of its own waits in APART.
  void set(std::size_t k, std::string_view text, Apart& apart);
  // Takes in the texts that APART holds, which it then no longer does.
  void adopt(Apart& apart);
  std::size_t size() const { return words_.size(); }
  std::string_view operator[](std::size_t k) const {
    const std::uint64_t word = words_[k];
    if (!(word & own_bit)) [[likely]]
      return {input_ + (word & offset_mask), static_cast<std::size_t>(word >> offset_bits)};
    const Own& own = owned_->own[word & ~own_bit];
    return {own.in_input ? input_ + own.offset : owned_->text.data() + own.offset, own.length};
  }
  // Puts the texts in the order ORDER gives: text k becomes the text that
  // was ORDER[k]; ORDER is a permutation of the positions. In PIECES
  // stretches of positions, on THREADS threads.
  void permute(const std::uint32_t* order, std::size_t threads = 1, std::size_t pieces = 1);
  // Starts fetching where text K's bytes lie.
  void prefetch(std::size_t k) const { __builtin_prefetch(&words_[k]); }
  // Starts fetching text K's bytes, its first and last cache lines; best
  // once prefetch(K) has come.
  void prefetch_text(std::size_t k) const {
    const std::string_view text = (*this)[k];
    __builtin_prefetch(text.data());
    if (text.size() > 1) __builtin_prefetch(text.data() + text.size() - 1);
  }

 private:
  // A range of the input: its offset in the low bits, its length above;
  // with own_bit set, an index into the texts of their own.
  static constexpr unsigned offset_bits = 40;
  static constexpr std::uint64_t offset_mask = (std::uint64_t{1} << offset_bits) - 1;
  static constexpr std::uint64_t own_bit = std::uint64_t{1} << 63;
  static constexpr std::uint64_t longest_range = (own_bit >> offset_bits) - 1;
  // Sets text K to TEXT, one of its own kept in STORE(), an Owned; returns
  // whether it is one.
  template <class Store>
  bool set_in(std::size_t k, std::string_view text, Store&& store);

  const char* input_ = nullptr;
  std::uint64_t input_size_ = 0;
  BigArray<std::uint64_t> words_;
  // Made for the first text of its own: most texts of most tables are
  // ranges of the input.
  std::unique_ptr<Owned> owned_;
};

}  // namespace natjoin
