#include "output_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "errors.h"
#include "interrupt.h"

namespace natjoin {

namespace {

bool is_standard_output(const char* path) { return std::strcmp(path, "-") == 0; }

// Why the bytes of an output could not be held back for --strict.
std::string held_back_reason(int error) {
  return std::string("cannot hold the output back for --strict: ") + std::strerror(error);
}

// How messages name the output PATH.
const char* output_name(const char* path) {
  return is_standard_output(path) ? "standard output" : path;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether FOLDER is the one that lists the process's own descriptors
// (/proc/self/fd, or its thread's).
bool is_descriptor_folder(const std::string& folder) {
  struct stat here {};
  if (::stat(folder.c_str(), &here) != 0) return false;
  for (const char* own : {"/proc/self/fd", "/proc/thread-self/fd"}) {
    struct stat st {};
    if (::stat(own, &st) == 0 && same_file(st, here)) return true;
  }
  return false;
}

// Where an output path leads once every link on the way is followed: one of
// the process's own descriptors, or a name in a real folder.
struct Place {
  int error = 0;        // errno when the path leads nowhere
  int descriptor = -1;  // the descriptor the path names, if it names one
  std::string folder;   // otherwise the file's folder, as a path without links,
  std::string name;     // and its name there, which is no link
};

constexpr int most_links = 40;  // as many links as the system follows in a path

// Follows PATH as the system would, but by hand: each folder through
// realpath (so that "..", links and /proc/self/cwd lead where they really
// do), and the last name, while it is a link, to where the link points. A
// name in the folder of the process's own descriptors is not followed: it is
// that descriptor, whatever the file behind it.
Place locate(std::string path) {
  Place place;
  for (int hop = 0; hop < most_links; ++hop) {
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    place.name = slash == std::string::npos ? path : path.substr(slash + 1);
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr) {
      place.error = errno;
      return place;
    }
    place.folder = real;
    std::free(real);
    if (place.name.empty()) {
      place.error = ENOENT;
      return place;
    }
    if (is_descriptor_folder(place.folder)) {
      if (place.name.size() > 9 || place.name.find_first_not_of("0123456789") != std::string::npos)
        place.error = ENOENT;
      else
        place.descriptor = std::stoi(place.name);
      return place;
    }
    const std::string full = (place.folder == "/" ? "" : place.folder) + "/" + place.name;
    char link[PATH_MAX];
    const ssize_t n = ::readlink(full.c_str(), link, sizeof link);
    if (n < 0) {
      if (errno != EINVAL && errno != ENOENT) place.error = errno;
      return place;  // the file itself, or nothing yet
    }
    if (static_cast<std::size_t>(n) == sizeof link) {
      place.error = ENAMETOOLONG;
      return place;
    }
    path.assign(link, static_cast<std::size_t>(n));
    if (path[0] != '/') path.insert(0, full, 0, full.rfind('/') + 1);
  }
  place.error = ELOOP;
  return place;
}

}  // namespace

FileOutput::FileOutput(const char* path) : name_(output_name(path)) {
  int descriptor = STDOUT_FILENO;
  if (!is_standard_output(path)) {
    struct stat st {};
    const bool exists = ::stat(path, &st) == 0;
    if (!exists && errno != ENOENT) fail(name_, std::strerror(errno));
    const Place place = locate(path);
    if (place.descriptor < 0) {
      if (exists && !S_ISREG(st.st_mode)) {
        // A device, pipe or socket is written as it is.
        fd_ = ::open(path, O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) fail(name_, std::strerror(errno));
        return;
      }
      if (place.error != 0) fail(name_, std::strerror(place.error));
      replace(place.folder, place.name);
      return;
    }
    descriptor = place.descriptor;
  }
  // One of the process's own descriptors, written where it stands.
  fd_ = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd_ < 0) fail(name_, std::strerror(errno));
}

bool opens_without_effect(const char* path) {
  if (is_standard_output(path)) return true;
  struct stat st {};
  if (::stat(path, &st) != 0) return errno == ENOENT;
  // A descriptor of the process's own is duplicated, whatever it stands for.
  return S_ISREG(st.st_mode) || locate(path).descriptor >= 0;
}

