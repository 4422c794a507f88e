#include "threads.h"

#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "errors.h"
#include "sanitized.h"

namespace natjoin {

namespace {

// The CPUs of the process's affinity mask; 0 when it cannot be read.
std::size_t affinity_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

// The start of the file at PATH, up to 4 KiB, or nothing.
std::string read_small_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) return {};
  char buffer[4096];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// The CPUs a quota of QUOTA microseconds in every PERIOD allows, rounded up;
// 0 for no limit.
std::size_t quota_cpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<std::size_t>((quota + period - 1) / period);
}

long long number_in(std::string_view text) {
  long long n = -1;
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  std::from_chars(text.data(), text.data() + text.size(), n);
  return n;
}

// The tightest CPU quota of the cgroup v2 folder FOLDER and those above it
// ("max 100000" is none); 0 for none.
std::size_t cgroup2_cpus(std::string folder) {
  std::size_t tightest = 0;
  for (;;) {
    const std::string limit = read_small_file("/sys/fs/cgroup" + folder + "/cpu.max");
    const std::size_t blank = limit.find(' ');
    if (blank != std::string::npos && limit.compare(0, 3, "max") != 0) {
      const std::size_t cpus =
          quota_cpus(number_in(limit.substr(0, blank)), number_in(limit.substr(blank + 1)));
      if (cpus && (tightest == 0 || cpus < tightest)) tightest = cpus;
    }
    const std::size_t slash = folder.rfind('/');
    if (folder.empty() || slash == std::string::npos) return tightest;
    folder.erase(slash);
  }
}

// The CPU quota of the cgroup the process is in; 0 for none or unknown.
std::size_t cgroup_cpus() {
  const std::string groups = read_small_file("/proc/self/cgroup");
  std::size_t at = 0;
  while (at < groups.size()) {
    std::size_t end = groups.find('\n', at);
    if (end == std::string::npos) end = groups.size();
    const std::string_view line(groups.data() + at, end - at);
    at = end + 1;
    // "0::/path" is the unified hierarchy; "N:cpu,cpuacct:/path" a v1 one.
    if (line.starts_with("0::")) return cgroup2_cpus(std::string(line.substr(3)));
    const std::size_t colon = line.find(':'), last = line.rfind(':');
    if (colon == std::string_view::npos || last == colon) continue;
    const std::string_view controllers = line.substr(colon + 1, last - colon - 1);
    if (controllers != "cpu" && !controllers.starts_with("cpu,") &&
        controllers.find(",cpu,") == std::string_view::npos && !controllers.ends_with(",cpu"))
      continue;
    for (const char* mount : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
      const std::string folder = mount + std::string(line.substr(last + 1));
      const std::string quota = read_small_file(folder + "/cpu.cfs_quota_us");
      if (quota.empty()) continue;
      return quota_cpus(number_in(quota),
                        number_in(read_small_file(folder + "/cpu.cfs_period_us")));
    }
  }
  return 0;
}

// The threads kept for shared work. Each offer says how many more helpers
// it wants; a thread that is free takes the oldest offer that wants one. The
// pool holds no more threads than the run allows (allow_helpers), or than
// the most helpers one offer has asked for if that is more: offers made
// within offers find threads to start while the pool holds fewer, and
// threads woken for an offer that was done before they came are idle again
// for the next.
class Pool {
 public:
  void share(SharedWork& work, std::size_t helpers) {
    Offer offer{&work, helpers};
    std::size_t woken = 0, to_start = 0;
    {
      const std::lock_guard<std::mutex> hold(lock_);
      offers_.push_back(&offer);
      // Idle threads are promised to this offer, so that one made at the
      // same time starts threads of its own rather than count on them.
      woken = std::min(idle_, helpers);
      idle_ -= woken;
      wakeups_ += woken;
      most_ = std::max(most_, helpers);
      const std::size_t most = std::max(most_, limit_);
      to_start = threads_ < most ? std::min(helpers - woken, most - threads_) : 0;
      threads_ += to_start;
    }
    for (std::size_t k = 0; k < woken; ++k) wake_.notify_one();
    start(to_start);
    work.take();
    std::unique_lock<std::mutex> hold(lock_);
    offer.wanted = 0;
    left_.wait(hold, [&] { return offer.working == 0; });
    offers_.remove(&offer);
  }

  std::size_t threads() {
    const std::lock_guard<std::mutex> hold(lock_);
    return threads_;
  }

  void limit(std::size_t most) {
    const std::lock_guard<std::mutex> hold(lock_);
    limit_ = most;
  }

