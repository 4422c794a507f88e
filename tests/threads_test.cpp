#include "threads.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "key_index.h"
#include "output.h"
#include "parse.h"
#include "piece_output.h"
#include "sanitized.h"

namespace natjoin {
namespace {

// Work shared within shared work, round after round, so that the threads
// kept from one round serve the next and two offers stand at once: every
// piece runs exactly once.
TEST(ForEachPiece, RunsEveryPieceOnceWhenSharedWithinShared) {
  constexpr std::size_t outer = 12, inner = 200;
  for (const std::size_t threads : {2, 3, 8}) {
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(std::to_string(threads) + " threads, round " + std::to_string(round));
      std::vector<std::atomic<int>> runs(outer * inner);
      for_each_piece(threads, outer, [&](std::size_t o) {
        for_each_piece(threads, inner, [&](std::size_t i) { ++runs[o * inner + i]; });
      });
      std::size_t wrong = 0;
      for (const auto& count : runs) wrong += count != 1;
      EXPECT_EQ(wrong, 0u);
    }
  }
}

// THREADS pieces that each wait until all of them have begun: done only
// when the work gets every thread it asks for, kept threads as well as new.
TEST(ForEachPiece, GetsTheThreadsItAsksFor) {
  for (const std::size_t threads : {2, 4, 4, 7}) {
    SCOPED_TRACE(threads);
    std::atomic<std::size_t> begun{0};
    std::atomic<bool> all_met{true};
    for_each_piece(threads, threads, [&](std::size_t) {
      ++begun;
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (begun < threads)
        if (std::chrono::steady_clock::now() > give_up) {
          all_met = false;
          return;
        }
    });
    EXPECT_TRUE(all_met);
  }
}

// The failure thrown is the lowest piece's, whichever thread met it, and
// the threads serve the next work as before.
TEST(ForEachPiece, ThrowsTheFirstPiecesFailureAndGoesOnServing) {
  for (const std::size_t threads : {1, 2, 4}) {
    SCOPED_TRACE(threads);
    try {
      for_each_piece(threads, 64, [&](std::size_t piece) {
        if (piece == 9 || piece == 40) {
          if (piece == 40) std::this_thread::yield();
          throw std::runtime_error("piece " + std::to_string(piece));
        }
      });
      ADD_FAILURE() << "nothing thrown";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "piece 9");
    }
    std::atomic<std::size_t> done{0};
    for_each_piece(threads, 100, [&](std::size_t) { ++done; });
    EXPECT_EQ(done, 100u);
  }
}

// Stress: the races that ThreadSanitizer sees only when threads meet, made
// to meet. Each round's pieces wait, with relaxed loads alone (which order
// nothing for ThreadSanitizer), until every thread has begun one: whatever
// one thread does then is unordered with what the others do but for the
// locks and atomics of the code under test. The tsan preset runs them with
// its other tests; they set their own thread counts, 2, 4 and 8.
constexpr std::size_t stress_threads[] = {2, 4, 8};
constexpr int stress_rounds = 20;

// Waits until BEGUN reaches N, or 20 s have gone by (no thread to be had):
// the threads that take part meet here.
void meet(const std::atomic<std::size_t>& begun, std::size_t n) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (begun.load(std::memory_order_relaxed) < n && std::chrono::steady_clock::now() < give_up) {
  }
}

// The number of parts the next hash is crafted for, as bits.
std::size_t stress_part_bits = 0;

// The hash of a key "p<part>-<number>...": the part's number, then ones, so
// that every key of a part begins its lookup at the part's last entry and
// wraps around to the part's start.
std::uint64_t last_entry_of_its_part(std::string_view key, std::uint64_t) {
  const std::uint64_t part = std::stoull(std::string(key.substr(1, key.find('-') - 1)));
  return part << (64 - stress_part_bits) | UINT64_MAX >> stress_part_bits;
}

