#include "platform/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <string>

#include "platform/file_descriptor.hpp"

namespace brevane::platform {

void prepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // PocketSphinx's libraries bring in the system's BLAS, which may be
  // OpenBLAS. Nothing calls it, but with more than one thread it starts a
  // pool as it loads, whose threads spin forever when memory is short. Set
  // while the process is still a single thread.
  ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
}

void writeStandardOutput(std::string_view text, std::string_view terminator) {
  std::string line;
  line.reserve(text.size() + terminator.size());
  line.append(text).append(terminator);
  writeAll(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace brevane::platform