 private:
  struct Offer {
    SharedWork* work;
    std::size_t wanted;
    std::size_t working = 0;
  };

  // Starts COUNT threads, counted in threads_ already; those that cannot be
  // had, for want of a thread or of the memory for one, leave the work to
  // the others and are counted out. Nothing is thrown: the offer that asks
  // for them stands on the list until its owner takes it back, after its
  // own part of the work.
  void start(std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      std::jthread thread = thread_or_none([this] { serve(); });
      if (!thread.joinable()) {
        const std::lock_guard<std::mutex> hold(lock_);
        threads_ -= count - k;
        return;
      }
      thread.detach();
    }
  }

  void serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      if (Offer* offer = wanting()) {
        --offer->wanted;
        ++offer->working;
        hold.unlock();
        offer->work->take();
        hold.lock();
        if (--offer->working == 0) left_.notify_all();
        continue;
      }
      ++idle_;
      wake_.wait(hold, [&] { return wakeups_ > 0; });
      --wakeups_;  // idle_ was counted down by the offer that woke this one
    }
  }

  Offer* wanting() const {
    for (Offer* offer : offers_)
      if (offer->wanted > 0) return offer;
    return nullptr;
  }

  std::mutex lock_;
  std::condition_variable wake_, left_;
  std::list<Offer*> offers_;
  std::size_t idle_ = 0, wakeups_ = 0;
  std::size_t threads_ = 0;  // started, or being started
  std::size_t most_ = 0;     // helpers that one offer has asked for, at most
  std::size_t limit_ = 0;    // the most threads the run allows, if it has said
};

// Never destroyed: its threads wait for work until the process ends, and
// the end of the process ends them (joining them at exit cost a wake-up
// each, on 10k 1.03 times the time of the run).
Pool& pool() {
  static Pool& pool = *new Pool;
  return pool;
}

}  // namespace

void share_with_helpers(SharedWork& work, std::size_t helpers) { pool().share(work, helpers); }

std::size_t helper_threads() { return pool().threads(); }

void allow_helpers(std::size_t most) { pool().limit(most); }

std::size_t usable_cpus() {
  std::size_t cpus = affinity_cpus();
  const std::size_t quota = cgroup_cpus();
  if (quota && (cpus == 0 || quota < cpus)) cpus = quota;
  if (cpus == 0) cpus = 1;
  return cpus < most_threads ? cpus : most_threads;
}

std::size_t thread_count(const char* setting) {
  if (!setting || !*setting) return usable_cpus();
  const std::string_view text(setting);
  std::size_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size() || n < 1 || n > most_threads)
    fail("NATJOIN_THREADS",
         printable(text) + " is not a number of threads from 1 to " + std::to_string(most_threads));
  return n;
}

void share_heap_under_address_limit(std::size_t threads) {
  rlimit limit{};
  if (threads > 1 && ::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    ::mallopt(M_ARENA_MAX, 1);
}

std::size_t threads_within_address_limit(std::size_t threads, std::size_t bytes_a_thread) {
  rlimit limit{};
  if (threads <= 1 || ::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return threads;
  // The process's address space so far, in pages: the first number of statm.
  const long page = ::sysconf(_SC_PAGESIZE);
  const long long pages = number_in(read_small_file("/proc/self/statm"));
  const std::size_t used =
      pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page) : 0;
  if (used >= limit.rlim_cur) return 1;
  std::size_t stack = 0;
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &stack);
    std::size_t guard = 0;
    ::pthread_attr_getguardsize(&attributes, &guard);
    stack += guard;
    ::pthread_attr_destroy(&attributes);
  }
  const std::size_t room = (limit.rlim_cur - used) / 4;
  // The calling thread's stack is mapped already.
  return std::min(threads, 1 + room / (stack + bytes_a_thread));
}

void keep_thread_stacks_for_reuse() {
#ifndef NATJOIN_SANITIZED  // a sanitizer's frames are larger: its builds keep the default
  // The C library keeps up to 40 MiB of ended threads' stacks.
  constexpr std::size_t stack_bytes = std::size_t{1} << 20;
  pthread_attr_t attributes;
  if (::pthread_getattr_default_np(&attributes) != 0) return;
  std::size_t now = 0;
  if (::pthread_attr_getstacksize(&attributes, &now) == 0 && now > stack_bytes &&
      ::pthread_attr_setstacksize(&attributes, stack_bytes) == 0)
    ::pthread_setattr_default_np(&attributes);
  ::pthread_attr_destroy(&attributes);
#endif
}

}  // namespace natjoin
