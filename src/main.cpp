// natjoin INPUT OUTPUT: joins the tables of INPUT and writes them, with the
// joined table "result", to OUTPUT. The entry: the forms of the call (two
// file names; --strict, --all-warnings, --help, --version), the run (load, catalog, plan,
// cuts, steps, result stream, write, commit), and the exit statuses.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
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
#include "sanitized.h"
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
    "Usage: natjoin [--strict] [--all-warnings] [--] INPUT OUTPUT\n"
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
    "  --all-warnings  every warning, not the first few of a kind and a count\n"
    "              of the rest\n"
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
    "     output (in Latin-1), one line on standard error that says why, nothing\n"
    "     touched\n"
    "  2  any other failure: one line on standard error, after the warnings;\n"
    "     OUTPUT not created, or left as it was\n"
    "\n"
    "The manual: man natjoin (in the source tree: man -l man/natjoin.1).\n";

// What the command line asks for.
struct Call {
  enum What { join, show_help, show_version, wrong } what = wrong;
  const char* input = nullptr;
  const char* output = nullptr;
  bool strict = false;        // --strict: a warning fails the run
  bool all_warnings = false;  // --all-warnings: none summed up
  bool after_dashes = false;  // "--" stood before the files: their names mean what they say
  std::string why;            // for a wrong call: its line on standard error
};

bool is_option(const char* argument, const char* option) {
  return std::strcmp(argument, option) == 0;
}
bool stands_alone(const char* argument) {
  return is_option(argument, "--help") || is_option(argument, "-h") ||
         is_option(argument, "--version");
}

// "N arguments", for the line of a wrong call.
std::string arguments(int count) {
  if (count == 0) return "no arguments";
  return std::to_string(count) + (count == 1 ? " argument" : " arguments");
}

// The line of a wrong call that got COUNT arguments where it wanted
// EXPECTED.
std::string wrong_form(const std::string& expected, int count) {
  return "natjoin: expected " + expected + ", got " + arguments(count) +
         " (natjoin --help lists the forms)\n";
}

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
  if (argc == 2 && (is_option(argv[1], "--help") || is_option(argv[1], "-h"))) {
    call.what = Call::show_help;
    return call;
  }
  if (argc == 2 && is_option(argv[1], "--version")) {
    call.what = Call::show_version;
    return call;
  }
  int next = 1;
  for (; next < argc && argv[next][0] == '-' && argv[next][1] != '\0'; ++next) {
    if (is_option(argv[next], "--")) {
      call.after_dashes = true;
      ++next;
      break;
    }
    if (is_option(argv[next], "--strict")) {
      call.strict = true;
      continue;
    }
    if (is_option(argv[next], "--all-warnings")) {
      call.all_warnings = true;
      continue;
    }
    // --help and --version stand alone: with anything else, a wrong call.
    if (stands_alone(argv[next]))
      call.why = wrong_form(natjoin::printable(argv[next]) + " alone", argc - 1);
    else
      call.why = "natjoin: unknown option " + natjoin::printable(argv[next]) +
                 " (natjoin --help lists the options)\n";
    return call;
  }
  if (argc - next == 2) {
    call.what = Call::join;
    call.input = argv[next];
    call.output = argv[next + 1];
  } else if (next == 1) {
    call.why = wrong_form("INPUT OUTPUT", argc - 1);
  } else {
    call.why = wrong_form("INPUT OUTPUT after " + natjoin::printable(argv[next - 1]), argc - next);
  }
  return call;
}

// What the message of a missing INPUT adds when its name looks like an
// option: as one of two arguments it is a file, but it may have been meant
// as the option.
std::string as_option(const char* input) {
  const std::string option = natjoin::printable(input);
  if (stands_alone(input))
    return " (as an option, " + option + " stands alone: natjoin " + natjoin::unquoted(input) + ")";
  if (is_option(input, "--strict") || is_option(input, "--all-warnings") || is_option(input, "--"))
    return " (as an option, " + option + " comes before both files: natjoin " +
           natjoin::unquoted(input) + " INPUT OUTPUT)";
  return " (as an option, " + option + " is unknown: natjoin --help lists the options)";
}

