// natjoin INPUT OUTPUT: joins the tables of INPUT and writes them, with the
// joined table "result", to OUTPUT. The entry: the argument check, the run
// read -> plan -> join -> write, and the exit statuses.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <thread>

#include "errors.h"
#include "format.h"
#include "input.h"
#include "interrupt.h"
#include "join_plan.h"
#include "join_run.h"
#include "output_file.h"
#include "parse.h"
#include "piece_output.h"
#include "threads.h"
#include "warnings.h"

namespace {

// Exit statuses.
constexpr int success = 0;
constexpr int wrong_arguments = 1;
constexpr int failure = 2;

// The message for a wrong argument count, in single-byte text.
constexpr char usage[] = "Hib\xe1s param\xe9terez\xe9s!\n";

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
// notices.
void run(const char* input_path, const char* output_path, natjoin::Warnings& warnings) {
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
    const natjoin::Catalog catalog =
        natjoin::read_catalog(input.text(), input_name, warnings, parallelism);
    const natjoin::JoinPlan plan = natjoin::plan_join(catalog, input_name, warnings);
    natjoin::FileOutput out(output_path);
    out.copy_from(input, input_name);
    // An output that is a temporary file until the end gets its echo while
    // the tables are cut, on a thread of its own: a failure leaves it unseen.
    bool echo_aside =
        out.replaces() && parallelism.shares(static_cast<double>(input.text().size()) /
                                             natjoin::Parallelism::bytes_a_row);
    std::exception_ptr echo_error;
    std::jthread echo;
    if (echo_aside) {
      echo = natjoin::thread_or_none([&] {
        try {
          natjoin::write_echo(out, input.text());
        } catch (...) {
          echo_error = std::current_exception();
        }
      });
      echo_aside = echo.joinable();  // without a thread, the echo comes with the rest
    }
    const natjoin::JoinResult result(plan, input.text(), input_name, &warnings, parallelism);
    if (echo.joinable()) echo.join();
    if (echo_error) std::rethrow_exception(echo_error);
    natjoin::write_output(out, input.text(), result, parallelism, echo_aside);
    input.check_unchanged(input_name);
    out.commit();
  });
}

void show(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fwrite(usage, 1, sizeof usage - 1, stdout);
    return wrong_arguments;
  }
  hold_closed_standard_streams();
  natjoin::handle_fatal_signals();
  natjoin::Warnings warnings;
  try {
    try {
      run(argv[1], argv[2], warnings);
    } catch (const std::bad_alloc&) {
      natjoin::fail(natjoin::input_name(argv[1]), "out of memory");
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
