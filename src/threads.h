// Threads: how many a run may use, and how work is spread over them:
// for_each_piece, on a pool of threads kept for the run; in_piece_order,
// which puts what pieces give together in their order; thread_or_none, a
// thread of its own. Work is split into numbered pieces that the threads
// take in turn; whatever the pieces give is put together in their order,
// never in the order the threads finish, so that the output is the same at
// every count. Two places go beyond the first two: write_pieces
// (piece_output.h) formats its pieces with for_each_piece but hands their
// blocks to the writing thread through a queue of its own, so that a piece
// is written while it is still being formatted; and the output's writer
// (format.h) copies the echo on a thread of its own (thread_or_none) while
// the tables are read and cut.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace natjoin {

// The most threads NATJOIN_THREADS may ask for.
inline constexpr std::size_t most_threads = 1024;

// The threads a run uses: SETTING, the value of NATJOIN_THREADS, when it is
// set and not empty, a decimal number from 1 to most_threads; otherwise as
// many as the CPUs the process may run on. Fails on any other setting.
std::size_t thread_count(const char* setting);

// How a run spreads its work: over how many threads, and how much work, in
// rows, a piece holds at least, so that a small input starts no thread.
struct Parallelism {
  std::size_t threads = 1;
  std::size_t least_rows = 8192;
  // Pieces a thread takes, about: enough that a slow one evens out, few
  // enough that handing them over costs nothing next to them.
  static constexpr std::size_t pieces_a_thread = 16;
  // Finding the lines of a text, or copying it, costs about what cutting
  // rows of this many bytes does: a text of N bytes is N / bytes_a_row rows
  // of work. (At 64, an input of 1.2 MB had its lines found and its echo
  // copied on threads of their own, and took 1.13 times as long as on one.)
  static constexpr std::size_t bytes_a_row = 128;
  // Whether WORK rows of work are enough to share.
  bool shares(double work) const {
    return threads > 1 && work >= 2.0 * static_cast<double>(least_rows);
  }
  // The pieces to cut WORK rows of work into, done by ROWS rows of which
  // any run may be a piece: 1 when the work is too small to share.
  std::size_t pieces(double work, std::size_t rows) const {
    if (rows < 2 || !shares(work)) return 1;
    const double most = std::min({work / static_cast<double>(least_rows), static_cast<double>(rows),
                                  static_cast<double>(threads * pieces_a_thread)});
    return static_cast<std::size_t>(most);
  }
};

// The first of rows 0 to ROWS - 1 that piece PIECE of PIECES holds; piece
// PIECES begins past the last row.
inline std::size_t piece_start(std::size_t piece, std::size_t pieces, std::size_t rows) {
  __extension__ using Wide = unsigned __int128;
  return static_cast<std::size_t>(static_cast<Wide>(rows) * piece / pieces);
}

// The CPUs this process may run on: those of its affinity mask, no more
// than its cgroup's CPU quota allows (rounded up); at least 1.
std::size_t usable_cpus();

// Under a limit on the process's address space, has the THREADS threads of
// a run allocate from one heap: a thread's heap of its own reserves 64 MiB
// of address space, which many threads would spend before the input needs it.
void share_heap_under_address_limit(std::size_t threads);

// The threads of THREADS that a limit on the process's address space
// leaves room for: each costs its stack and BYTES_A_THREAD more while it
// works, and together they take no more than a quarter of the room that
// what is mapped already (the input among it) leaves under the limit, so
// that the rest is there for the run's data at every count. THREADS when
// there is no limit; at least 1. After keep_thread_stacks_for_reuse().
std::size_t threads_within_address_limit(std::size_t threads, std::size_t bytes_a_thread);

// Gives the threads started from here on stacks small enough that the C
// library keeps them for the next threads when these end: beside the pool
// below, a run starts a thread for each in_piece_order() and write_pieces()
// and for the echo, and a stack of the default 8 MiB is unmapped as its
// thread ends, then mapped and faulted in afresh for the next one. The
// threads' work needs far less than the stack they get.
void keep_thread_stacks_for_reuse();

// Starts fn() on a thread of its own, or, when no thread can be had (for
// want of threads or of the memory for one), gives an empty jthread, which
// is not joinable: the caller then does the work itself.
template <class Fn>
std::jthread thread_or_none(Fn&& fn) noexcept {
  try {
    return std::jthread(std::forward<Fn>(fn));
  } catch (...) {
    return std::jthread();
  }
}

// Thrown by a piece that gives up because another one failed; the failure
// is that other one's.
struct PieceAbandoned {};

// Work that threads of the pool below may join beside the thread that
// offers it: take() runs pieces until none is left, and throws nothing.
class SharedWork {
 public:
  virtual void take() = 0;

 protected:
  ~SharedWork() = default;
};

