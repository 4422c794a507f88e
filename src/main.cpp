// natjoin INPUT OUTPUT: joins the tables of INPUT and writes them, with the
// joined table "result", to OUTPUT. The entry: the forms of the call (two
// file names; --strict, --help, --version), the run (load, catalog, plan,
// cuts, steps, result stream, write, commit), and the exit statuses.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "errors.h"
#include "format.h"
#include "input.h"
#include "interrupt.h"
#include "join_plan.h"
#include "output_file.h"
#include "parse.h"
#include "piece_output.h"
#include "result_stream.h"
#include "run_context.h"
#include "threads.h"
#include "warnings.h"

namespace {

// Exit statuses.
constexpr int success = 0;
constexpr int wrong_arguments = 1;
constexpr int failure = 2;

// The message for a wrong argument count, in single-byte text.
constexpr char usage[] = "Hib\xe1s param\xe9terez\xe9s!\n";

#ifndef NATJOIN_VERSION
#error "NATJOIN_VERSION is set by CMake, from project()"
#endif

// What --help prints.
constexpr char help[] =
    "Usage: natjoin [--strict] [--] INPUT OUTPUT\n"
    "       natjoin --help | --version\n"
    "\n"
    "Joins the tables that the first line of INPUT lists, from left to right, on\n"
    "the attribute declarations they share (a cross product where they share\n"
    "none), and writes a copy of INPUT followed by the joined table, 'result', to\n"
    "OUTPUT. '-' is standard input as INPUT and standard output as OUTPUT.\n"
    "Exactly two arguments are always the two files, whatever they look like.\n"
    "\n"
    "Options:\n"
    "  --strict    a warning fails the run: the warnings, then an error, status 2,\n"
    "              and OUTPUT left as it was\n"
    "  --          the two files follow, even if a name begins with '-'\n"
    "  -h, --help  print this text\n"
    "  --version   print the version\n"
    "\n"
    "Environment:\n"
    "  NATJOIN_THREADS  how many threads join (1 to 1024); by default as many as\n"
    "                   the CPUs the run may use\n"
    "\n"
    "Exit status:\n"
    "  0  OUTPUT was written; warnings, if any, are on standard error\n"
    "  1  the arguments are none of the forms above: a fixed message on standard\n"
    "     output (in Latin-1), nothing touched\n"
    "  2  any other failure: one line on standard error, after the warnings;\n"
    "     OUTPUT not created, or left as it was\n"
    "\n"
    "The manual: man natjoin (in the source tree: man -l man/natjoin.1).\n";

// What the command line asks for.
struct Call {
  enum What { join, show_help, show_version, wrong } what = wrong;
  const char* input = nullptr;
  const char* output = nullptr;
  bool strict = false;            // --strict: a warning fails the run
  const char* unknown = nullptr;  // the option not known, for a wrong call
};

// Exactly two arguments are the two files, whatever they look like;
// otherwise options come first, "--" ends them, and two files follow, or
// --help or --version stands alone. "-" is a file, not an option.
Call read_call(int argc, char** argv) {
  Call call;
  if (argc == 3) {
    call.what = Call::join;
    call.input = argv[1];
    call.output = argv[2];
    return call;
  }
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    call.what = Call::show_help;
    return call;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    call.what = Call::show_version;
    return call;
  }
  int next = 1;
  for (; next < argc && argv[next][0] == '-' && argv[next][1] != '\0'; ++next) {
    if (std::strcmp(argv[next], "--") == 0) {
      ++next;
      break;
    }
    if (std::strcmp(argv[next], "--strict") == 0) {
      call.strict = true;
      continue;
    }
    // --help and --version stand alone: with anything else, a wrong call.
    if (std::strcmp(argv[next], "--help") != 0 && std::strcmp(argv[next], "-h") != 0 &&
        std::strcmp(argv[next], "--version") != 0)
      call.unknown = argv[next];
    return call;
  }
  if (argc - next == 2) {
    call.what = Call::join;
    call.input = argv[next];
    call.output = argv[next + 1];
  }
  return call;
}