// The parts of a split index filled at once, a thread a part, every part's
// keys wrapping around its end: a lookup wraps to its own part's start,
// never to another part's, where another thread is adding keys.
TEST(Stress, ThePartsOfASplitIndexFilledAtOnceStayApart) {
  constexpr std::size_t keys_a_part = 100;
  for (const std::size_t threads : stress_threads) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const std::size_t rows = keys_a_part * threads;
    for (int round = 0; round < stress_rounds; ++round) {
      KeyIndex index(rows, {}, last_entry_of_its_part);
      index.split(threads);
      ASSERT_EQ(index.parts(), threads);
      stress_part_bits = static_cast<std::size_t>(std::countr_zero(threads));
      // Row r holds a key of part r % threads, short ones and long ones.
      std::vector<std::string> keys(rows);
      std::vector<KeyBatch> batches((rows + KeyBatch::most - 1) / KeyBatch::most);
      std::vector<std::vector<std::uint32_t>> of_part(threads);
      for (std::size_t r = 0; r < rows; ++r) {
        keys[r] = "p" + std::to_string(r % threads) + "-" + std::to_string(r / threads);
        if (r % 3 == 0) keys[r] += "-a-key-longer-than-seven-bytes";
        KeyBatch& batch = batches[r / KeyBatch::most];
        batch.add_cell(keys[r], true);
        batch.end_key(index);
        of_part[r % threads].push_back(static_cast<std::uint32_t>(r));
      }
      std::atomic<std::size_t> begun{0};
      std::vector<char> added(threads, 0);
      for_each_piece(threads, threads, [&](std::size_t part) {
        begun.fetch_add(1, std::memory_order_relaxed);
        meet(begun, threads);
        added[part] = index.add_in_part(batches.data(), 0, of_part[part], part);
      });
      for (std::size_t part = 0; part < threads; ++part)
        ASSERT_TRUE(added[part]) << "part " << part << " would be filled again on one thread";
      index.finish();
      for (std::size_t r = 0; r < rows; ++r) {
        const KeyIndex::Match m = index.find(keys[r]);
        ASSERT_EQ(m.count, 1u) << keys[r];
        ASSERT_EQ(index.order()[m.start], r) << keys[r];
      }
    }
  }
}

// Offers that every helper takes while the offering thread is still at its
// own part of the work, round after round: the offer is taken back under the
// pool's lock, which the helpers take too. And every piece fails at once, on
// every thread: the first failure is recorded under its lock, and it is the
// lowest piece's.
TEST(Stress, HelpersMeetInEveryOfferAndEveryPieceFailsAtOnce) {
  for (const std::size_t threads : stress_threads) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    for (int round = 0; round < stress_rounds; ++round) {
      std::atomic<std::size_t> begun{0};
      std::vector<char> ran(4 * threads, 0);
      for_each_piece(threads, ran.size(), [&](std::size_t piece) {
        begun.fetch_add(1, std::memory_order_relaxed);
        meet(begun, threads);
        ran[piece] = 1;
      });
      EXPECT_EQ(std::count(ran.begin(), ran.end(), 1), static_cast<long>(ran.size()));
      begun = 0;
      try {
        for_each_piece(threads, threads, [&](std::size_t piece) {
          begun.fetch_add(1, std::memory_order_relaxed);
          meet(begun, threads);
          throw std::runtime_error("piece " + std::to_string(piece));
        });
        ADD_FAILURE() << "nothing thrown";
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "piece 0");
      }
    }
  }
}

// Writes TEXT to the file at PATH, making the folders on the way; whether it did.
bool put_file(const std::filesystem::path& path, const std::string& text) {
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  std::ofstream file(path);
  file << text;
  return static_cast<bool>(file.flush());
}

// In a child process: moves it to a mount namespace of its own (and, without
// the privilege for that, a user namespace of its own too) whose
// /sys/fs/cgroup is an empty tmpfs, gives the process's cgroups there, v2
// and v1 alike, a CPU quota of QUOTA microseconds in every 100,000, and says
// what usable_cpus() then finds: "cpus N", or "skip WHY".
std::string cpus_under_quota(long quota) {
  std::ifstream groups_file("/proc/self/cgroup");
  std::stringstream groups;
  groups << groups_file.rdbuf();
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return "skip no mount namespace of its own to be had: " + std::string(std::strerror(errno)) +
             (errno == EINVAL ? " (a user namespace is had by a process of one thread only, and "
                                "a ThreadSanitizer build's has two)"
                              : "");
    if (!put_file("/proc/self/setgroups", "deny") ||
        !put_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
        !put_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
      return "skip cannot map the user into its namespace";
  }
  // Nothing mounted here reaches the namespace the test was started in.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("natjoin-test", "/sys/fs/cgroup", "tmpfs", 0, nullptr) != 0)
    return "skip cannot mount a tmpfs on /sys/fs/cgroup: " + std::string(std::strerror(errno));
  std::string line;
  while (std::getline(groups, line)) {
    const std::size_t colon = line.find(':'), last = line.rfind(':');
    if (colon == std::string::npos || last == colon) continue;
    const std::string controllers = line.substr(colon + 1, last - colon - 1);
    const std::string folder = line.substr(last + 1);
    bool ok = true;
    if (controllers.empty()) {
      ok = put_file("/sys/fs/cgroup" + folder + "/cpu.max", std::to_string(quota) + " 100000\n");
    } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
      for (const char* mount : {"/cpu,cpuacct", "/cpu"})
        ok = ok &&
             put_file("/sys/fs/cgroup" + std::string(mount) + folder + "/cpu.cfs_quota_us",
                      std::to_string(quota) + "\n") &&
             put_file("/sys/fs/cgroup" + std::string(mount) + folder + "/cpu.cfs_period_us",
                      "100000\n");
    }
    if (!ok) return "skip cannot write the quota's files";
  }
  return "cpus " + std::to_string(usable_cpus());
}

