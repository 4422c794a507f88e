// natjoin INPUT OUTPUT: joins the tables of INPUT and writes them, with the
// joined table "result", to OUTPUT. The entry: the argument check, the run
// read -> plan -> join -> write, and the exit statuses.
#include <cstdio>
#include <new>
#include <string>

#include "errors.h"
#include "format.h"
#include "input.h"
#include "interrupt.h"
#include "join_plan.h"
#include "join_run.h"
#include "output_file.h"
#include "parse.h"
#include "warnings.h"

namespace {

// Exit statuses.
constexpr int success = 0;
constexpr int wrong_arguments = 1;
constexpr int failure = 2;

// The message for a wrong argument count, in single-byte text.
constexpr char usage[] = "Hib\xe1s param\xe9terez\xe9s!\n";

// Every check runs before the output is opened: a run that fails leaves it as
// it was, and shows no warning.
void run(const char* input_path, const char* output_path) {
  const char* input_name = natjoin::input_name(input_path);
  const natjoin::InputFile input = natjoin::load_input(input_path);
  natjoin::refuse_input_as_output(output_path, input);
  natjoin::Warnings warnings;
  const natjoin::Catalog catalog = natjoin::read_catalog(input.text(), input_name, warnings);
  const natjoin::JoinPlan plan = natjoin::plan_join(catalog, input_name, warnings);
  const natjoin::JoinResult result(plan, input.text(), input_name);
  const std::string warned = warnings.text();
  natjoin::FileOutput out(output_path);
  out.copy_from(input, input_name);
  natjoin::write_output(out, input.text(), result);
  input.check_unchanged(input_name);
  out.commit();
  // Only a run that succeeded shows its warnings.
  std::fwrite(warned.data(), 1, warned.size(), stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fwrite(usage, 1, sizeof usage - 1, stdout);
    return wrong_arguments;
  }
  natjoin::handle_fatal_signals();
  try {
    try {
      run(argv[1], argv[2]);
    } catch (const std::bad_alloc&) {
      natjoin::fail(natjoin::input_name(argv[1]), "out of memory");
    }
  } catch (const natjoin::Error& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return failure;
  }
  return success;
}