// Offers WORK to HELPERS threads of a pool that the process keeps for its
// whole run: a thread that a piece of work started waits for the next,
// rather than ending (starting 7 threads and joining them took 0.2 to
// 0.5 ms here, and a run shares its work many times). Idle threads take the
// offer first, each woken alone; more are started when too few are idle,
// while the pool holds fewer than allow_helpers() allows (or the most
// helpers one offer has asked for, if more). Returns once every
// helper that took part has left WORK, and no other can join it: the
// calling thread has run WORK's take() itself in between, so the work is
// done even when no helper could be had.
void share_with_helpers(SharedWork& work, std::size_t helpers);

// The threads that the pool above holds: no more than allow_helpers() has
// allowed, or than the most helpers that one offer has asked for if that is
// more.
std::size_t helper_threads();

// Lets the pool above hold up to MOST threads, a run's threads but one,
// however few one offer asks for: offers made within offers (each table
// cut on threads of its own, while several are cut at once) then find
// threads to help them rather than a pool as large as the largest single
// offer, which every thread of the outer offer keeps busy.
void allow_helpers(std::size_t most);

// Runs work(piece) for every piece from 0 to PIECES - 1 on THREADS threads,
// the calling one among them: each thread takes the next piece not yet
// taken. With one thread, or one piece, no other thread takes part. Once a
// piece throws, no further piece starts; when every thread has stopped, the
// exception of the first piece that threw one (but PieceAbandoned) is
// thrown here: the same whichever thread got there first.
template <class Work>
void for_each_piece(std::size_t threads, std::size_t pieces, Work&& work) {
  if (threads > pieces) threads = pieces;
  if (threads <= 1) {
    for (std::size_t piece = 0; piece < pieces; ++piece) work(piece);
    return;
  }
  class Pieces final : public SharedWork {
   public:
    Pieces(std::size_t pieces, Work& work) : pieces_(pieces), work_(work) {}
    void take() override {
      for (std::size_t piece; !failed_.load(std::memory_order_relaxed) &&
                              (piece = next_.fetch_add(1, std::memory_order_relaxed)) < pieces_;) {
        try {
          work_(piece);
        } catch (const PieceAbandoned&) {
          failed_ = true;
        } catch (...) {
          const std::lock_guard<std::mutex> hold(error_lock_);
          if (piece < error_piece_) error_ = std::current_exception(), error_piece_ = piece;
          failed_ = true;
        }
      }
    }
    void rethrow() const {
      if (error_) std::rethrow_exception(error_);
    }

   private:
    const std::size_t pieces_;
    Work& work_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> failed_{false};
    std::mutex error_lock_;
    std::exception_ptr error_;
    std::size_t error_piece_ = pieces_;
  } shared(pieces, work);
  share_with_helpers(shared, threads - 1);
  shared.rethrow();
}

// Runs make(piece), which returns an Item, for every piece from 0 to
// PIECES - 1 on MAKERS threads of their own, and use(piece, item) on the
// calling thread for each, in piece order, while later pieces are made (or,
// when no thread can be had, each made and used in turn on the calling
// one). At most 2 * MAKERS + 1 items wait to be used at a time. The first failure,
// in making or using, stops the rest and is thrown once every thread has
// stopped (a failure in use() first).
template <class Item, class Make, class Use>
void in_piece_order(std::size_t makers, std::size_t pieces, Make&& make, Use&& use) {
  const std::size_t window = 2 * makers + 1;
  std::vector<std::optional<Item>> ready(window);
  std::mutex lock;
  std::condition_variable changed;
  std::size_t used = 0;  // pieces used so far
  bool stopped = false;
  std::exception_ptr make_error;
  const auto stop = [&] {
    const std::lock_guard<std::mutex> hold(lock);
    stopped = true;
    changed.notify_all();
  };
  std::jthread making = thread_or_none([&] {
    try {
      for_each_piece(makers, pieces, [&](std::size_t piece) {
        {
          std::unique_lock<std::mutex> hold(lock);
          changed.wait(hold, [&] { return stopped || piece < used + window; });
          if (stopped) throw PieceAbandoned{};
        }
        std::optional<Item> item;
        try {
          item = make(piece);
        } catch (...) {
          stop();  // the threads that wait for this piece to be used wait no more
          throw;
        }
        const std::lock_guard<std::mutex> hold(lock);
        ready[piece % window] = std::move(item);
        changed.notify_all();
      });
    } catch (...) {
      make_error = std::current_exception();
    }
    stop();  // every piece is made, or none will be
  });
  if (!making.joinable()) {  // no thread to be had: each piece is made, then used, here
    for (std::size_t piece = 0; piece < pieces; ++piece) {
      Item item = make(piece);
      use(piece, item);
    }
    return;
  }
  try {
    for (std::size_t piece = 0; piece < pieces; ++piece) {
      std::optional<Item> item;
      {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait(hold, [&] { return ready[piece % window] || stopped; });
        if (!ready[piece % window]) break;  // making failed
        item.swap(ready[piece % window]);
        used = piece + 1;
        changed.notify_all();
      }
      use(piece, *item);
    }
  } catch (...) {
    stop();
    making.join();
    throw;
  }
  making.join();
  if (make_error) std::rethrow_exception(make_error);
}

}  // namespace natjoin
