#include "input.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "errors.h"
#include "interrupt.h"
#include "lines.h"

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
      start_(std::exchange(other.start_, 0)),
      mapped_before_(std::exchange(other.mapped_before_, 0)),
      read_(std::move(other.read_)),
      fd_(std::exchange(other.fd_, -1)),
      mapped_(std::exchange(other.mapped_, false)),
      watched_(std::exchange(other.watched_, false)),
      status_(other.status_) {}

InputFile::~InputFile() {
  if (mapped_) ::munmap(const_cast<char*>(data_ - mapped_before_), mapped_before_ + size_);
  if (fd_ >= 0) ::close(fd_);
}

void InputFile::check_unchanged(std::string_view name) const {
  if (!watched_) return;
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

namespace {

// A file smaller than this has its pages mapped all at once: its lines are
// found on one thread, which would fault them in a few at a time. Mapped,
// it takes no memory of the run's own: read into a fresh huge page instead,
// 10k took 1.07 times as long and chain10k 1.36 after the machine had been
// idle a second and a half (which hands free memory back to the host), and
// as long run after run.
constexpr std::size_t populate_below = std::size_t{2} << 20;

}  // namespace

void InputFile::map(std::size_t size) {
  // A mapping begins at a page boundary: the pages before the text's start
  // are mapped too, and left unread.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t before = static_cast<std::size_t>(start_) % page;
  // A small file's pages are all mapped at once: its lines are found on
  // one thread, which would fault them in one by one.
  const int populate = size < populate_below ? MAP_POPULATE : 0;
  void* p = ::mmap(nullptr, before + size, PROT_READ, MAP_PRIVATE | populate, fd_, start_ - before);
  if (p == MAP_FAILED) return;
  if (!populate) ::madvise(p, before + size, MADV_SEQUENTIAL);
  data_ = static_cast<const char*>(p) + before;
  size_ = size;
  mapped_before_ = before;
  mapped_ = true;
}

namespace {

// Finds the end of the first line in the bytes of TEXT from FROM on, and
// hands the line to CHECK; returns whether it has been checked.
bool check_first_line(std::string_view text, std::size_t from, FirstLineCheck check,
                      std::string_view name) {
  const std::size_t end = text.find('\n', from);
  if (end == std::string_view::npos) return false;
  check(without_cr(text.substr(0, end)), name);
  return true;
}

}  // namespace

InputFile load_input(const char* path, FirstLineCheck check) {
  const char* name = input_name(path);
  InputFile input;
  input.fd_ = is_standard_input(path) ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                                      : ::open(path, O_RDONLY | O_CLOEXEC);
  if (input.fd_ < 0) fail(name, std::strerror(errno));
  if (::fstat(input.fd_, &input.status_) != 0) fail(name, std::strerror(errno));
  if (S_ISDIR(input.status_.st_mode)) fail(name, std::strerror(EISDIR));

  // A regular file that has bytes past where its descriptor stands is
  // mapped from there, and the descriptor is left
  // at its end, as a read to the end would leave it. One whose size reads 0
  // may still have bytes to read, as the files of /proc do.
  if (S_ISREG(input.status_.st_mode) && input.status_.st_size > 0) {
    const off_t at = ::lseek(input.fd_, 0, SEEK_CUR);
    if (at >= 0 && at < input.status_.st_size) {
      const auto size = static_cast<std::size_t>(input.status_.st_size - at);
      input.watched_ = true;
      input.start_ = at;
      input.map(size);
      if (input.mapped_) {
        ::lseek(input.fd_, input.status_.st_size, SEEK_SET);
        watch_mapping(input.data_ - input.mapped_before_, input.mapped_before_ + input.size_,
                      changed_message(name));
        return input;
      }
      input.start_ = 0;
    }
  }
  // Anything else grows as it comes.
  input.read_rest(std::size_t{1} << 16, check, name);
  return input;
}

void InputFile::read_rest(std::size_t capacity, FirstLineCheck check, std::string_view name) {
  read_ = BigArray<char>(capacity);
  bool checked = check == nullptr;
  for (;;) {
    if (size_ == read_.size()) {
      read_.grow(read_.size() * 2);
      continue;
    }
    const ssize_t got = ::read(fd_, read_.data() + size_, read_.size() - size_);
    if (got < 0) {
      if (errno == EINTR) continue;
      fail(name, std::strerror(errno));
    }
    if (got == 0) break;
    const std::size_t before = size_;
    size_ += static_cast<std::size_t>(got);
    if (!checked) checked = check_first_line({read_.data(), size_}, before, check, name);
  }
  if (size_ == 0) fail(name, "the file is empty");
  data_ = read_.data();
}

}  // namespace natjoin
