// Errors: the one kind of failure the tool reports, and the one way to raise
// it. Every message is a single line that names the tool and the file.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace natjoin {

// A failure the user is told about: the whole "natjoin: ..." line, without
// its line end.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "natjoin: FILE" WHERE ": ", the start of every message; FILE shown as
// printable() shows text, but unquoted and whole.
std::string message_prefix(std::string_view file, std::string_view where);

// Throws an Error that names FILE and LINE: "natjoin: FILE:LINE: what".
[[noreturn]] void fail(std::string_view file, std::size_t line, std::string_view what);
// Throws an Error that names FILE only: "natjoin: FILE: what".
[[noreturn]] void fail(std::string_view file, std::string_view what);

// TEXT in single quotes for a message, cut after 60 bytes (before a character
// that would cross them), so that the message stays one line: printable ASCII
// and valid UTF-8 as they are, every control byte and every byte of an
// invalid sequence shown as \xNN.
std::string printable(std::string_view text);
// TEXT as printable() shows it, without the quotes around it: for text that
// carries quotes of its own, such as a field as it is written.
std::string unquoted(std::string_view text);

}  // namespace natjoin
