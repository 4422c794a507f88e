// The output file: written beside its final place and put there by rename,
// so that a failed run leaves the old file as it was.
#pragma once

#include <string>
#include <string_view>

#include "output.h"

namespace natjoin {

// Writes the output file. A regular file, or one that does not exist yet, is
// written to a temporary file beside it and renamed over it by commit(); a
// device or pipe is written directly.
class FileOutput : public Output {
 public:
  explicit FileOutput(const char* path);
  ~FileOutput() override;
  // Flushes, closes and puts the file in place; throws Error on any failure.
  void commit();

 protected:
  void drain(std::string_view bytes) override;

 private:
  // Closes the file and removes the temporary one, if any.
  void abandon();

  std::string path_;       // the name the user gave, for messages
  std::string target_;     // the file that commit() replaces; empty when written directly
  std::string temporary_;  // the temporary file, while it exists
  int fd_ = -1;
};

}  // namespace natjoin
