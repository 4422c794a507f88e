#include "errors.h"

namespace natjoin {

namespace {

// The length of the UTF-8 sequence that TEXT starts with, when it encodes a
// character beyond ASCII that a terminal shows as it is; 0 for an invalid,
// overlong or cut sequence, a surrogate, and the controls U+0080 to U+009F.
std::size_t shown_sequence(std::string_view text) {
  const auto byte = [&](std::size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
  };
  const unsigned lead = byte(0);
  std::size_t length = 0;
  unsigned low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    if (lead == 0xc2) low = 0xa0;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    if (lead == 0xe0) low = 0xa0;
    if (lead == 0xed) high = 0x9f;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    if (lead == 0xf0) low = 0x90;
    if (lead == 0xf4) high = 0x8f;
  } else {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xbf) return 0;
  return length;
}

// TEXT as a message shows it, up to LONGEST bytes (never a character cut in
// two); sets CUT when some of it is left out.
std::string escaped(std::string_view text, std::size_t longest, bool& cut) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = text[i];
    const std::size_t sequence = c < 0x80 ? 0 : shown_sequence(text.substr(i));
    const std::size_t step = sequence ? sequence : 1;
    if (i + step > longest) break;
    if (sequence) {
      out += text.substr(i, sequence);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
    i += step;
  }
  cut = i < text.size();
  return out;
}

[[noreturn]] void raise(std::string_view file, std::string_view where, std::string_view what) {
  std::string message = message_prefix(file, where);
  message += what;
  throw Error(message);
}

}  // namespace

std::string message_prefix(std::string_view file, std::string_view where) {
  bool cut = false;
  std::string prefix = "natjoin: ";
  prefix += escaped(file, std::string_view::npos, cut);
  prefix += where;
  prefix += ": ";
  return prefix;
}

void fail(std::string_view file, std::size_t line, std::string_view what) {
  std::string where = ":";
  where += std::to_string(line);
  raise(file, where, what);
}

void fail(std::string_view file, std::string_view what) { raise(file, "", what); }

std::string printable(std::string_view text) {
  bool cut = false;
  std::string out = "'";
  out += escaped(text, 60, cut);
  out += cut ? "...'" : "'";
  return out;
}

std::string unquoted(std::string_view text) {
  bool cut = false;
  std::string out = escaped(text, 60, cut);
  if (cut) out += "...";
  return out;
}

}  // namespace natjoin
