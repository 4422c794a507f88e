#include "row_cut.h"

#include <algorithm>
#include <utility>

#include "bits.h"
#include "errors.h"
#include "lines.h"
#include "threads.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace natjoin {

namespace {

// Cuts LINE from AT on, where field K begins, into fields K to N - 1, the
// slow way, one field at a time.
void cut_from(std::string_view line, std::size_t n, Field* fields, std::size_t k, std::size_t at) {
  while (k < n) {
    fields[k++] = field_at(line, at);
    at = fields[k - 1].end + 1;
    if (at > line.size()) break;
  }
  while (k < n) fields[k++] = Field{};
}

// How reading the quoted field that opens at OPEN of LINE ends: at its
// closing apostrophe, or, when it does not close, at an apostrophe followed
// by a byte other than an apostrophe or a comma, or at the line's end.
struct QuotedEnd {
  std::size_t at = 0;       // the apostrophe where reading ended, or the line's end
  bool closes = false;      // at its closing apostrophe
  std::size_t doubled = 0;  // pairs of apostrophes on the way
};
QuotedEnd read_quoted(std::string_view line, std::size_t open) {
  QuotedEnd end;
  for (std::size_t at = open + 1;;) {
    const std::size_t next = std::min(line.find('\'', at), line.size());
    end.at = next;
    if (next == line.size()) return end;
    if (next + 1 == line.size() || line[next + 1] == ',') {
      end.closes = true;
      return end;
    }
    if (line[next + 1] != '\'') return end;
    ++end.doubled;
    at = next + 2;
  }
}

}  // namespace

bool cut_fields(std::string_view line, std::size_t n, Field* fields) {
  if (n == 0) return false;
  const char* const base = line.data();
  const std::size_t length = line.size();
  std::size_t start = 0;        // of the current field
  std::size_t apostrophes = 0;  // in it so far
  std::size_t k = 0;
  bool slow = false;  // a field that is neither bare nor plainly quoted: the rest is cut slowly
  // A bare field whose first or last byte is a blank, a control byte or a
  // '"', or a quoted value that holds a comma: the row is worth a look.
  bool look = false;
  // Ends the current field at END, a comma or the line's end: true when it is
  // the last asked for, or when it is to be cut slowly. A field is plain when
  // it holds no apostrophe, or two that are its first and last bytes; a
  // field whose one apostrophe so far opens it goes on past a comma.
  const auto end_field = [&](std::size_t end) {
    if (apostrophes != 0) {
      if (apostrophes == 1 && base[start] == '\'' && end < length) {
        look = true;
        return false;
      }
      // (Two apostrophes cannot both be the one byte of a field.)
      if (apostrophes != 2 || base[start] != '\'' || base[end - 1] != '\'') [[unlikely]] {
        slow = true;
        return true;
      }
    } else if (end != start) {
      // '"' is the largest byte looked for: one comparison an end.
      const auto first = static_cast<unsigned char>(base[start]);
      const auto last = static_cast<unsigned char>(base[end - 1]);
      look |= std::min(first, last) <= '"';
    }
    fields[k++] = {start, end, apostrophes, true, false};
    start = end + 1;
    apostrophes = 0;
    return k == n;
  };
  // Once the fields asked for are cut, or one is to be cut slowly.
  const auto done = [&] {
    if (!slow) return look;
    cut_from(line, n, fields, k, start);
    return true;
  };
  std::size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: a bit mask of the commas and one of the
  // apostrophes of the bytes from AT on. Returns true when the last field
  // asked for has ended.
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i apostrophe = _mm_set1_epi8('\'');
  const auto walk = [&](std::size_t at, unsigned commas, unsigned quotes) {
    while (commas) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(commas));
      apostrophes += bits_in(quotes & ((1u << bit) - 1));
      if (end_field(at + bit)) return true;
      quotes &= ~((2u << bit) - 1);
      commas &= commas - 1;
    }
    apostrophes += bits_in(quotes);
    return false;
  };
  const auto masks = [&](std::size_t at, unsigned& commas, unsigned& quotes) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + at));
    commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, apostrophe)));
  };
  unsigned commas = 0, quotes = 0;
  for (; i + 16 <= length; i += 16) {
    masks(i, commas, quotes);
    if (walk(i, commas, quotes)) return done();
  }
  // The last bytes of a line of 16 or more: the sixteen that end it, less
  // those already looked at.
  if (i < length && length >= 16) {
    const std::size_t at = length - 16;
    masks(at, commas, quotes);
    const unsigned seen = (1u << (i - at)) - 1;
    if (walk(at, commas & ~seen, quotes & ~seen)) return done();
    i = length;
  }
#endif
  for (; i < length; ++i) {
    const char c = base[i];
    if (c == ',') {
      if (end_field(i)) return done();
    } else {
      apostrophes += c == '\'';
    }
  }
  if (end_field(length)) return done();
  while (k < n) fields[k++] = Field{};
  return look;
}

