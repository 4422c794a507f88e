#include "interrupt.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

namespace natjoin {

namespace {

// The signals that end a run after removing the temporary file.
constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXCPU};

// The temporary file's name, copied here while every fatal signal is
// blocked, and whether it is there to remove. Only these two are shared with
// the handlers.
char temporary_name[PATH_MAX];
volatile std::sig_atomic_t have_temporary = 0;

sigset_t fatal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  for (const int signal : fatal_signals) ::sigaddset(&set, signal);
  return set;
}

// What every handler does first, whatever it does next: only
// async-signal-safe calls from here on.
void remove_temporary() {
  if (have_temporary != 0) ::unlink(temporary_name);
}

// Ends the process as SIGNAL would have without a handler, so that the
// caller sees the signal (a shell: status 128 + SIGNAL).
void end_as_signal(int signal) {
  remove_temporary();
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal, &default_action, nullptr);
  sigset_t just;
  ::sigemptyset(&just);
  ::sigaddset(&just, signal);
  ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of each ends the process
}

}  // namespace

void handle_fatal_signals() {
  struct sigaction action {};
  action.sa_handler = end_as_signal;
  action.sa_mask = fatal_set();  // one handler at a time
  for (const int signal : fatal_signals) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &action, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

int make_temporary(std::string& name) {
  if (name.size() >= sizeof temporary_name) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const sigset_t fatal = fatal_set();
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &fatal, &before);
  const int fd = ::mkstemp(name.data());
  const int error = errno;
  if (fd >= 0) {
    std::memcpy(temporary_name, name.c_str(), name.size() + 1);
    have_temporary = 1;
  }
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return fd;
}

void forget_temporary() { have_temporary = 0; }

namespace {

// The watched mapping and the line that reports its fault, set before the
// handler is installed and never changed after.
const char* watched_begin = nullptr;
std::size_t watched_size = 0;
char* fault_line = nullptr;
std::size_t fault_line_size = 0;

void on_bus_error(int signal, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  if (watched_begin && at >= watched_begin &&
      static_cast<std::size_t>(at - watched_begin) < watched_size) {
    remove_temporary();
    for (std::size_t done = 0; done < fault_line_size;) {
      const ssize_t n = ::write(STDERR_FILENO, fault_line + done, fault_line_size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(2);
  }
  end_as_signal(signal);  // a fault of some other kind
}

}  // namespace

void watch_mapping(const void* begin, std::size_t size, const std::string& message) {
  if (!fault_line) {
    fault_line_size = message.size() + 1;
    fault_line = new char[fault_line_size];
    std::memcpy(fault_line, message.data(), message.size());
    fault_line[message.size()] = '\n';
    watched_begin = static_cast<const char*>(begin);
    watched_size = size;
  }
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  action.sa_mask = fatal_set();
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace natjoin
