#include "input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "errors.h"

namespace natjoin {

namespace {

// A file descriptor closed when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

bool is_standard_input(const char* path) { return std::strcmp(path, "-") == 0; }

}  // namespace

const char* input_name(const char* path) {
  return is_standard_input(path) ? "standard input" : path;
}

InputFile load_input(const char* path) {
  const char* name = input_name(path);
  const Descriptor in{is_standard_input(path) ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                              : ::open(path, O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) fail(name, std::strerror(errno));
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) fail(name, std::strerror(errno));
  if (S_ISDIR(st.st_mode)) fail(name, std::strerror(EISDIR));

  InputFile input;
  input.device = st.st_dev;
  input.inode = st.st_ino;
  input.mode = st.st_mode;
  // A regular file is read in one piece; anything else grows as it comes.
  input.data = BigArray<char>(S_ISREG(st.st_mode) ? static_cast<std::size_t>(st.st_size) + 1
                                                  : std::size_t{1} << 16);
  for (;;) {
    const std::size_t capacity = input.data.size();
    if (input.size == capacity) {
      input.data.grow(capacity * 2);
      continue;
    }
    const ssize_t got = ::read(in.fd, input.data.data() + input.size, capacity - input.size);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(name, std::strerror(errno));
    }
    if (got == 0) break;
    input.size += static_cast<std::size_t>(got);
  }
  if (input.size == 0) fail(name, "the file is empty");
  return input;
}

}  // namespace natjoin