void FileOutput::replace(const std::string& folder, const std::string& name) {
  // The folder is held open: wherever it is moved meanwhile, the temporary
  // file is made, renamed and removed in it.
  folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) fail(name_, std::strerror(errno));
  target_ = name;
  struct stat old {};
  const bool existing = ::fstatat(folder_, name.c_str(), &old, 0) == 0;
  if (!existing && errno != ENOENT) fail(name_, std::strerror(errno));
  // Only a file that the caller could have overwritten is replaced.
  if (existing && ::faccessat(folder_, name.c_str(), W_OK, AT_EACCESS) != 0)
    fail(name_, std::strerror(errno));
  std::string temporary = ".natjoin-XXXXXX";
  fd_ = make_temporary(folder_, temporary);
  if (fd_ < 0) fail(name_, std::strerror(errno));
  temporary_ = std::move(temporary);
  mode_t mode;
  if (existing) {
    // The new file takes the old one's owner, group and mode, or is not made.
    struct stat made {};
    if (::fstat(fd_, &made) != 0 || ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
                                     ::fchown(fd_, old.st_uid, old.st_gid) != 0)) {
      const int error = errno;
      abandon();
      fail(name_, std::string("cannot keep the file's owner and group: ") + std::strerror(error));
    }
    mode = old.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd_, mode) != 0) {
    const int error = errno;
    abandon();
    fail(name_, std::strerror(error));
  }
  mode_ = mode;
}

