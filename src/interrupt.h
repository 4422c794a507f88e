// Fatal signals: a run that a signal ends leaves no temporary file behind.
// The handlers know one file at most, the temporary output file, whose name
// is kept ready so that removing it takes one unlink.
#pragma once

#include <cstddef>
#include <string>

namespace natjoin {

// Installs the handlers; call once, before any file is made. SIGINT, SIGTERM,
// SIGHUP, SIGPIPE and SIGXCPU remove the temporary file, if there is one, and
// then end the process as the signal does by default. SIGXFSZ is ignored, so
// that a write past the file size limit fails (EFBIG) and is reported like
// any other failed write. A signal that was ignored when the process started
// stays ignored.
void handle_fatal_signals();

// Makes a temporary file from NAME, a mkstemp template that it completes,
// and hands the file to the handlers, with no moment in between at which a
// signal would leave it behind. Returns its descriptor, or -1 with errno set.
int make_temporary(std::string& name);

// The temporary file is renamed or removed: the handlers forget it.
void forget_temporary();

// A read of the SIZE mapped bytes at BEGIN that faults because the file
// behind them was cut short (SIGBUS) removes the temporary file, writes
// MESSAGE as one line to standard error and ends the process with status 2.
// Only the first call's mapping is watched (a run maps one input); a later
// call installs the handler again and changes nothing else.
void watch_mapping(const void* begin, std::size_t size, const std::string& message);

}  // namespace natjoin
