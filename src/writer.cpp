#include "writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "reader.h"

namespace natjoin {

namespace {

constexpr std::size_t buffersize = 1 << 20;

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

// Appends the cells of COLS in the cursor's row to LINE, each behind a ','
// but the first when FIRST is set.
void formatcells(RowCursor& cursor, const std::vector<std::size_t>& cols,
                 const std::vector<std::string_view>& attrs, bool first, std::string& line) {
  for (std::size_t col : cols) {
    if (!first) line.push_back(',');
    first = false;
    const bool quote = quoted(attrs[col]);
    if (quote) line.push_back('\'');
    line.append(cursor.cell(col));
    if (quote) line.push_back('\'');
  }
}

std::vector<std::size_t> allcolumns(const Relation& rel) {
  std::vector<std::size_t> cols(rel.cols.size());
  for (std::size_t c = 0; c < cols.size(); ++c) cols[c] = c;
  return cols;
}

void rowsofone(Output& out, const Relation& rel) {
  RowCursor cursor(rel);
  const std::vector<std::size_t> cols = allcolumns(rel);
  std::string line;
  for (std::size_t i = 0; i < rel.rows; ++i) {
    cursor.at(i);
    line.clear();
    formatcells(cursor, cols, rel.attrs, true, line);
    line.push_back('\n');
    out.put(line);
  }
}

// The rows of the last join step: each left row formatted once, each right
// row's own columns formatted once up front, then one copy of each per row.
void rowsoflast(Output& out, const Step& step) {
  const Relation& left = *step.left;
  const Relation& right = *step.right;
  if (left.rows == 0 || step.index->empty()) return;

  std::string suffixes;  // the right rows' own columns, each behind a ','
  std::vector<std::size_t> at(right.rows + 1);
  RowCursor rc(right);
  for (std::size_t j = 0; j < right.rows; ++j) {
    at[j] = suffixes.size();
    rc.at(j);
    formatcells(rc, step.pairing.rightcols, right.attrs, false, suffixes);
  }
  at[right.rows] = suffixes.size();

  const std::vector<std::size_t> leftcols = allcolumns(left);
  std::string line;
  std::size_t current = SIZE_MAX;
  joinrows(step, [&](RowCursor& lc, std::size_t i, std::uint32_t j) {
    if (i != current) {
      line.clear();
      formatcells(lc, leftcols, left.attrs, true, line);
      current = i;
    }
    out.put(line);
    out.put(std::string_view(suffixes).substr(at[j], at[j + 1] - at[j]));
    out.put('\n');
  });
}

}  // namespace

Output::Output() : buf_(new char[buffersize]), cap_(buffersize) {}

void Output::flush() {
  if (len_ == 0) return;
  const std::size_t len = len_;
  len_ = 0;
  drain(std::string_view(buf_.get(), len));
}

void Output::spill() { flush(); }

void Output::putlarge(std::string_view s) {
  flush();
  if (s.size() >= cap_ / 2) {
    drain(s);
  } else {
    std::memcpy(buf_.get(), s.data(), s.size());
    len_ = s.size();
  }
}

void StringOutput::drain(std::string_view bytes) {
  if (limit_ != std::string::npos && bytes.size() > limit_ - text_.size()) throw TooLarge{};
  text_.append(bytes);
}

FileOutput::FileOutput(const char* path) : path_(path) {
  // Devices and the process's own links (/dev/stdout) are written as they are.
  std::string target = path;
  struct stat st {};
  bool exists = ::stat(path, &st) == 0;
  if (exists) {
    if (char* real = ::realpath(path, nullptr)) {
      target = real;
      std::free(real);
    }
  } else if (errno != ENOENT) {
    fail(path_, std::strerror(errno));
  }
  const bool special = startswith(path_, "/dev/") || startswith(path_, "/proc/") ||
                       startswith(target, "/dev/") || startswith(target, "/proc/");
  if (special || (exists && !S_ISREG(st.st_mode))) {
    fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) fail(path_, std::strerror(errno));
    return;
  }
  if (!exists) {
    // A dangling link names the file to create through it.
    char link[PATH_MAX];
    ssize_t n = ::readlink(path, link, sizeof link - 1);
    if (n > 0) {
      link[n] = '\0';
      std::string dest = link;
      if (dest[0] != '/') {
        const std::size_t slash = target.rfind('/');
        dest = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + dest;
      }
      target = dest;
    }
  }
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  std::string temp = dir + (slash == std::string::npos ? "/" : "") + ".natjoin-XXXXXX";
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
  if (::fchmod(fd_, mode) != 0) fail(path_, std::strerror(errno));
}

FileOutput::~FileOutput() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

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
