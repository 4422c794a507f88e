#include "input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "errors.h"
#include "interrupt.h"

namespace natjoin {

namespace {

bool is_standard_input(const char* path) { return std::strcmp(path, "-") == 0; }

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

InputFile::InputFile(InputFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      read_(std::move(other.read_)),
      fd_(std::exchange(other.fd_, -1)),
      mapped_(std::exchange(other.mapped_, false)),
      status_(other.status_) {}

InputFile::~InputFile() {
  if (mapped_) ::munmap(const_cast<char*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
}

void InputFile::check_unchanged(std::string_view name) const {
  if (!mapped_) return;
  struct stat now {};
  if (::fstat(fd_, &now) != 0) fail(name, std::strerror(errno));
  if (now.st_size != status_.st_size || !same_time(now.st_mtim, status_.st_mtim) ||
      !same_time(now.st_ctim, status_.st_ctim))
    fail(name, "changed while it was being read");
}

const char* input_name(const char* path) {
  return is_standard_input(path) ? "standard input" : path;
}

std::string changed_message(std::string_view name) {
  return message_prefix(name, "") + "changed while it was being read";
}

InputFile load_input(const char* path) {
  const char* name = input_name(path);
  InputFile input;
  input.fd_ = is_standard_input(path) ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                      : ::open(path, O_RDONLY | O_CLOEXEC);
  if (input.fd_ < 0) fail(name, std::strerror(errno));
  if (::fstat(input.fd_, &input.status_) != 0) fail(name, std::strerror(errno));
  if (S_ISDIR(input.status_.st_mode)) fail(name, std::strerror(EISDIR));

  // A regular file that has a size is mapped. One whose size reads 0 may
  // still have bytes to read, as the files of /proc do.
  if (S_ISREG(input.status_.st_mode) && input.status_.st_size > 0) {
    const auto size = static_cast<std::size_t>(input.status_.st_size);
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, input.fd_, 0);
    if (p != MAP_FAILED) {
      ::madvise(p, size, MADV_SEQUENTIAL);
      input.data_ = static_cast<const char*>(p);
      input.size_ = size;
      input.mapped_ = true;
      watch_mapping(p, size, changed_message(name));
      return input;
    }
  }
  // Anything else grows as it comes.
  input.read_ = BigArray<char>(std::size_t{1} << 16);
  for (;;) {
    const std::size_t capacity = input.read_.size();
    if (input.size_ == capacity) {
      input.read_.grow(capacity * 2);
      continue;
    }
    const ssize_t got = ::read(input.fd_, input.read_.data() + input.size_, capacity - input.size_);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(name, std::strerror(errno));
    }
    if (got == 0) break;
    input.size_ += static_cast<std::size_t>(got);
  }
  if (input.size_ == 0) fail(name, "the file is empty");
  input.data_ = input.read_.data();
  return input;
}

}  // namespace natjoin
