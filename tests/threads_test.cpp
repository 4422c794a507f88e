#include "threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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
        const Catalog catalog = read_catalog(text, "f", warnings, Parallelism{4});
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