std::string why_not_quoted(std::string_view line, std::size_t open) {
  if (open > 0 && line[open - 1] != ',')
    return "a blank stands before the apostrophe that opens the value";
  const QuotedEnd end = read_quoted(line, open);
  if (end.at == line.size()) return "no apostrophe closes the value";
  return "the apostrophe after " + printable(line.substr(end.at - 1, 1)) + " is followed by " +
         printable(line.substr(end.at + 1, 1)) +
         ", not by a comma or the line's end, so it does not close the value";
}

Field field_at(std::string_view line, std::size_t at) {
  Field field{at, at, 0, true, false};
  if (at < line.size() && line[at] == '\'') {
    const QuotedEnd quoted = read_quoted(line, at);
    if (quoted.closes) {
      field.end = quoted.at + 1;
      field.apostrophes = 2 + 2 * quoted.doubled;
      return field;
    }
  }
  field.end = std::min(line.find(',', at), line.size());
  field.apostrophes = static_cast<std::size_t>(
      std::count(line.begin() + static_cast<std::ptrdiff_t>(at),
                 line.begin() + static_cast<std::ptrdiff_t>(field.end), '\''));
  field.dropped = field.apostrophes != 0;
  return field;
}

std::size_t count_fields(std::string_view line) {
  std::size_t count = 0;
  for (std::size_t at = 0; at <= line.size(); at = field_at(line, at).end + 1) ++count;
  return count;
}

std::string_view cell_value(std::string_view line, const Field& field, std::string& scratch) {
  const char* begin = line.data() + field.begin;
  const char* end = line.data() + field.end;
  if (field.apostrophes == 0) return {begin, field.end - field.begin};
  if (field.quoted()) {
    const std::string_view inside(begin + 1, field.end - field.begin - 2);
    if (field.apostrophes == 2) return inside;
    scratch.clear();
    for (std::size_t at = 0; at < inside.size(); ++at) {
      scratch.push_back(inside[at]);
      at += inside[at] == '\'';  // the second of a pair
    }
    return scratch;
  }
  std::size_t left = field.apostrophes;
  while (begin != end && *begin == '\'') ++begin, --left;
  while (end != begin && end[-1] == '\'') --end, --left;
  if (left == 0) return {begin, static_cast<std::size_t>(end - begin)};
  scratch.clear();
  for (const char* p = begin; p != end; ++p)
    if (*p != '\'') scratch.push_back(*p);
  return scratch;
}

bool loses_apostrophe(std::string_view line, const Field& field) {
  if (!field.present || !field.dropped) return false;
  return field.apostrophes != 2 || !between(without_blanks(field.text(line)), '\'');
}

Texts::Texts(std::string_view input, std::size_t count)
    : input_(input.data()), input_size_(input.size()), words_(count) {}

Texts::Texts(std::string_view input, std::size_t count, std::uint64_t* room)
    : input_(input.data()),
      input_size_(input.size()),
      words_(BigArray<std::uint64_t>::within(room, count)) {}

template <class Store>
bool Texts::set_in(std::size_t k, std::string_view text, Store&& store) {
  const auto offset = static_cast<std::uint64_t>(text.data() - input_);
  const bool in_input = !text.empty() && text.data() >= input_ && offset < input_size_;
  if (text.empty()) {
    words_[k] = 0;
  } else if (in_input && offset <= offset_mask && text.size() <= longest_range) {
    words_[k] = offset | static_cast<std::uint64_t>(text.size()) << offset_bits;
  } else {
    Owned& owned = store();
    words_[k] = own_bit | owned.own.size();
    if (in_input) {
      owned.own.push_back({offset, text.size(), true});
    } else {
      owned.own.push_back({owned.text.size(), text.size(), false});
      owned.text.append(text);
    }
    return true;
  }
  return false;
}

void Texts::set(std::size_t k, std::string_view text) {
  set_in(k, text, [this]() -> Owned& {
    if (!owned_) owned_ = std::make_unique<Owned>();
    return *owned_;
  });
}

void Texts::set(std::size_t k, std::string_view text, Apart& apart) {
  if (set_in(k, text, [&]() -> Owned& { return apart.owned_; })) apart.rows_.push_back(k);
}

void Texts::adopt(Apart& apart) {
  if (apart.rows_.empty()) return;
  if (!owned_) owned_ = std::make_unique<Owned>();
  const std::uint64_t first = owned_->own.size(), text_start = owned_->text.size();
  for (const std::size_t k : apart.rows_) words_[k] += first;
  for (Own own : apart.owned_.own) {
    if (!own.in_input) own.offset += text_start;
    owned_->own.push_back(own);
  }
  owned_->text.append(apart.owned_.text);
  apart = Apart();
}

void Texts::permute(const std::uint32_t* order, std::size_t threads, std::size_t pieces) {
  // Read where ORDER points, fetched a little ahead; written in order.
  constexpr std::size_t ahead = 16;
  const std::size_t n = words_.size();
  BigArray<std::uint64_t> words(n);
  for_each_piece(threads, pieces, [&](std::size_t piece) {
    const std::size_t end = piece_start(piece + 1, pieces, n);
    for (std::size_t k = piece_start(piece, pieces, n); k < end; ++k) {
      if (k + ahead < end) __builtin_prefetch(&words_[order[k + ahead]]);
      words[k] = words_[order[k]];
    }
  });
  words_ = std::move(words);
}

}  // namespace natjoin
