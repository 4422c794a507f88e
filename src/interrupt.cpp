#include "interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "hash.h"
#include "sanitized.h"

namespace natjoin {

namespace {

// The signals whose default action ends the process, SIGKILL and SIGSTOP
// aside, which no handler sees; the real-time signals are added to them.
// SIGXFSZ would be one, but is ignored instead.
constexpr int fatal_signals[] = {
    SIGHUP,    SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT,   SIGBUS,  SIGFPE, SIGUSR1, SIGSEGV,
    SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,  SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

// Calls ON(signal) for every fatal signal.
template <class On>
void each_fatal_signal(On&& on) {
  for (const int signal : fatal_signals) on(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) on(signal);
}

// The temporary file's folder and name, set while every fatal signal is
// blocked, and whether it is there to remove. Only these are shared with the
// handlers.
int temporary_folder = -1;
char temporary_name[NAME_MAX + 1];
volatile std::sig_atomic_t have_temporary = 0;

// A handler may run on one thread while another makes the temporary file,
// its own fatal signals blocked: the handler says that the process ends,
// then waits while a file is being made, so that it removes the file once
// made and named; the maker, told that the process ends, makes none.
std::atomic<bool> making_temporary{false}, ending{false};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<pid_t>::is_always_lock_free);

// Whether SIGBUS was ignored when the run started: the handler that
// watches the mapping then answers only the kernel's faults on it.
bool bus_ignored = false;

// Room for the handlers to run on when the stack itself has overflowed.
alignas(16) char handler_stack[std::size_t{64} << 10];

sigset_t fatal_set() {
  sigset_t set;
  ::sigemptyset(&set);
  each_fatal_signal([&](int signal) { ::sigaddset(&set, signal); });
  return set;
}

// What every handler does first, whatever it does next: only
// async-signal-safe calls from here on.
void remove_temporary() {
  ending = true;
  while (making_temporary) {
  }
  if (have_temporary != 0) ::unlinkat(temporary_folder, temporary_name, 0);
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

// A name for the temporary file: six characters from the letters and digits
// in place of the 'X's at the end of NAME, drawn afresh for each TRY.
void complete_name(std::string& name, unsigned try_number) {
  static constexpr char letters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::uint64_t n = try_number;
  std::uint64_t bits =
      hash_bytes(std::string_view(reinterpret_cast<const char*>(&n), sizeof n), run_seed());
  for (std::size_t k = name.size() - 6; k < name.size(); ++k, bits >>= 6)
    name[k] = letters[(bits & 63) % (sizeof letters - 1)];
}

// In the sanitizer builds, which the signal test runs, NATJOIN_TEST_HOLD_TEMPORARY=S
// holds the temporary file made but not yet named to the handlers for S
// seconds, so that a signal can be sent in between.
void hold_made_file_for_tests() {
#ifdef NATJOIN_SANITIZED
  if (const char* seconds = std::getenv("NATJOIN_TEST_HOLD_TEMPORARY")) {
    const timespec hold{std::atoi(seconds), 0};
    ::nanosleep(&hold, nullptr);
  }
#endif
}

}  // namespace

void handle_fatal_signals() {
  stack_t alternate{};
  alternate.ss_sp = handler_stack;
  alternate.ss_size = sizeof handler_stack;
  ::sigaltstack(&alternate, nullptr);
  struct sigaction action {};
  action.sa_handler = end_as_signal;
  action.sa_mask = fatal_set();  // one handler at a time
  action.sa_flags = SA_ONSTACK;
  // One call a signal, for there are some fifty of them and each call costs
  // a few microseconds: the handler goes in and the old action comes out,
  // and a signal that was ignored is ignored again. They are blocked in
  // between, so that an ignored one never reaches the handler: ignoring it
  // again drops it if it came.
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &action.sa_mask, &before);
  each_fatal_signal([&](int signal) {
    struct sigaction old {};
    if (::sigaction(signal, &action, &old) == 0 && old.sa_handler == SIG_IGN) {
      ::sigaction(signal, &old, nullptr);
      if (signal == SIGBUS) bus_ignored = true;
    }
  });
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, nullptr);
}

int make_temporary(int folder, std::string& name) {
  if (name.size() >= sizeof temporary_name || name.size() < 6) {
    errno = ENAMETOOLONG;
    return -1;
  }
  const sigset_t fatal = fatal_set();
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &fatal, &before);
  making_temporary = true;
  if (ending) {  // a handler on another thread ends the process
    making_temporary = false;
    for (;;) ::pause();
  }
  int fd = -1;
  for (unsigned try_number = 0; fd < 0 && try_number < 1000; ++try_number) {
    complete_name(name, try_number);
    fd = ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  const int error = errno;
  if (fd >= 0) {
    hold_made_file_for_tests();
    temporary_folder = folder;
    std::memcpy(temporary_name, name.c_str(), name.size() + 1);
    have_temporary = 1;
  }
  making_temporary = false;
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

// The thread that tells how the run fails, once one has begun to: 0 until
// then.
std::atomic<pid_t> last_word_by{0};

// Whether the calling thread has the last word: it takes it if no thread
// has, and keeps it if it has (a fault while it tells the failure).
bool have_last_word() {
  const pid_t self = ::gettid();
  pid_t holder = 0;
  return last_word_by.compare_exchange_strong(holder, self) || holder == self;
}

// Waits, signals blocked, for the thread that has the last word to end the
// process.
[[noreturn]] void wait_for_the_end() {
  for (;;) ::pause();
}

void on_bus_error(int signal, siginfo_t* info, void*) {
  const char* at = static_cast<const char*>(info->si_addr);
  // Sent by a process (kill(), sigqueue()) rather than raised by a fault.
  const bool sent = info->si_code <= 0;
  if (sent && bus_ignored) return;
  // A fault of the kernel's own at an address in the mapping.
  if (!sent && watched_begin && at >= watched_begin &&
      static_cast<std::size_t>(at - watched_begin) < watched_size) {
    if (!have_last_word()) wait_for_the_end();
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

bool take_last_word() { return have_last_word(); }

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
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  action.sa_mask = fatal_set();
  ::sigaction(SIGBUS, &action, nullptr);
}

}  // namespace natjoin
