#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "errors.h"
#include "interrupt.h"

namespace natjoin {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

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

constexpr int most_links = 40;  // as many links as the system follows in a path

// Whether PATH is, or links into, the process's own descriptors (/dev/stdout,
// /proc/self/fd/1): a stream to write as it is, never to replace.
bool is_descriptor_link(std::string path) {
  for (int hop = 0; hop < most_links; ++hop) {
    if (starts_with(path, "/proc/") || starts_with(path, "/dev/fd/")) return true;
    std::optional<std::string> next = follow(path);
    if (!next) return false;
    path = std::move(*next);
  }
  return false;
}

// The file that a link at PATH leads to, however many links it takes, when the
// last one leads nowhere yet; PATH itself when it is no link.
std::string link_target(std::string path) {
  for (int hop = 0; hop < most_links; ++hop) {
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
  if ((exists && !S_ISREG(st.st_mode)) || is_descriptor_link(path)) {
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
    target = link_target(path);
  }
  const std::size_t slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                     ".natjoin-XXXXXX";
  fd_ = make_temporary(temp);
  if (fd_ < 0) fail(path_, std::strerror(errno));
  temporary_ = temp;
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
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    forget_temporary();
  }
  temporary_.clear();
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
  if (temporary_.empty()) return;
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) fail(path_, std::strerror(errno));
  forget_temporary();
  temporary_.clear();
}

}  // namespace natjoin
