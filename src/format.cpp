#include "format.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "copy.h"
#include "lines.h"
#include "piece_output.h"
#include "result_text.h"
#include "threads.h"

namespace natjoin {

namespace {

// How much of the text one scan for CR covers before it is written: the
// writes begin at once and find the bytes still in cache, rather than after
// a scan of the whole text.
constexpr std::size_t echo_stretch = 1 << 20;

// Writes the lines of REST: each line as it is, each line end a single LF.
// The lines up to one that holds a CR go out as they stand, that one without
// the CR of its line end, if it has one; its LF goes out with the lines
// after it. REST is scanned and written a stretch at a time.
void write_rest(Output& out, std::string_view rest) {
  while (!rest.empty()) {
    const std::size_t stretch = std::min(rest.size(), echo_stretch);
    const void* cr = std::memchr(rest.data(), '\r', stretch);
    if (!cr) {
      out.put_input(rest.substr(0, stretch));
      if (stretch == rest.size() && rest.back() != '\n') out.put('\n');
      rest.remove_prefix(stretch);
      continue;
    }
    const std::size_t lf = rest.find('\n', static_cast<const char*>(cr) - rest.data());
    out.put_input(without_cr(rest.substr(0, lf)));
    if (lf == std::string_view::npos) {
      out.put('\n');
      return;
    }
    rest.remove_prefix(lf);
  }
}

constexpr std::string_view empty_quoted = "''";

// Writes result rows as the stream hands them over.
class RowWriter : public GroupSink {
 public:
  RowWriter(Output& out, const AddedTexts& added) : out_(out), added_(added) {}

  void group(std::span<const std::string_view> left, std::size_t first,
             std::size_t count) override {
    if (const LineEnds* lines = added_.lines) {
      // The left row's text, with room to be read a word at a time.
      const std::size_t length = join_cells(left, line_);
      line_.resize(length + word_slack);
      out_.put_before_lines({line_.data(), length}, lines->text.data(), lines->ends.data(), first,
                            count);
      return;
    }
    std::string_view line = left[0];
    if (left.size() > 1) {  // the texts of several sources
      const std::size_t length = join_cells(left, line_);
      line = {line_.data(), length};
    }
    const Texts* added = added_.texts;
    // Only the empty value of a result of one bare column makes an empty
    // line, which would end the table: it is written quoted.
    if (line.empty() && !added) line = empty_quoted;
    out_.put_lines(line, count, added != nullptr, between_cells, line_end,
                   [&](std::size_t k) { return (*added)[first + k]; });
  }

 private:
  Output& out_;
  const AddedTexts added_;
  std::string line_;
};

}  // namespace

void write_echo(Output& out, std::string_view text) {
  Lines lines(text);
  const std::string_view first = lines.next();
  if (!lines.done()) lines.next();  // line 2 is replaced by an empty line
  const std::string_view rest = lines.remaining();
  // When line 1 ends in a bare LF and line 2 is already empty, the lines
  // before the rest go out as they stand.
  const std::size_t head = static_cast<std::size_t>(rest.data() - text.data());
  if (head == first.size() + 2 && text[first.size()] == '\n' && text[head - 1] == '\n') {
    write_rest(out, text);
    return;
  }
  out.put(first);
  out.put("\n\n");
  write_rest(out, rest);
}

namespace {

// Writes an empty line and the heading "result(...)" of DECLARATIONS.
void write_heading(Output& out, const std::vector<std::string_view>& declarations) {
  out.put("\nresult(");
  for (std::size_t c = 0; c < declarations.size(); ++c) {
    if (c) out.put(", ");
    out.put(declarations[c]);
  }
  out.put(")\n");
}

// Writes the rows of STREAM, one line each.
void write_rows(Output& out, const ResultStream& stream) {
  RowWriter writer(out, stream.added());
  stream.each_group(writer);
}

// Writes the rows of STREAM, those of a large result formatted on as many
// threads as PARALLELISM gives; LEAD() writes what comes before them,
// meanwhile.
template <class Lead>
void write_rows(Output& out, const ResultStream& stream, const Parallelism& parallelism,
                Lead&& lead) {
  // Only left rows that give few result rows each are shared out: where
  // each gives many, the work is copying them, which one thread does at the
  // pace of the writes.
  constexpr double most_rows_a_left_row = 16;
  const std::size_t rows = stream.left_rows();
  const double expected = stream.rows_expected();
  const std::size_t pieces = expected <= most_rows_a_left_row * static_cast<double>(rows)
                                 ? parallelism.pieces(static_cast<double>(rows), rows)
                                 : 1;
  if (pieces <= 1) {
    lead();
    write_rows(out, stream);
    return;
  }
  // Runs of left rows, each formatted apart; their notes are put together
  // in row order.
  const AddedTexts added = stream.added();
  std::vector<ResultStream::StreamNotes> notes(pieces, stream.fresh_notes());
  write_pieces(
      out, pieces, parallelism.threads,
      [&](std::size_t piece, Output& piece_out) {
        RowWriter writer(piece_out, added);
        stream.groups_of(writer, piece_start(piece, pieces, rows),
                         piece_start(piece + 1, pieces, rows), notes[piece]);
      },
      lead);
  ResultStream::StreamNotes all = stream.fresh_notes();
  for (const ResultStream::StreamNotes& n : notes) all.add(n);
  stream.report(all);
}

}  // namespace

OutputWriter::OutputWriter(Output& out, const RunContext& run, bool unseen) : out_(out), run_(run) {
  // An output that no one sees before it is committed gets its echo while
  // the tables are read and cut, on a thread of its own: a failure leaves it unseen.
  if (!unseen ||
      !run.parallelism.shares(static_cast<double>(run.text.size()) / Parallelism::bytes_a_row))
    return;
  echo_ = thread_or_none([this] {
    try {
      write_echo(out_, run_.text);
    } catch (...) {
      echo_error_ = std::current_exception();
    }
  });
}

void OutputWriter::write(const ResultStream& stream) {
  assert(!std::exchange(written_, true) && "OutputWriter::write is called once");
  // Without a thread, the echo comes with the rest. With one, the rows'
  // first pieces are formatted while it ends: the writing thread waits for
  // it only before it writes the heading.
  const bool echoed = echo_.joinable();
  write_rows(out_, stream, run_.parallelism, [&] {
    if (echoed) echo_.join();
    if (echo_error_) std::rethrow_exception(echo_error_);
    if (!echoed) write_echo(out_, run_.text);
    write_heading(out_, stream.declarations());
  });
  out_.flush();
}

void write_output(Output& out, const RunContext& run, const ResultStream& stream) {
  OutputWriter(out, run, false).write(stream);
}

}  // namespace natjoin
