#include "piece_output.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "big_array.h"
#include "threads.h"

namespace natjoin {

namespace {

struct Block {
  BigArray<char> bytes;
  std::size_t length = 0;
};

// The blocks that writes of pieces have let go, kept for the next and never
// unmapped: freeing the blocks of a large output (16 MiB on 15 threads)
// would unmap them one by one on the writing thread, each flushing the TLB
// of every CPU the run's threads are on, just before the output is
// committed (2.2 ms of 1m's writing thread).
class SpareBlocks {
 public:
  // Up to MOST blocks, into BLOCKS.
  void take(std::size_t most, std::vector<BigArray<char>>& blocks) {
    const std::lock_guard<std::mutex> hold(lock_);
    while (!blocks_.empty() && blocks.size() < most) {
      blocks.push_back(std::move(blocks_.back()));
      blocks_.pop_back();
    }
  }
  void give(std::vector<BigArray<char>>& blocks) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (BigArray<char>& block : blocks) blocks_.push_back(std::move(block));
    blocks.clear();
  }

 private:
  std::mutex lock_;
  std::vector<BigArray<char>> blocks_;
};

SpareBlocks& spare_blocks() {
  static SpareBlocks& spare = *new SpareBlocks;
  return spare;
}

// The blocks of the pieces formatted so far, waiting for their turn, and the
// free blocks. The piece being written is the head. A piece that is not the
// head leaves two free blocks untaken, so that the head's thread never waits
// for one for long: it fills one while the other is written, and the head's
// blocks are written, and so freed, as they come. The rest are there for
// the pieces ahead of their turn: a piece's output is a few blocks.
//
// The writer is the one thread that every other waits for in the end, so it
// does as little as it can besides writing: it takes every block that is
// ready in one go, gives them back in one go, and wakes only the formatting
// threads that can then go on, each on a condition of its own, lowest piece
// first. A formatting thread wakes the writer only when the writer waits
// for what it hands over.
class PieceQueue {
 public:
  PieceQueue(std::size_t pieces, std::size_t threads)
      : waiting_(pieces), done_(pieces), most_blocks_(2 * threads + 2), reserve_(2) {
    spare_blocks().take(most_blocks_, free_);
    made_ = free_.size();
  }
  // The free blocks, every one once the pieces are written, are kept.
  ~PieceQueue() { spare_blocks().give(free_); }

  // A free block to format piece PIECE into.
  BigArray<char> take(std::size_t piece) {
    std::unique_lock<std::mutex> hold(lock_);
    if (!may_take(piece)) {
      Waiter waiter(piece);
      waiters_.push_back(&waiter);
      waiter.wake.wait(hold, [&] { return stopped_ || may_take(piece); });
      std::erase(waiters_, &waiter);
    }
    if (stopped_) throw PieceAbandoned{};
    if (!free_.empty()) {
      BigArray<char> block = std::move(free_.back());
      free_.pop_back();
      return block;
    }
    ++made_;
    hold.unlock();
    // On small pages: the blocks are few, written again and again, and each
    // page is zeroed only once it is used, which a small output never does.
    return BigArray<char>::on_small_pages(piece_block_bytes);
  }
  // The first LENGTH bytes of BLOCK are the next of piece PIECE.
  void hand_over(std::size_t piece, BigArray<char> block, std::size_t length) {
    const std::lock_guard<std::mutex> hold(lock_);
    waiting_[piece].push_back({std::move(block), length});
    if (piece == head_) writer_wake_.notify_one();
  }
  // Piece PIECE has all its blocks handed over.
  void finish(std::size_t piece) {
    const std::lock_guard<std::mutex> hold(lock_);
    done_[piece] = true;
    if (piece == head_) writer_wake_.notify_one();
  }
  void give_back(BigArray<char> block) {
    const std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(std::move(block));
    wake_those_who_may_take();
  }
  // The blocks written, back for reuse.
  void give_back(std::vector<Block>& blocks) {
    const std::lock_guard<std::mutex> hold(lock_);
    for (Block& block : blocks) free_.push_back(std::move(block.bytes));
    blocks.clear();
    wake_those_who_may_take();
  }
  // The blocks to write next, in piece order: every one ready from the head
  // on, appended to BLOCKS (at least one); false once every piece is
  // written, or the work has stopped.
  bool next(std::vector<Block>& blocks) {
    std::unique_lock<std::mutex> hold(lock_);
    while (blocks.empty()) {
      writer_wake_.wait(hold, [&] { return stopped_ || head_ == done_.size() || ready(); });
      if (stopped_ || head_ == done_.size()) break;
      const std::size_t head = head_;
      while (head_ < done_.size() && ready()) {
        std::deque<Block>& waiting = waiting_[head_];
        for (Block& block : waiting) blocks.push_back(std::move(block));
        waiting.clear();
        if (!done_[head_]) break;
        ++head_;  // done, and every block taken to be written
      }
      // The new head's thread needs one free block, no more.
      if (head_ != head) wake_those_who_may_take();
    }
    return !stopped_ && !blocks.empty();
  }
  // Ends the work: every wait returns.
  void stop() {
    const std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    writer_wake_.notify_one();
    for (Waiter* waiter : waiters_) waiter->wake.notify_one();
  }

