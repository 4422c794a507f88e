#include "format.h"

#include <cstring>

#include "copy.h"
#include "lines.h"
#include "piece_output.h"

namespace natjoin {

namespace {

// Writes the lines from the third on: each line as it is, each line end a
// single LF. The lines up to one that holds a CR go out as they stand, that
// one without the CR of its line end, if it has one; its LF goes out with
// the lines after it.
void write_rest(Output& out, std::string_view rest) {
  while (!rest.empty()) {
    const void* cr = std::memchr(rest.data(), '\r', rest.size());
    if (!cr) {
      out.put_input(rest);
      if (rest.back() != '\n') out.put('\n');
      return;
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

// Writes result rows as the join hands them over.
class RowWriter : public GroupSink {
 public:
  RowWriter(Output& out, const JoinResult& result) : out_(out), result_(result) {}

  void group(std::span<const std::string_view> left, std::size_t first,
             std::size_t count) override {
    if (const JoinResult::AddedLines* lines = result_.added_lines()) {
      // The left row's text, with room to be read a word at a time.
      const std::size_t length = join(left);
      line_.resize(length + word_slack);
      out_.put_before_lines({line_.data(), length}, lines->text.data(), lines->ends.data(), first,
                            count);
      return;
    }
    std::string_view line = left[0];
    if (left.size() > 1) {  // the texts of several sources
      const std::size_t length = join(left);
      line = {line_.data(), length};
    }
    out_.put_lines(line, count, result_.adds_columns(),
                   [&](std::size_t k) { return result_.added_text(first + k); });
  }

 private:
  // Puts the texts of LEFT's sources, a ',' between two, into line_;
  // returns their length.
  std::size_t join(std::span<const std::string_view> left) {
    line_.clear();
    for (std::size_t s = 0; s < left.size(); ++s) {
      if (s) line_.push_back(',');
      line_.append(left[s]);
    }
    return line_.size();
  }

  Output& out_;
  const JoinResult& result_;
  std::string line_;
};

}  // namespace

void write_echo(Output& out, std::string_view text) {
  Lines lines(text);
  const std::string_view first = lines.next();
  if (!lines.done()) lines.next();  // line 2 is replaced by an empty line
  const std::string_view rest = lines.remaining();
  // Nothing changes when line 2 is already empty and no CR follows it: the
  // text goes out as it is.
  const std::size_t head = static_cast<std::size_t>(rest.data() - text.data());
  if (head == first.size() + 2 && text[first.size()] == '\n' && text[head - 1] == '\n' &&
      !std::memchr(rest.data(), '\r', rest.size())) {
    out.put_input(text);
    if (text.back() != '\n') out.put('\n');
    return;
  }
  out.put(first);
  out.put("\n\n");
  write_rest(out, rest);
}

void write_heading(Output& out, const std::vector<std::string_view>& declarations) {
  out.put("\nresult(");
  for (std::size_t c = 0; c < declarations.size(); ++c) {
    if (c) out.put(", ");
    out.put(declarations[c]);
  }
  out.put(")\n");
}

void write_rows(Output& out, const JoinResult& result) {
  RowWriter writer(out, result);
  result.run(writer);
}

void write_output(Output& out, std::string_view text, const JoinResult& result,
                  const Parallelism& parallelism, bool echoed) {
  const auto lead = [&] {
    if (!echoed) write_echo(out, text);
    write_heading(out, result.declarations());
  };
  // Only left rows that give few result rows each are shared out: where
  // each gives many, the work is copying them, which one thread does at the
  // pace of the writes.
  constexpr double most_rows_a_left_row = 16;
  const std::size_t rows = result.left_rows();
  const double expected = result.rows_expected();
  const std::size_t pieces = expected <= most_rows_a_left_row * static_cast<double>(rows)
                                 ? parallelism.pieces(static_cast<double>(rows), rows)
                                 : 1;
  if (pieces <= 1) {
    lead();
    write_rows(out, result);
  } else {
    // Runs of left rows, each formatted apart; their notes are put together
    // in row order.
    std::vector<JoinResult::RunNotes> notes(pieces);
    write_pieces(
        out, pieces, parallelism.threads,
        [&](std::size_t piece, Output& piece_out) {
          RowWriter writer(piece_out, result);
          result.run_rows(writer, piece_start(piece, pieces, rows),
                          piece_start(piece + 1, pieces, rows), notes[piece]);
        },
        lead);
    JoinResult::RunNotes all;
    for (const JoinResult::RunNotes& n : notes) all.add(n);
    result.report(all);
  }
  out.flush();
}

}  // namespace natjoin
