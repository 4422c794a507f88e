// The line splitter, used wherever the input is read line by line, and what
// the readers of lines ask of one: blanks, its line end, whether a row reads
// like a schema line.
#pragma once

#include <cassert>
#include <cstddef>
#include <optional>
#include <string_view>

namespace natjoin {

// Splits text into lines, ending each as without_cr() says.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) { advance(); }
  bool done() const { return !pending_; }
  // The next line, without taking it; only when !done().
  std::string_view peek() const {
    assert(!done());
    return line_;
  }
  // Takes the next line; only when !done().
  std::string_view next() {
    assert(!done());
    const std::string_view line = line_;
    ++number_;
    advance();
    return line;
  }
  // The number of the line that next() returned last, from 1.
  std::size_t number() const { return number_; }
  // The text from the next line on, line ends as they stand.
  std::string_view remaining() const { return pending_text_; }
  // Takes the COUNT lines that the first BYTES of remaining() hold, line ends
  // included, as one step: for a caller that finds them on its own.
  void skip(std::size_t bytes, std::size_t count) {
    assert(bytes <= pending_text_.size());
    rest_ = pending_text_.substr(bytes);
    number_ += count;
    advance();
  }

 private:
  void advance();

  std::string_view rest_;          // the text after line_
  std::string_view pending_text_;  // line_ and everything after it
  std::string_view line_;          // the next line, its line end removed
  bool pending_ = false;           // whether line_ holds a line
  std::size_t number_ = 0;
};

// Whether C is a blank: a space or a tab.
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether TEXT stands between two QUOTE characters.
inline bool between(std::string_view text, char quote) {
  return text.size() >= 2 && text.front() == quote && text.back() == quote;
}

// TEXT without the blanks at either end.
inline std::string_view without_blanks(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The line-end rule, which every reader of lines follows: a line ends at an
// LF or at the end of the text, and one CR right before that end belongs to
// the line end. LINE is the bytes up to an LF or the end of the text; the
// line itself is LINE without one CR at its end.
inline std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The name a row line would give a table as a schema line: the text before
// its first '(', when it has one and ends in ')'.
std::optional<std::string_view> name_as_schema_line(std::string_view row);

}  // namespace natjoin
