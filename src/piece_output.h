// Output made on several threads at once and written in one order. The
// output is cut into numbered pieces; each is formatted, on whichever thread
// takes it, into blocks of its own, and the calling thread writes the blocks
// to the destination in piece order: the bytes are those one thread would
// write formatting the pieces one after another.
#pragma once

#include <cstddef>
#include <functional>

#include "output.h"

namespace natjoin {

// The blocks pieces are formatted into, and what they cost a thread: two
// blocks each (see write_pieces).
inline constexpr std::size_t piece_block_bytes = std::size_t{512} << 10;
inline constexpr std::size_t piece_bytes_a_thread = 2 * piece_block_bytes;

// Formats a piece: puts into OUT the bytes of piece PIECE.
using PieceFormat = std::function<void(std::size_t piece, Output& out)>;

// Writes to OUT the bytes that FORMAT puts for each piece from 0 to
// PIECES - 1, in piece order, formatted on THREADS threads, the calling one
// writing. A piece formatted ahead of its turn waits in its blocks, of
// which there are at most 2 * THREADS + 2 of 512 KiB: the memory stays the
// same however large the pieces are. The first failure, in formatting or in
// writing, stops the rest and is thrown once every thread has stopped.
// LEAD, when there is one, puts the bytes that come before the pieces, on
// the writing thread, while the first pieces are formatted.
void write_pieces(Output& out, std::size_t pieces, std::size_t threads, const PieceFormat& format,
                  const std::function<void()>& lead = {});

}  // namespace natjoin
