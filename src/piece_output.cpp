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

// The blocks of the pieces formatted so far, waiting for their turn, and the
// free blocks. The piece being written is the head. A piece that is not the
// head leaves two free blocks untaken, so that the head's thread never waits
// for one for long: it fills one while the other is written, and the head's
// blocks are written, and so freed, as they come. The rest are there for
// the pieces ahead of their turn: a piece's output is a few blocks.
class PieceQueue {
 public:
  PieceQueue(std::size_t pieces, std::size_t threads)
      : waiting_(pieces), done_(pieces), most_blocks_(2 * threads + 2), reserve_(2) {}

  // A free block to format piece PIECE into.
  BigArray<char> take(std::size_t piece) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold,
                  [&] { return stopped_ || free_blocks() > (piece == head_ ? 0 : reserve_); });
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
    if (piece == head_) changed_.notify_all();
  }
  // Piece PIECE has all its blocks handed over.
  void finish(std::size_t piece) {
    const std::lock_guard<std::mutex> hold(lock_);
    done_[piece] = true;
    if (piece == head_) changed_.notify_all();
  }
  void give_back(BigArray<char> block) {
    const std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
  // The next block to write, in piece order, into BLOCK; false once every
  // piece is written, or the work has stopped.
  bool next(Block& block) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      changed_.wait(hold, [&] {
        return stopped_ || head_ == done_.size() || !waiting_[head_].empty() || done_[head_];
      });
      if (stopped_ || head_ == done_.size()) return false;
      if (!waiting_[head_].empty()) {
        block = std::move(waiting_[head_].front());
        waiting_[head_].pop_front();
        return true;
      }
      ++head_;  // done, and every block written
      changed_.notify_all();
    }
  }
  // Ends the work: every wait returns.
  void stop() {
    const std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  std::size_t free_blocks() const { return free_.size() + (most_blocks_ - made_); }

  std::mutex lock_;
  std::condition_variable changed_;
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
    Block block;
    while (queue.next(block)) {
      out.put_unbuffered({block.bytes.data(), block.length});
      queue.give_back(std::move(block.bytes));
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
