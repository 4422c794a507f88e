#include "errors.h"

namespace natjoin {

namespace {

// A file name as a message shows it: unquoted and whole, but with every byte
// that is not printable ASCII written as \xNN, so that the message stays one
// line and no byte of the name reaches the terminal as a control.
std::string escaped_file_name(std::string_view name) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

[[noreturn]] void raise(std::string_view file, std::string_view where, std::string_view what) {
  std::string message = "natjoin: ";
  message += escaped_file_name(file);
  message += where;
  message += ": ";
  message += what;
  throw Error(message);
}

}  // namespace

void fail(std::string_view file, std::size_t line, std::string_view what) {
  std::string where = ":";
  where += std::to_string(line);
  raise(file, where, what);
}

void fail(std::string_view file, std::string_view what) { raise(file, "", what); }

std::string printable(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  static constexpr std::size_t longest = 60;
  const bool cut = text.size() > longest;
  if (cut) text = text.substr(0, longest);
  std::string out = "'";
  for (const unsigned char c : text) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  out += cut ? "...'" : "'";
  return out;
}

}  // namespace natjoin