// A cgroup's CPU quota of 1.5 CPUs, and of 1, 2 and 2.5, rounded up: 2, 1, 2
// and 3 threads, on a machine whose affinity mask holds more CPUs than that.
TEST(UsableCpus, ACpuQuotaIsRoundedUp) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  if (CPU_COUNT(&set) < 3)
    GTEST_SKIP() << "needs 3 CPUs in the affinity mask, has " << CPU_COUNT(&set);
  for (const auto& [quota, cpus] :
       {std::pair{150000L, 2}, {100000L, 1}, {200000L, 2}, {250000L, 3}}) {
    SCOPED_TRACE(quota);
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      ::close(report[0]);
      const std::string said = cpus_under_quota(quota);
      const ssize_t written = ::write(report[1], said.data(), said.size());
      ::_exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
    }
    ::close(report[1]);
    std::string said;
    char buffer[256];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    if (said.starts_with("skip ")) GTEST_SKIP() << said.substr(5);
    EXPECT_EQ(said, "cpus " + std::to_string(cpus));
  }
}

// Each test below runs in a process of its own, whose pool starts empty.

// Offers made one after another, faster than the threads woken for one can
// come to it: the pool holds no more threads than an offer asks for.
TEST(ThreadsDeathTest, ThePoolHoldsNoMoreThreadsThanAnOfferAsksFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atomic<std::size_t> done{0};
        for (int round = 0; round < 20000; ++round)
          for_each_piece(2, 2, [&](std::size_t) { ++done; });
        std::_Exit(done == 40000 && helper_threads() <= 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Offers made within an offer that keeps every thread it asked for busy (as
// each of several tables cut at once offers its own pieces): the pool
// starts more threads for them, up to what the run allows, and each inner
// offer is served by as many threads as it asked for. Each inner piece
// waits until every thread of its offer has begun one, so an offer that
// got too few threads would wait out the time limit.
TEST(ThreadsDeathTest, OffersWithinOffersGetThreadsOfTheirOwn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        constexpr std::size_t outer = 4;
        constexpr std::size_t inner = 3;
        allow_helpers(outer * inner - 1);
        std::atomic<bool> all_met{true};
        for_each_piece(outer, outer, [&](std::size_t) {
          std::atomic<std::size_t> begun{0};
          for_each_piece(inner, inner, [&](std::size_t) {
            ++begun;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (begun.load() < inner && std::chrono::steady_clock::now() < limit)
              std::this_thread::yield();
            if (begun.load() < inner) all_met = false;
          });
        });
        std::_Exit(all_met && helper_threads() <= outer * inner - 1 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// Many small tables in an input far larger than a piece of work: each
// table's rows are found on the calling thread, and no thread is started.
TEST(ThreadsDeathTest, ManySmallTablesStartNoThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::string text = "join(t0,t1)\n";
  for (int t = 0; t < 100000; ++t) {
    const std::string n = std::to_string(t);
    text += "\nt" + n + "(k int, v" + n + " int)\n1," + n + "\n2," + n + "\n";
  }
  ASSERT_GT(text.size(), std::size_t{4} << 20);
  EXPECT_EXIT(
      {
        Warnings warnings;
        const Catalog catalog = read_catalog({text, "f", warnings, Parallelism{4}});
        std::_Exit(catalog.tables.size() == 100000 && helper_threads() == 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

#ifndef NATJOIN_SANITIZED  // a sanitizer's runtime needs address space of its own
// Leaves the process half a MiB of address space more than it has mapped:
// too little for a thread's stack.
void leave_no_room_for_a_thread() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  rlimit limit{};
  getrlimit(RLIMIT_AS, &limit);
  limit.rlim_cur = pages * 4096 + (512 << 10);
  setrlimit(RLIMIT_AS, &limit);
}

// When no thread can be started, the work that would have gone to threads
// of their own is done on the calling thread, and gives the same.
TEST(ThreadsDeathTest, WorkIsDoneWhenNoThreadCanBeStarted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::vector<std::size_t> used;
        used.reserve(40);
        StringOutput out;
        std::string expected = "lead\n";
        for (int piece = 0; piece < 20; ++piece)
          expected += "piece " + std::to_string(piece) + "\n";
        leave_no_room_for_a_thread();
        if (thread_or_none([] {}).joinable()) std::_Exit(4);  // the limit leaves no room
        in_piece_order<std::size_t>(
            4, 40, [](std::size_t piece) { return piece * piece; },
            [&](std::size_t, std::size_t& item) { used.push_back(item); });
        write_pieces(
            out, 20, 4,
            [](std::size_t piece, Output& o) { o.put("piece " + std::to_string(piece) + "\n"); },
            [&] { out.put("lead\n"); });
        bool ok = used.size() == 40 && out.text() == expected;
        for (std::size_t piece = 0; ok && piece < used.size(); ++piece)
          ok = used[piece] == piece * piece;
        std::_Exit(ok ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace natjoin
