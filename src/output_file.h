// The output file: written beside its final place and put there by rename,
// so that a failed run leaves the old file as it was.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "input.h"
#include "output.h"

namespace natjoin {

// Writes the output file. A regular file, or one that does not exist yet, is
// written to a temporary file in the folder where it really lives, whatever
// links the path goes through, and renamed over it by commit(). One of the
// process's own descriptors ("-" for standard output, /dev/stdout,
// /dev/fd/N, /proc/self/fd/N and links that end there) is written as it is,
// at its position; so is a device, pipe or socket.
class FileOutput : public Output {
 public:
  explicit FileOutput(const char* path);
  ~FileOutput() override;
  // Flushes, closes and puts the file in place; throws Error on any failure,
  // a failed write's first. A write that fails throws nothing: the rest of
  // the output is made and dropped, so that a run that cannot be written
  // finds every warning that it would have found.
  void commit();
  // Whether the output is a temporary file until commit(): what is written
  // to it before a failure is never seen.
  bool replaces() const { return !temporary_.empty(); }
  // For --strict: an output written in place gets its bytes in an unnamed
  // file of its own (in TMPDIR, else /tmp; in memory where none can be made
  // there) until commit() copies them to it, so that a run that fails
  // writes none. Once that file has no room for more (a full TMPDIR, a
  // quota, ulimit -f), the file keeps what it took and the rest is held in
  // memory: the run never fails for want of that room. An output that
  // replaces() needs nothing of the kind.
  void hold_back();
  // Whether hold_back() holds the bytes back: none is seen before commit().
  bool held_back() const { return held_ >= 0; }
  // INPUT's text, which messages call NAME, is what put_input() puts: its
  // large ranges go from file to file in the kernel where the output's file
  // system can give them the input's own blocks (or copies them on its
  // server), and are written from the input's mapping elsewhere, where that
  // costs less (on ext4, about half as much).
  void copy_from(const InputFile& input, std::string_view name);
  void put_input(std::string_view bytes) override;

 protected:
  void drain(std::string_view bytes) override;

 private:
  // Sets up the temporary file that replaces NAME in FOLDER, a regular file
  // or none yet.
  void replace(const std::string& folder, const std::string& name);
  // Closes the file and removes the temporary one, if any; closes the folder.
  void abandon();
  // Whether ERROR, from a write to the file that holds the bytes back, says
  // it has no room for more; if so, the bytes are held in memory from then
  // on.
  bool holds_rest_in_memory(int error);
  // Holds BYTES in memory, after those held before them.
  void hold_in_memory(std::string_view bytes);
  // Copies the bytes held back to the output itself, which becomes fd_.
  void release();
  // The reason ERROR for a failed write: the system's, or that the bytes
  // could not be held back.
  std::string reason(int error) const;

  std::string name_;       // the output as messages name it
  int folder_ = -1;        // the folder of a file put in place by rename
  std::string target_;     // the name there of the file that commit() replaces
  std::string temporary_;  // the name there of the temporary file, while it exists
  mode_t mode_ = 0;        // the temporary file's mode
  int fd_ = -1;
  int held_ = -1;                    // the output itself, while fd_ holds its bytes back
  bool in_memory_ = false;           // the bytes held back past those fd_ took are in memory:
  std::vector<std::string> memory_;  // there, in pieces, in order
  const InputFile* input_ = nullptr;
  std::string input_name_;
  bool kernel_copy_ = false;  // chosen by copy_from(), until the system refuses one
  std::string write_error_;   // why the first write that failed failed
};

// Whether opening PATH as the output has no effect that a run failing
// afterwards would leave behind: PATH names no device, pipe or socket
// (which opening truncates, or waits on for the other end), but a regular
// file, none yet, or one of the process's own descriptors, which is only
// duplicated.
bool opens_without_effect(const char* path);

// Fails when PATH, the output, names the input file itself, under any name.
void refuse_input_as_output(const char* path, const InputFile& input);

}  // namespace natjoin