 private:
  // A formatting thread that waits for a free block.
  struct Waiter {
    explicit Waiter(std::size_t piece) : piece(piece) {}
    std::size_t piece;
    std::condition_variable wake;
  };

  std::size_t free_blocks() const { return free_.size() + (most_blocks_ - made_); }
  bool may_take(std::size_t piece) const { return free_blocks() > (piece == head_ ? 0 : reserve_); }
  // Whether the head has a block to write, or is done.
  bool ready() const { return !waiting_[head_].empty() || done_[head_]; }
  // Wakes the waiting threads that the free blocks let go on, lowest piece
  // first, each counted as taking its block.
  void wake_those_who_may_take() {
    if (waiters_.empty()) return;
    std::sort(waiters_.begin(), waiters_.end(),
              [](const Waiter* a, const Waiter* b) { return a->piece < b->piece; });
    std::size_t free = free_blocks();
    for (Waiter* waiter : waiters_) {
      if (free <= (waiter->piece == head_ ? 0 : reserve_)) break;
      waiter->wake.notify_one();
      --free;
    }
  }

  std::mutex lock_;
  std::condition_variable writer_wake_;
  std::vector<Waiter*> waiters_;
  std::vector<std::deque<Block>> waiting_;  // of each piece
  std::vector<char> done_;                  // of each piece
  std::size_t head_ = 0;
  std::vector<BigArray<char>> free_;
  std::size_t made_ = 0;  // blocks made so far
  const std::size_t most_blocks_, reserve_;
  bool stopped_ = false;
};

// The output of the pieces one thread formats, a block at a time.
class PieceOutput : public Output {
 public:
  explicit PieceOutput(PieceQueue& queue) : Output(BigArray<char>()), queue_(queue) {}
  void begin(std::size_t piece) {
    piece_ = piece;
    exchange_buffer(queue_.take(piece));
  }
  void end() {
    const std::size_t length = buffered();
    BigArray<char> block = exchange_buffer({});
    if (length)
      queue_.hand_over(piece_, std::move(block), length);
    else
      queue_.give_back(std::move(block));
    queue_.finish(piece_);
  }

 protected:
  void drain(std::string_view bytes) override {
    if (bytes.data() == buffer_start()) {  // the buffer is full
      queue_.hand_over(piece_, exchange_buffer({}), bytes.size());
      exchange_buffer(queue_.take(piece_));
      return;
    }
    // A text too long for the buffer, which is empty: copied block by block.
    while (!bytes.empty()) {
      BigArray<char> block = queue_.take(piece_);
      const std::size_t n = std::min(bytes.size(), block.size());
      std::memcpy(block.data(), bytes.data(), n);
      queue_.hand_over(piece_, std::move(block), n);
      bytes.remove_prefix(n);
    }
  }

 private:
  PieceQueue& queue_;
  std::size_t piece_ = 0;
};

}  // namespace

void write_pieces(Output& out, std::size_t pieces, std::size_t threads, const PieceFormat& format,
                  const std::function<void()>& lead) {
  threads = std::min(threads, pieces);
  PieceQueue queue(pieces, threads);
  std::exception_ptr format_error;
  std::jthread formatting = thread_or_none([&] {
    try {
      for_each_piece(threads, pieces, [&](std::size_t piece) {
        try {
          PieceOutput piece_out(queue);
          piece_out.begin(piece);
          format(piece, piece_out);
          piece_out.end();
        } catch (...) {
          queue.stop();  // the threads that wait for this piece's turn wait no more
          throw;
        }
      });
    } catch (...) {
      format_error = std::current_exception();
    }
  });
  if (!formatting.joinable()) {  // no thread to be had: the pieces go straight to OUT, in order
    if (lead) lead();
    for (std::size_t piece = 0; piece < pieces; ++piece) format(piece, out);
    return;
  }
  try {
    if (lead) lead();
    std::vector<Block> blocks;
    while (queue.next(blocks)) {
      for (const Block& block : blocks) out.put_unbuffered({block.bytes.data(), block.length});
      queue.give_back(blocks);
    }
  } catch (...) {
    queue.stop();
    formatting.join();
    throw;
  }
  formatting.join();
  if (format_error) std::rethrow_exception(format_error);
}

}  // namespace natjoin
