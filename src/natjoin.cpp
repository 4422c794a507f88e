/*
 * Runs a join from the argument count to the exit status: the input is read, its tables joined,
 * and the result written and committed. The output is opened through a callback, only once the
 * join has succeeded.
 */
#include "natjoin.h"

#include <sys/stat.h>

#include <cstdio>
#include <new>
#include <optional>

#include "join.h"
#include "reader.h"
#include "writer.h"

namespace natjoin {

namespace {

// The message for a wrong argument count, in single-byte text.
constexpr char usage[] = "Hib\xe1s param\xe9terez\xe9s!\n";

// Fails when OUTPUT names the input file itself, through links too.
void checknotinput(const char* output, const Input& input) {
  struct stat st {};
  // Device and inode together identify a file; an output that does not exist yet fails stat() and
  // passes.
  if (::stat(output, &st) == 0 && st.st_dev == input.dev && st.st_ino == input.ino)
    fail(output, "is the input file; writing it would destroy the input");
}

}  // namespace

void process(std::string_view text, std::string_view file, const std::function<Output&()>& open) {
  const Store store = readtables(text, file);
  const Final result = joinall(store, file);
  write(open(), text, result);
}

int run(int argc, char** argv) {
  if (argc != 3) {
    std::fwrite(usage, 1, sizeof usage - 1, stdout);
    return 1;
  }
  const char* inpath = argv[1];
  const char* outpath = argv[2];
  try {
    try {
      const Input input = readinput(inpath);
      checknotinput(outpath, input);
      std::optional<FileOutput> out;
      process(input.text(), inpath, [&]() -> Output& { return out.emplace(outpath); });
      // process() returns only after calling open(), so out holds a file here.
      out->commit();
    } catch (const std::bad_alloc&) {
      // An exception leaving this handler is caught by the outer try, not by a handler beside it.
      fail(inpath, "out of memory");
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  return 0;
}

}  // namespace natjoin
