// Fatal signals: a run that a signal ends leaves no temporary file behind.
// The handlers know one file at most, the temporary output file, held as a
// descriptor of its folder and its name there, so that removing it takes one
// unlinkat.
#pragma once

#include <cstddef>
#include <string>

namespace natjoin {

// Installs the handlers; call once, before any file is made. Every signal
// whose default action ends the process (SIGINT, SIGTERM, SIGQUIT, SIGABRT,
// SIGSEGV, SIGUSR1, the real-time signals and the rest, but SIGKILL, which
// cannot be caught) removes the temporary file, if there is one, and then
// ends the process as the signal does by default; so does abort(), and with
// it an exception that nothing catches. SIGXFSZ is ignored, so that a write
// past the file size limit fails (EFBIG) and is reported like any other
// failed write. A signal that was ignored when the process started stays
// ignored.
void handle_fatal_signals();

// Makes a new temporary file in the folder open as FOLDER from NAME, a name
// ending in six 'X's that it completes, and hands the file to the handlers,
// with no moment in between at which a signal would leave it behind.
// Returns its descriptor, or -1 with errno set. FOLDER stays open until
// forget_temporary().
int make_temporary(int folder, std::string& name);

// The temporary file is renamed or removed: the handlers forget it.
void forget_temporary();

// A read of the SIZE mapped bytes at BEGIN that faults because the file
// behind them was cut short (SIGBUS) removes the temporary file, writes
// MESSAGE as one line to standard error and ends the process with status 2:
// on the first thread that faults, when the run has not begun to report a
// failure of its own (take_last_word); any other waits for the end.
// Only the first call's mapping is watched (a run maps one input); a later
// call installs the handler again and changes nothing else. A SIGBUS that
// was ignored when the run started stays ignored but for those faults.
void watch_mapping(const void* begin, std::size_t size, const std::string& message);

// Whether the calling thread is the first to tell how the run fails: the
// run's own error path, or the handler of a fault on the mapping on any
// thread. Once one has, the others say nothing, so that a failure is told
// in one line however many threads meet it at once. A thread that is not
// the first should wait for the one that is to end the process.
bool take_last_word();

}  // namespace natjoin
