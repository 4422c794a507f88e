#include "writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "reader.h"

namespace natjoin {

namespace {

constexpr std::size_t firstbuffer = 64 << 10;  // enough for a small output
constexpr std::size_t buffersize = 2 << 20;    // one huge page, once the output is larger

bool startswith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A column is written bare when its declaration ends in a lower-case 't'.
bool quoted(std::string_view decl) { return decl.empty() || decl.back() != 't'; }

// Echoes the lines from the third on: each line as it is, each line end a
// single LF. A CR right before an LF, or one that ends the text, is dropped.
void echorest(Output& out, std::string_view rest) {
  if (rest.empty()) return;
  const bool endslf = rest.back() == '\n';
  if (!endslf && rest.back() == '\r') rest.remove_suffix(1);
  while (!rest.empty()) {
    const void* cr = std::memchr(rest.data(), '\r', rest.size());
    if (!cr) {
      out.put(rest);
      break;
    }
    const std::size_t at = static_cast<const char*>(cr) - rest.data();
    const bool lineend = at + 1 < rest.size() && rest[at + 1] == '\n';
    out.put(rest.substr(0, lineend ? at : at + 1));
    rest.remove_prefix(at + 1);
  }
  if (!endslf) out.put('\n');
}

void echo(Output& out, std::string_view text) {
  Lines lines(text);
  out.put(lines.next());
  out.put("\n\n");
  if (lines.done()) return;
  // Line 2 is replaced by the empty line just written; the rest is copied.
  const void* lf = std::memchr(text.data(), '\n', text.size());
  std::string_view rest = text.substr(static_cast<const char*>(lf) - text.data() + 1);
  lf = std::memchr(rest.data(), '\n', rest.size());
  echorest(out,
           lf ? rest.substr(static_cast<const char*>(lf) - rest.data() + 1) : std::string_view());
}

void heading(Output& out, const std::vector<std::string_view>& attrs) {
  out.put("\nresult(");
  for (std::size_t c = 0; c < attrs.size(); ++c) {
    if (c) out.put(", ");
    out.put(attrs[c]);
  }
  out.put(")\n");
}

// Appends the cells of COLS in the cursor's row to TEXT, each behind a ','
// but the first when FIRST is set, in quotes where QUOTE says.
void formatcells(RowCursor& cursor, const std::vector<std::size_t>& cols,
                 const std::vector<char>& quote, bool first, BigVector<char>& text) {
  std::size_t need = 0;
  for (std::size_t col : cols) need += cursor.cell(col).size() + 3;
  char* p = text.room(need);
  for (std::size_t col : cols) {
    if (!first) *p++ = ',';
    first = false;
    const std::string_view value = cursor.cell(col);
    if (quote[col]) *p++ = '\'';
    copybytes(p, value.data(), value.size());
    p += value.size();
    if (quote[col]) *p++ = '\'';
  }
  text.settle(p);
}

std::string_view view(const BigVector<char>& text) { return {text.data(), text.size()}; }

// Whether each column of REL is written in quotes.
std::vector<char> quoting(const Relation& rel) {
  std::vector<char> quote;
  for (std::string_view decl : rel.attrs) quote.push_back(quoted(decl));
  return quote;
}

std::vector<std::size_t> allcolumns(const Relation& rel) {
  std::vector<std::size_t> cols(rel.cols.size());
  for (std::size_t c = 0; c < cols.size(); ++c) cols[c] = c;
  return cols;
}

void rowsofone(Output& out, const Relation& rel) {
  RowCursor cursor(rel);
  const std::vector<std::size_t> cols = allcolumns(rel);
  const std::vector<char> quote = quoting(rel);
  BigVector<char> line;
  for (std::size_t i = 0; i < rel.rows; ++i) {
    cursor.at(i);
    line.clear();
    formatcells(cursor, cols, quote, true, line);
    line.push_back('\n');
    out.put(view(line));
  }
}

// Some columns of rows of a relation, formatted once: piece k is the text of
// the k-th row formatted, each cell behind a ','.
class Pieces {
 public:
  // The columns COLS of the rows of REL; ORDER lists which row is the k-th
  // piece, or is null for every row in order.
  Pieces(const Relation& rel, const std::vector<std::size_t>& cols, const std::uint32_t* order,
         std::size_t count)
      : at_(count + 1) {
    RowCursor cursor(rel);
    const std::vector<char> quote = quoting(rel);
    for (std::size_t k = 0; k < count; ++k) {
      at_[k] = text_.size();
      cursor.at(order ? order[k] : k);
      formatcells(cursor, cols, quote, false, text_);
    }
    at_[count] = text_.size();
  }
  std::string_view operator[](std::size_t k) const {
    return std::string_view(text_.data() + at_[k], at_[k + 1] - at_[k]);
  }
  // Starts fetching where piece K is (HOP 0), then the piece itself (HOP 1).
  void prefetch(std::size_t k, int hop) const {
    if (hop == 0)
      __builtin_prefetch(&at_[k]);
    else
      __builtin_prefetch(text_.data() + at_[k]);
  }