void FileOutput::hold_back() {
  if (!temporary_.empty() || fd_ < 0 || held_ >= 0) return;
  const char* folder = std::getenv("TMPDIR");
  if (folder == nullptr || *folder == '\0') folder = "/tmp";
  int held = ::open(folder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (held < 0) held = ::memfd_create("natjoin-held-output", MFD_CLOEXEC);
  if (held < 0) fail(name_, held_back_reason(errno));
  held_ = fd_;
  fd_ = held;
}

bool FileOutput::holds_rest_in_memory(int error) {
  if (held_ < 0 || (error != ENOSPC && error != EFBIG && error != EDQUOT)) return false;
  in_memory_ = true;
  return true;
}

void FileOutput::hold_in_memory(std::string_view bytes) {
  // Pieces of 1 MiB or more, each filled before the next is made: no byte
  // is copied again as the output grows.
  constexpr std::size_t piece = std::size_t{1} << 20;
  while (!bytes.empty()) {
    if (memory_.empty() || memory_.back().size() == memory_.back().capacity()) {
      memory_.emplace_back();
      memory_.back().reserve(std::max(piece, bytes.size()));
    }
    std::string& last = memory_.back();
    const std::size_t n = std::min(bytes.size(), last.capacity() - last.size());
    last.append(bytes.substr(0, n));
    bytes.remove_prefix(n);
  }
}

std::string FileOutput::reason(int error) const {
  return held_ >= 0 ? held_back_reason(error) : std::string(std::strerror(error));
}

void FileOutput::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (held_ >= 0) ::close(held_);
  held_ = -1;
  if (!temporary_.empty()) {
    ::unlinkat(folder_, temporary_.c_str(), 0);
    forget_temporary();
  }
  temporary_.clear();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

FileOutput::~FileOutput() { abandon(); }

void FileOutput::drain(std::string_view bytes) {
  if (in_memory_) {
    hold_in_memory(bytes);
    return;
  }
  while (!bytes.empty() && write_error_.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Only the input's mapping can hold bytes the kernel cannot read: the
      // file was cut short under the run.
      if (errno == EFAULT && input_) throw Error(changed_message(input_name_));
      if (holds_rest_in_memory(errno)) {
        hold_in_memory(bytes);
        return;
      }
      write_error_ = reason(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

namespace {

// Below this many bytes a copy in the kernel saves less than its calls cost.
constexpr std::size_t least_kernel_copy = std::size_t{1} << 18;

// Whether ERROR says only that the kernel cannot copy between these files.
bool copy_unsupported(int error) {
  return error == EINVAL || error == EXDEV || error == ENOSYS || error == EOPNOTSUPP ||
         error == EBADF || error == EPERM || error == ETXTBSY;
}

// Whether the file system of FD can give a copy in the kernel the blocks of
// the file copied, or copies on a server, rather than copy the bytes here.
bool shares_copied_blocks(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  // btrfs, XFS, bcachefs, ZFS and OCFS2 can give the copy the input's own
  // blocks; NFS and SMB copy on the server.
  constexpr unsigned long sharing[] = {0x9123683e, 0x58465342, 0xca451a4e, 0x2fc12fc1,
                                       0x7461636f, 0x6969,     0xfe534d42, 0xff534d42};
  const auto type = static_cast<unsigned long>(fs.f_type);
  return std::find(std::begin(sharing), std::end(sharing), type) != std::end(sharing);
}

}  // namespace

void FileOutput::copy_from(const InputFile& input, std::string_view name) {
  input_ = &input;
  input_name_ = name;
  kernel_copy_ = shares_copied_blocks(fd_);
}

void FileOutput::put_input(std::string_view bytes) {
  const int from = input_ ? input_->descriptor() : -1;
  if (from < 0 || !kernel_copy_ || in_memory_ || bytes.size() < least_kernel_copy ||
      !write_error_.empty()) {
    put(bytes);
    return;
  }
  flush();
  off_t offset = input_->start() + (bytes.data() - input_->text().data());
  while (!bytes.empty()) {
    ssize_t n = ::copy_file_range(from, &offset, fd_, nullptr, bytes.size(), 0);
    if (n < 0 && copy_unsupported(errno)) n = ::sendfile(fd_, from, &offset, bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (copy_unsupported(errno)) {
        kernel_copy_ = false;
        drain(bytes);  // from the mapping, as any other bytes
        return;
      }
      if (holds_rest_in_memory(errno)) {
        hold_in_memory(bytes);
        return;
      }
      write_error_ = reason(errno);
      return;
    }
    // The input ends before the bytes it had when it was mapped.
    if (n == 0) throw Error(changed_message(input_name_));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void FileOutput::release() {
  const int held = fd_;
  fd_ = held_;
  held_ = -1;
  in_memory_ = false;
  off_t offset = 0;
  const off_t size = ::lseek(held, 0, SEEK_END);
  bool kernel_copy = size >= 0;
  std::string buffer;
  while (offset < size && write_error_.empty()) {
    if (kernel_copy) {
      const ssize_t n = ::sendfile(fd_, held, &offset, static_cast<std::size_t>(size - offset));
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && !copy_unsupported(errno)) {
        const int error = errno;
        ::close(held);
        fail(name_, std::strerror(error));
      }
      kernel_copy = false;  // an output in append mode, say: read and written
    }
    buffer.resize(std::size_t{1} << 20);
    const ssize_t n = ::pread(held, buffer.data(), buffer.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      ::close(held);
      fail(name_, held_back_reason(error));
    }
    try {
      drain(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    } catch (...) {
      ::close(held);
      throw;
    }
    offset += n;
  }
  ::close(held);
  // Then those held in memory once the file had no room for more.
  for (const std::string& piece : memory_) drain(piece);
  memory_.clear();
}

void FileOutput::commit() {
  flush();
  if (!write_error_.empty()) fail(name_, write_error_);
  if (held_ >= 0) {
    release();
    if (!write_error_.empty()) fail(name_, write_error_);
  }
  // A write by a process without privilege clears the set-user-ID and
  // set-group-ID bits: they are set again once the last byte is written.
  if (!temporary_.empty() && (mode_ & (S_ISUID | S_ISGID)) && ::fchmod(fd_, mode_) != 0)
    fail(name_, std::strerror(errno));
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) fail(name_, std::strerror(errno));
  if (temporary_.empty()) return;
  if (::renameat(folder_, temporary_.c_str(), folder_, target_.c_str()) != 0)
    fail(name_, std::strerror(errno));
  forget_temporary();
  temporary_.clear();
}

void refuse_input_as_output(const char* path, const InputFile& input) {
  // A terminal, pipe or socket is read to its end before anything is
  // written, and cannot be destroyed by writing it.
  if (!S_ISREG(input.mode()) && !S_ISBLK(input.mode())) return;
  struct stat st {};
  const int got = is_standard_output(path) ? ::fstat(STDOUT_FILENO, &st) : ::stat(path, &st);
  if (got == 0 && st.st_dev == input.device() && st.st_ino == input.inode())
    fail(output_name(path), "is the input file; writing it would destroy the input");
}

}  // namespace natjoin
