#include "reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace natjoin {
namespace {

// A file descriptor closed when it goes out of scope.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string_view withoutlineend(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Row ids are 32 bits wide in the join engine's tuples and chains.
constexpr std::size_t maxrows = UINT32_MAX;

}  // namespace

Input readinput(const char* path) {
  Fd in{::open(path, O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fail(path, std::strerror(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail(path, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) fail(path, std::strerror(EISDIR));

  Input input;
  input.dev = st.st_dev;
  input.ino = st.st_ino;
  // A regular file is read in one piece; anything else grows as it comes.
  input.data = BigArray<char>(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1
                                                  : std::size_t{1} << 16);
  for (;;) {
    const std::size_t cap = input.data.size();
    if (input.size == cap) {
      input.data.grow(cap * 2);
      continue;
    }
    const ssize_t got = ::read(in.fd, input.data.data() + input.size, cap - input.size);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(path, std::strerror(errno));
    }
    if (got == 0) break;
    input.size += static_cast<std::size_t>(got);
  }
  if (input.size == 0) fail(path, "the file is empty");
  return input;
}

void Lines::advance() {
  pending_ = !rest_.empty();
  if (!pending_) return;
  const void* lf = std::memchr(rest_.data(), '\n', rest_.size());
  const std::size_t len = lf ? static_cast<const char*>(lf) - rest_.data() : rest_.size();
  line_ = withoutlineend(rest_.substr(0, len));
  rest_.remove_prefix(lf ? len + 1 : len);
}

std::vector<std::string_view> readjoin(std::string_view line, std::string_view file) {
  if (line.size() < 6) fail(file, 1, "the join line is shorter than 6 characters");
  if (line.back() != ')') fail(file, 1, "the join line does not end in ')'");
  std::vector<std::string_view> names;
  // The last character is ')', so every name ends within the line.
  for (std::size_t pos = 5; pos < line.size(); ++pos) {
    std::size_t end = line.find_first_of(",)", pos);
    names.push_back(line.substr(pos, end - pos));
    pos = end;
  }
  return names;
}

std::size_t keres(std::string_view line) {
  std::size_t count = 1;
  for (char c : line) count += c == ',';
  return count;
}

void readattrs(std::string_view line, Table& table, std::string_view file, std::size_t lineno) {
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) fail(file, lineno, "the schema line has no '('");
  table.name = line.substr(0, open);
  table.line = lineno;

  // A declaration ends at a ',' or at a ')' that follows 't' or ')'; that ')'
  // closes the list. The character after each comma is skipped unread.
  std::size_t pos = open + 1;
  bool closed = false;
  while (pos < line.size() && !closed) {
    const std::size_t start = pos;
    while (pos < line.size()) {
      const char c = line[pos];
      if (c == ',' || (c == ')' && (line[pos - 1] == 't' || line[pos - 1] == ')'))) break;
      ++pos;
    }
    if (pos == line.size()) break;
    if (pos == start)
      fail(file, lineno,
           "attribute declaration " + std::to_string(table.attributumok.size() + 1) + " is empty");
    table.attributumok.push_back(line.substr(start, pos - start));
    closed = line[pos] == ')';
    pos += closed ? 1 : 2;
  }
  if (!closed)
    fail(file, lineno, "the attribute list is not closed by a ')' right after 't' or ')'");
  if (pos != line.size())
    fail(file, lineno, "characters follow the ')' that closes the attribute list");
  const std::size_t count = keres(line);
  if (count != table.attributumok.size())
    fail(file, lineno,
         "the schema line has " + std::to_string(count) + " attributes by its commas but " +
             std::to_string(table.attributumok.size()) +
             " by its declarations (a comma in the table name, or two in a row?)");
}

namespace {

// The value of the field [B, E), which holds a quote: every quote dropped.
// Only a quote inside the value needs a copy into SCRATCH.
std::string_view unquoted(const char* b, const char* e, std::string_view line,
                          std::string& scratch) {
  while (b != e && *b == '\'') ++b;
  while (e != b && e[-1] == '\'') --e;
  if (!std::memchr(b, '\'', e - b)) return std::string_view(b, e - b);
  if (scratch.capacity() < line.size()) scratch.reserve(line.size());  // before any view into it
  const std::size_t at = scratch.size();
  for (const char* q = b; q != e; ++q)
    if (*q != '\'') scratch.push_back(*q);
  return std::string_view(scratch).substr(at);
}

inline std::string_view cellvalue(const char* b, const char* e, bool quote, std::string_view line,
                                  std::string& scratch) {
  return quote ? unquoted(b, e, line, scratch) : std::string_view(b, e - b);
}

}  // namespace

void darabol(std::string_view line, std::size_t n, std::string_view* out, std::string& scratch) {
  scratch.clear();
  const char* const base = line.data();
  const std::size_t len = line.size();
  std::size_t field = 0;  // where the current field starts
  bool quote = false;     // whether it holds a quote so far
  std::size_t k = 0;
  std::size_t i = 0;
#ifdef __SSE2__
  // Sixteen bytes at a time: a bit mask of the commas and one of the quotes.
  const __m128i comma = _mm_set1_epi8(',');
  const __m128i apostrophe = _mm_set1_epi8('\'');
  for (; i + 16 <= len; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
    unsigned commas = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, comma)));
    unsigned quotes = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, apostrophe)));
    while (commas) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(commas));
      quote |= (quotes & ((1u << bit) - 1)) != 0;
      out[k++] = cellvalue(base + field, base + i + bit, quote, line, scratch);
      if (k == n) return;
      field = i + bit + 1;
      quote = false;
      quotes &= ~((2u << bit) - 1);
      commas &= commas - 1;
    }
    quote |= quotes != 0;
  }
#endif
  for (; i < len; ++i) {
    const char c = base[i];
    if (c == ',') {
      out[k++] = cellvalue(base + field, base + i, quote, line, scratch);
      if (k == n) return;
      field = i + 1;
      quote = false;
    } else {
      quote |= c == '\'';
    }
  }
  if (k < n) out[k++] = cellvalue(base + field, base + len, quote, line, scratch);
  while (k < n) out[k++] = std::string_view();
}

Store readtables(std::string_view text, std::string_view file) {
  Store store;
  // Room for every line of the text: only what the rows use is touched.
  std::size_t lines = 1;
  for (const char* p = text.data();
       (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + text.size() - p))); ++p)
    ++lines;
  store.rowlines = BigArray<std::string_view>(lines);
  std::size_t used = 0;

  Lines in(text);
  store.join = readjoin(in.next(), file);
  for (;;) {
    while (!in.done() && in.peek().empty()) in.next();
    if (in.done()) break;
    Table table;
    const std::string_view schema = in.next();
    readattrs(schema, table, file, in.number());
    const std::size_t first = used;
    while (!in.done() && !in.peek().empty()) {
      if (used - first == maxrows)
        fail(file, table.line,
             "table " + shown(table.name) + " has more rows than this tool can count");
      store.rowlines[used++] = in.next();
    }
    table.rows = std::span<const std::string_view>(store.rowlines.data() + first, used - first);
    store.tables.push_back(std::move(table));
  }
  return store;
}

}  // namespace natjoin
