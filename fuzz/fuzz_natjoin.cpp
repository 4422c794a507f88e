// libFuzzer target: the input bytes as a whole input file, run through the
// tool's read -> join -> write path in memory and through the reference in
// reference.h. Where the reference expects an output, the tool's must be the
// same bytes; where it expects a failure, the tool must fail, naming the same
// line, in one "natjoin: " line, before it opens the output; and the result
// table, read back alone, gives the same rows with no warning of a row. Any disagreement,
// any other exception and any sanitizer report is a finding.
#ifdef NDEBUG
#error "the fuzz target checks the tool's invariants: build it with assertions on"
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "errors.h"
#include "format.h"
#include "join_plan.h"
#include "output.h"
#include "parse.h"
#include "reference.h"
#include "result_stream.h"
#include "run_context.h"

namespace {

// A few KiB of input can ask for a huge join. An input whose join costs the
// reference more than this (row pairs looked at, cells joined and result
// bytes) is skipped: it would run slowly and check little that a smaller one
// does not.
constexpr std::size_t budget = 2048;

// What the tool made of an input.
struct Run {
  enum class Kind { output, error, toolarge } kind = Kind::output;
  std::string text;     // the output, or the error message
  bool opened = false;  // whether it opened the output
  std::string warnings;
  std::size_t table = 0;  // where the result table begins in the output
};

// Every warning is one line that names the input's line and says it is a
// warning: a byte of the input that could end a line is shown escaped.
void check_warnings(std::string_view text) {
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (end == std::string_view::npos || line.substr(0, 15) != "natjoin: input:" ||
        line.find(": warning: ") == std::string_view::npos || line.find('\r') != line.npos)
      std::abort();
    text.remove_prefix(end + 1);
  }
}

// Runs the tool; output past LIMIT bytes stops it. The only code here that
// names the tool's own interface: adapt this when that changes.
Run runtool(std::string_view input, std::size_t limit) {
  std::optional<natjoin::StringOutput> out;
  try {
    // The warnings are looked for as a run looks for them, and written out.
    natjoin::Warnings warnings;
    const natjoin::RunContext run{input, "input", warnings, {}};
    const natjoin::Catalog catalog = natjoin::read_catalog(run);
    const natjoin::JoinPlan plan = natjoin::plan_join(catalog, run);
    const natjoin::ResultStream stream = natjoin::stream_of(plan, run);
    natjoin::write_output(out.emplace(limit), run, stream);
    std::string shown = warnings.text();
    check_warnings(shown);
    // The result table follows the echo and one empty line.
    natjoin::StringOutput echo(limit);
    natjoin::write_echo(echo, input);
    return {Run::Kind::output, std::move(out->text()), true, std::move(shown),
            echo.text().size() + 1};
  } catch (const natjoin::Error& e) {
    return {Run::Kind::error, e.what(), out.has_value(), {}, 0};
  } catch (const natjoin::StringOutput::TooLarge&) {
    return {Run::Kind::toolarge, std::string(), true, {}, 0};
  }
}

// The result table of RUN's output: its heading line and rows.
std::string_view result_table(const Run& run) {
  return std::string_view(run.text).substr(run.table);
}

// Whether a warning of TEXT names a row line of the result table read back
// alone (line 4 on), but for a row that reads like the table's own schema
// line, which a value may well do (or the count of such rows).
bool warns_of_a_row(std::string_view text) {
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    if (line.find("reads like the schema line") != std::string_view::npos ||
        line.ends_with("(rows that read like a schema line)"))
      continue;
    const std::string_view head = "natjoin: input:";
    if (std::strtoul(std::string(line.substr(head.size())).c_str(), nullptr, 10) >= 4) return true;
  }
  return false;
}

// The line that a message "natjoin: input:LINE: ..." names; 0 for none.
std::size_t messageline(std::string_view msg) {
  constexpr std::string_view head = "natjoin: input:";
  if (msg.substr(0, head.size()) != head) return 0;
  return std::strtoul(std::string(msg.substr(head.size())).c_str(), nullptr, 10);
}

// The number of the first line where A and B differ, from 1.
std::size_t firstdiff(std::string_view a, std::string_view b) {
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  std::size_t line = 1;
  for (std::size_t i = 0; i < at; ++i) line += a[i] == '\n';
  return line;
}

void show(const char* what, std::string_view text) {
  const int n = static_cast<int>(text.size() < 4000 ? text.size() : 4000);
  std::fprintf(stderr, "--- %s (%zu bytes):\n%.*s\n", what, text.size(), n, text.data());
}

[[noreturn]] void broken(const std::string& what, std::string_view input, const Run& got,
                         const reference::Expected& want) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  show("input", input);
  show("tool", got.text);
  if (want.kind == reference::Expected::Kind::output) show("reference", want.output);
  std::abort();
}

// Every result reads back: its table, read alone, gives the same rows with
// nothing to warn of. (A heading may not read back: declarations are
// written as they stand, and one that could close the list only as the
// last one is not always last in the result.)
void check_read_back(std::string_view input, const Run& got, const reference::Expected& want) {
  const std::string_view table = result_table(got);
  const std::string again = "join(result)\n\n" + std::string(table);
  const Run back = runtool(again, again.size() + table.size() + 64);
  if (back.kind != Run::Kind::output) return;
  const std::string_view read = result_table(back);
  const std::string_view heading = table.substr(0, table.find('\n'));
  if (read.substr(0, read.find('\n')) != heading) return;
  if (read != table) {
    show("read back", back.text);
    broken("the result does not read back as the same rows", input, got, want);
  }
  if (warns_of_a_row(back.warnings)) {
    show("warnings read back", back.warnings);
    broken("the result read back warns of a row", input, got, want);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Kind = reference::Expected::Kind;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const reference::Expected want = reference::expect(input, budget);
  if (want.kind == Kind::toolarge) return 0;

  // An output longer than the expected one is wrong, so the tool stops there;
  // it runs again with room to spare, to show what it writes.
  Run got = runtool(input, want.output.size());
  if (got.kind == Run::Kind::toolarge) got = runtool(input, want.output.size() + (1u << 20));

  if (got.kind == Run::Kind::error) {
    const std::string_view msg = got.text;
    if (msg.substr(0, 9) != "natjoin: " || msg.find('\n') != std::string_view::npos)
      broken("an error message is not one 'natjoin: ' line", input, got, want);
    if (got.opened) broken("the tool failed after it opened the output", input, got, want);
    if (want.kind != Kind::error)
      broken("the tool fails where the reference joins", input, got, want);
    if (messageline(msg) != want.line)
      broken("the message names line " + std::to_string(messageline(msg)) +
                 ", the reference line " + std::to_string(want.line),
             input, got, want);
    return 0;
  }
  if (want.kind == Kind::error)
    broken(
        "the tool writes an output where the reference fails on line " + std::to_string(want.line),
        input, got, want);
  if (got.kind == Run::Kind::toolarge)
    broken("the tool writes over 1 MiB more than the reference", input, got, want);
  if (got.text != want.output)
    broken("the output differs from the reference's from line " +
               std::to_string(firstdiff(got.text, want.output)),
           input, got, want);
  check_read_back(input, got, want);
  return 0;
}