 private:
  BigVector<char> text_;
  BigArray<std::size_t> at_;  // where each piece starts, and where the last ends
};

// Writes the left row of a match, then one right piece, for each right row.
void putmatch(Output& out, std::string_view left, const Pieces& right, KeyIndex::Match match) {
  for (std::size_t k = match.start; k < match.start + match.count; ++k) {
    out.put(left);
    out.put(right[k]);
    out.put('\n');
  }
}

// The rows of the last join step. The right rows' own columns are formatted
// once, key by key, so that the rows of one key are one run of text; each left
// row is formatted once and written before each of its right rows.
void rowsoflast(Output& out, const Step& step) {
  const Relation& left = *step.left;
  const KeyIndex& index = *step.index;
  if (left.rows == 0 || index.empty()) return;
  const Pieces right(*step.right, step.pairing.rightcols, index.order(), index.rows());
  const auto touch = [&](KeyIndex::Match match, int hop) { right.prefetch(match.start, hop); };
  BigVector<char> line;

  if (left.ids.empty()) {  // one table as read: its rows are cut as they come
    const std::vector<std::size_t> cols = allcolumns(left);
    const std::vector<char> quote = quoting(left);
    joinrows(
        step,
        [&](RowCursor& lc, std::size_t, KeyIndex::Match match) {
          line.clear();
          formatcells(lc, cols, quote, true, line);
          putmatch(out, view(line), right, match);
        },
        touch);
    return;
  }

  // A join so far: its columns are those of each of its sources in turn. Each
  // source's rows are formatted once, in their order, and a left row is put
  // together from its sources' pieces.
  std::vector<Pieces> sources;
  for (std::uint32_t s = 0; s < left.sources.size(); ++s) {
    const Relation table = astable(*left.sources[s]);
    std::vector<std::size_t> cols;
    for (const ColRef& ref : left.cols)
      if (ref.source == s) cols.push_back(ref.column);
    sources.emplace_back(table, cols, nullptr, table.rows);
  }
  joinrows(
      step,
      [&](RowCursor&, std::size_t i, KeyIndex::Match match) {
        line.clear();
        for (std::size_t s = 0; s < sources.size(); ++s) {
          const std::string_view piece = sources[s][left.rowid(i, s)];
          line.append(piece.data(), piece.size());
        }
        putmatch(out, view(line).substr(1), right, match);  // no ',' before the first cell
      },
      touch);
}

}  // namespace

Output::Output() : buf_(firstbuffer), cap_(firstbuffer) {}

void Output::flush() {
  if (len_ == 0) return;
  const std::size_t len = len_;
  len_ = 0;
  drain(std::string_view(buf_.data(), len));
}

void Output::spill() {
  flush();
  if (cap_ < buffersize) {
    buf_ = BigArray<char>(buffersize);
    cap_ = buffersize;
  }
}

void Output::putlarge(std::string_view s) {
  spill();
  if (s.size() >= cap_ / 2) {
    drain(s);
  } else {
    std::memcpy(buf_.data(), s.data(), s.size());
    len_ = s.size();
  }
}

void StringOutput::drain(std::string_view bytes) {
  if (limit_ != std::string::npos && bytes.size() > limit_ - text_.size()) throw TooLarge{};
  text_.append(bytes);
}

namespace {

// Where the link at PATH leads, as a path from here; nothing when PATH is no
// link.
std::optional<std::string> follow(const std::string& path) {
  char link[PATH_MAX];
  const ssize_t n = ::readlink(path.c_str(), link, sizeof link - 1);
  if (n <= 0) return std::nullopt;
  std::string next(link, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
  return next;
}

constexpr int maxlinks = 40;  // as many links as the system follows in a path

// Whether PATH is, or links into, the process's own descriptors (/dev/stdout,
// /proc/self/fd/1): a stream to write as it is, never to replace.
bool descriptorlink(std::string path) {
  for (int hop = 0; hop < maxlinks; ++hop) {
    if (startswith(path, "/proc/") || startswith(path, "/dev/fd/")) return true;
    std::optional<std::string> next = follow(path);
    if (!next) return false;
    path = std::move(*next);
  }
  return false;
}

// The file that a link at PATH leads to, however many links it takes, when the
// last one leads nowhere yet; PATH itself when it is no link.
std::string linktarget(std::string path) {
  for (int hop = 0; hop < maxlinks; ++hop) {
    std::optional<std::string> next = follow(path);
    if (!next) break;
    path = std::move(*next);
  }
  return path;
}

}  // namespace

FileOutput::FileOutput(const char* path) : path_(path) {
  struct stat st {};
  const bool exists = ::stat(path, &st) == 0;
  if (!exists && errno != ENOENT) fail(path_, std::strerror(errno));
  // Devices, pipes and the process's own streams are written as they are.
  if ((exists && !S_ISREG(st.st_mode)) || descriptorlink(path)) {
    fd_ = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC | (exists ? 0 : O_CREAT), 0666);
    if (fd_ < 0) fail(path_, std::strerror(errno));
    return;
  }
  // A regular file, or one still to be made: written beside its final place
  // (through any links) and renamed there by commit().
  std::string target = path;
  if (exists) {
    if (char* real = ::realpath(path, nullptr)) {
      target = real;
      std::free(real);
    }
  } else {
    target = linktarget(path);
  }
  const std::size_t slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                     ".natjoin-XXXXXX";
  fd_ = ::mkstemp(temp.data());
  if (fd_ < 0) fail(path_, std::strerror(errno));
  temp_ = temp;
  target_ = target;
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
      // Not ours to give away: the new file stays the caller's.
    }
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd_, mode) != 0) {
    const int err = errno;
    abandon();
    fail(path_, std::strerror(err));
  }
}

void FileOutput::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
}

FileOutput::~FileOutput() { abandon(); }

void FileOutput::drain(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(path_, std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FileOutput::commit() {
  flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(path_, std::strerror(errno));
  if (temp_.empty()) return;
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(path_, std::strerror(errno));
  temp_.clear();
}

void write(Output& out, std::string_view text, const Final& result) {
  echo(out, text);
  heading(out, result.attrs);
  if (result.last)
    rowsoflast(out, *result.last);
  else
    rowsofone(out, *result.result);
  out.flush();
}

}  // namespace natjoin
