/*
 * Builds the text of the errors thrown to the user and looks up a table by a linear scan of the
 * store.
 */
#include "store.h"

namespace natjoin {

void fail(std::string_view file, std::size_t line, std::string_view what) {
  std::string msg = "natjoin: ";
  msg += file;
  msg += ':';
  msg += std::to_string(line);
  msg += ": ";
  msg += what;
  throw Error(msg);
}

void fail(std::string_view file, std::string_view what) {
  std::string msg = "natjoin: ";
  msg += file;
  msg += ": ";
  msg += what;
  throw Error(msg);
}

std::string shown(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  static constexpr std::size_t longest = 60;  // a name longer than this is cut
  // Taken before the text is shortened, since the closing quote depends on it.
  const bool cut = text.size() > longest;
  if (cut) text = text.substr(0, longest);
  std::string out = "'";
  // Unsigned, so a byte from 0x80 up cannot become a negative index into hex; a tab, 0x09, gives
  // \x09.
  for (unsigned char c : text) {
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

std::optional<std::size_t> getindex(const Store& store, std::string_view name) {
  // Scanning upward makes the first of several equal names win.
  for (std::size_t slot = 0; slot < store.tables.size(); ++slot)
    if (store.tables[slot].name == name) return slot;
  return std::nullopt;
}

}  // namespace natjoin
