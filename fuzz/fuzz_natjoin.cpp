// libFuzzer target: the input bytes as a whole input file, run through read ->
// join -> write in memory. A natjoin::Error is an expected outcome (input
// outside the format); anything else that escapes, any sanitizer report and
// any broken output invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "natjoin.h"
#include "reader.h"
#include "store.h"
#include "writer.h"

namespace {

// A few KiB of input can ask for a huge join: the fuzz target, not the tool,
// bounds it. The output is cut off past outputlimit bytes; an input whose join
// steps before the last could materialise more than steplimit rows is skipped.
constexpr std::size_t outputlimit = 8u << 20;
constexpr std::size_t steplimit = 1u << 20;

[[noreturn]] void broken(const char* what, std::string_view text, const std::string& out) {
  std::fprintf(stderr, "invariant broken: %s\ninput (%zu bytes), output (%zu bytes):\n%.*s\n", what,
               text.size(), out.size(), static_cast<int>(out.size() < 2000 ? out.size() : 2000),
               out.data());
  std::abort();
}

std::size_t times(std::size_t a, std::size_t b) {
  if (a != 0 && b > steplimit / a) return steplimit + 1;
  return a * b;
}

// Whether the join steps before the last stay within steplimit rows each, by
// the product of their sides' row counts. Input the reader rejects passes, so
// that process() reports it.
bool smallenough(std::string_view text) {
  natjoin::Store store;
  try {
    store = natjoin::readtables(text, "input");
  } catch (const natjoin::Error&) {
    return true;
  }
  std::optional<std::size_t> first;
  std::size_t rows = 0;
  const std::size_t count = store.join.size();
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const auto slot = natjoin::getindex(store, store.join[i]);
    if (!slot) return true;  // process() fails on it before any join runs
    const std::size_t own = store.tables[*slot].rows.size();
    if (i == 0) {
      first = slot;
      rows = own;
      continue;
    }
    // A step whose right side is the first table joins the result so far
    // with itself.
    rows = times(rows, *slot == *first ? rows : own);
    if (rows > steplimit) return false;
  }
  return true;
}

// The first line of TEXT as the tool reads it: up to the first LF, without
// one CR that ends it.
std::string_view firstline(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!smallenough(text)) return 0;

  std::optional<natjoin::StringOutput> out;
  try {
    natjoin::process(text, "input", [&]() -> natjoin::Output& { return out.emplace(outputlimit); });
  } catch (const natjoin::Error& e) {
    const std::string_view msg = e.what();
    if (msg.substr(0, 9) != "natjoin: " || msg.find('\n') != std::string_view::npos)
      broken("an error message is not one 'natjoin: ' line", text, std::string(msg));
    if (out) broken("process() failed after it opened the output", text, std::string(msg));
    return 0;
  } catch (const natjoin::StringOutput::TooLarge&) {
    return 0;
  }
  if (!out) broken("process() succeeded without opening the output", text, std::string());

  const std::string& got = out->text();
  const std::string head = std::string(firstline(text)) + "\n\n";
  if (got.compare(0, head.size(), head) != 0)
    broken("the output does not start with line 1 and an empty line", text, got);
  if (got.empty() || got.back() != '\n') broken("the output does not end in LF", text, got);
  if (got.find("\nresult(") == std::string::npos)
    broken("the output has no \"\\nresult(\" heading", text, got);
  return 0;
}