// Keeps a closed standard stream closed in effect: /dev/null takes its
// descriptor, open the other way round, so that no file the run opens lands
// there and every use of the stream fails with EBADF, as it would have.
void hold_closed_standard_streams() {
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    // The lower ones are open by now, so open() takes FD.
    if (::fcntl(fd, F_GETFD) == -1) ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
  }
}

// A stream's join line is checked as soon as it has come.
void check_join_line(std::string_view line, std::string_view name) {
  natjoin::parse_join_line(line, name);
}

// Every check of the input runs before anything is written where it could
// be seen (only the count of a step's rows comes after the output is
// opened), and the input is checked unchanged before the output is put in
// place: a run that fails leaves the output as it was. A failure is reported only once the input is
// known not to have changed under the run. WARNINGS gathers what the run
// notices; STRICT makes any of them a failure, found before the output is
// put in place (an output written in place is held back until then).
void run(const char* input_path, const char* output_path, bool strict,
         natjoin::Warnings& warnings) {
  natjoin::Parallelism parallelism;
  parallelism.threads = natjoin::thread_count(std::getenv("NATJOIN_THREADS"));
  natjoin::share_heap_under_address_limit(parallelism.threads);
  natjoin::keep_thread_stacks_for_reuse();
  const char* input_name = natjoin::input_name(input_path);
  const natjoin::InputFile input = natjoin::load_input(input_path, check_join_line);
  parallelism.threads =
      natjoin::threads_within_address_limit(parallelism.threads, natjoin::piece_bytes_a_thread);
  input.while_reading(input_name, [&] {
    natjoin::refuse_input_as_output(output_path, input);
    const natjoin::RunContext context{input.text(), input_name, warnings, parallelism};
    const natjoin::Catalog catalog = natjoin::read_catalog(context);
    const natjoin::JoinPlan plan = natjoin::plan_join(catalog, context);
    natjoin::FileOutput out(output_path);
    if (strict) out.hold_back();
    out.copy_from(input, input_name);
    natjoin::OutputWriter writer(out, input.text(), parallelism, out.replaces() || out.held_back());
    const natjoin::ResultStream stream = natjoin::stream_of(plan, context);
    writer.write(stream);
    input.check_unchanged(input_name);
    if (strict && !warnings.empty()) {
      const std::size_t count = warnings.count();
      natjoin::fail(input_name,
                    count == 1
                        ? std::string("1 warning, and --strict makes it an error")
                        : std::to_string(count) + " warnings, and --strict makes them errors");
    }
    out.commit();
  });
}

void show(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Writes TEXT, the answer to --help or --version, on standard output; the
// exit status.
int print(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return success;
  show(std::string("natjoin: standard output: ") + std::strerror(errno) + '\n');
  return failure;
}

}  // namespace

int main(int argc, char** argv) {
  const Call call = read_call(argc, argv);
  switch (call.what) {
    case Call::show_help:
      return print(help);
    case Call::show_version:
      return print("natjoin " NATJOIN_VERSION "\n");
    case Call::wrong:
      std::fwrite(usage, 1, sizeof usage - 1, stdout);
      if (call.unknown)
        show("natjoin: unknown option " + natjoin::printable(call.unknown) +
             " (natjoin --help lists the options)\n");
      return wrong_arguments;
    case Call::join:
      break;
  }
  hold_closed_standard_streams();
  natjoin::handle_fatal_signals();
  natjoin::Warnings warnings;
  try {
    try {
      run(call.input, call.output, call.strict, warnings);
    } catch (const std::bad_alloc&) {
      natjoin::fail(natjoin::input_name(call.input), "out of memory");
    }
  } catch (const natjoin::Error& e) {
    // The warnings found so far explain many a failure: they come first,
    // the error last.
    show(warnings.text());
    show(std::string(e.what()) + '\n');
    return failure;
  }
  show(warnings.text());
  return success;
}