// Warns of an OUTPUT whose name begins with "--", unless "--" before the
// files said that a file is meant: most likely an option in the wrong place.
void warn_of_output_like_an_option(const Call& call, natjoin::Warnings& warnings) {
  if (call.after_dashes || std::strncmp(call.output, "--", 2) != 0) return;
  warnings.add("outputs named like an option", 0, call.output, 0, [&] {
    return "taken as the output file's name, not as an option (options come before both files; ./" +
           natjoin::unquoted(call.output) + " names that file without this warning)";
  });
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

// Loads the call's input; a missing one named like an option says how the
// option is given.
natjoin::InputFile load(const Call& call) {
  try {
    return natjoin::load_input(call.input, check_join_line);
  } catch (const natjoin::Error& e) {
    const char* name = call.input;
    const bool like_an_option = !call.after_dashes && name[0] == '-' && name[1] != '\0';
    if (!like_an_option || ::access(name, F_OK) == 0 || errno != ENOENT) throw;
    throw natjoin::Error(e.what() + as_option(name));
  }
}

void show(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Ends a run whose output is committed, its WARNINGS shown: what the run
// holds (the input's mapping, its cuts and indexes, tens of MB on a large
// input) is left for the kernel to drop with the process, at once, rather
// than freed and unmapped piece by piece on the way out (5 ms of a run of
// 130 ms). The sanitizer builds return and free it all, so that a leak
// still shows.
void end_committed_run(const natjoin::Warnings& warnings) {
#ifndef NATJOIN_SANITIZED
  show(warnings.text());
  std::fflush(stderr);
  std::_Exit(success);
#else
  (void)warnings;
#endif
}

// Every check of the input runs before anything is written where it could
// be seen (only the count of a step's rows comes after the output is
// opened), and the input is checked unchanged before the output is put in
// place: a run that fails leaves the output as it was. A failure is reported only once the input is
// known not to have changed under the run. WARNINGS gathers what the run
// notices; the call's --strict makes any of them a failure, found before the
// output is put in place (an output written in place is held back until then).
void join_files(const Call& call, natjoin::Warnings& warnings) {
  warn_of_output_like_an_option(call, warnings);
  natjoin::Parallelism parallelism;
  parallelism.threads = natjoin::thread_count(std::getenv("NATJOIN_THREADS"));
  natjoin::share_heap_under_address_limit(parallelism.threads);
  natjoin::keep_thread_stacks_for_reuse();
  const char* input_name = natjoin::input_name(call.input);
  const natjoin::InputFile input = load(call);
  parallelism.threads =
      natjoin::threads_within_address_limit(parallelism.threads, natjoin::piece_bytes_a_thread);
  natjoin::allow_helpers(parallelism.threads - 1);
  input.while_reading(input_name, [&] {
    natjoin::refuse_input_as_output(call.output, input);
    const natjoin::RunContext context{input.text(), input_name, warnings, parallelism};
    // An output that opening has no effect on (a file, made new beside its
    // place, or a descriptor of the process's own) is opened first, so that
    // the echo is written while the tables are read and cut; a failure to
    // open it is reported where it would have been, once the input is known
    // to be sound. A device, pipe or socket is opened once it is.
    std::optional<natjoin::FileOutput> out;
    std::exception_ptr open_error;
    std::optional<natjoin::OutputWriter> writer;
    const auto open = [&] {
      try {
        out.emplace(call.output);
      } catch (const natjoin::Error&) {
        open_error = std::current_exception();
        return;
      }
      if (call.strict) out->hold_back();
      out->copy_from(input, input_name);
      writer.emplace(*out, context, out->replaces() || out->held_back());
    };
    if (natjoin::opens_without_effect(call.output)) open();
    const natjoin::Catalog catalog = natjoin::read_catalog(context);
    const natjoin::JoinPlan plan = natjoin::plan_join(catalog, context);
    if (!out && !open_error) open();
    if (open_error) std::rethrow_exception(open_error);
    const natjoin::ResultStream stream = natjoin::stream_of(plan, context);
    writer->write(stream);
    input.check_unchanged(input_name);
    if (call.strict && !warnings.empty()) {
      const std::size_t count = warnings.count();
      natjoin::fail(input_name,
                    count == 1
                        ? std::string("1 warning, and --strict makes it an error")
                        : std::to_string(count) + " warnings, and --strict makes them errors");
    }
    out->commit();
    end_committed_run(warnings);
  });
}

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
      show(call.why);
      return wrong_arguments;
    case Call::join:
      break;
  }
  hold_closed_standard_streams();
  natjoin::handle_fatal_signals();
  natjoin::Warnings warnings(call.all_warnings);
  try {
    try {
      join_files(call, warnings);
    } catch (const std::bad_alloc&) {
      natjoin::fail(natjoin::input_name(call.input), "out of memory");
    }
  } catch (const natjoin::Error& e) {
    // A fault on the input's mapping on another thread may be telling the
    // same failure at this moment: it ends the process.
    if (!natjoin::take_last_word())
      for (;;) ::pause();
    // The warnings found so far explain many a failure: they come first,
    // the error last.
    show(warnings.text());
    show(std::string(e.what()) + '\n');
    return failure;
  }
  show(warnings.text());
  return success;
}
