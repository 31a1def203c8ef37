#include "platform/process.hpp"

#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file_descriptor.hpp"

namespace brevane::platform {

namespace {

constexpr int kLargeBlock = 4 << 20;  // bytes

int standardErrorCopy = STDERR_FILENO;

}  // namespace

int standardError() { return standardErrorCopy; }

void prepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  // PocketSphinx writes to standard error as an allocation fails, whatever
  // its logging is set to. Only the progress line writes to a copy of it;
  // fd 2 is /dev/null, and so never a file or socket opened later.
  standardErrorCopy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null == STDERR_FILENO) {
    ::fcntl(STDERR_FILENO, F_SETFD, 0);
  } else if (null >= 0) {
    ::dup2(null, STDERR_FILENO);
    ::close(null);
  }
  // PocketSphinx's libraries bring in the system's BLAS, which may be
  // OpenBLAS. Nothing calls it, but with more than one thread it starts a
  // pool as it loads, whose threads spin forever when memory is short. Set
  // while the process is still a single thread.
  ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
  // glibc maps blocks from 128 kB up on their own at first, but raises that
  // bound to the size of each such block freed, up to 32 MB: a window's
  // buffers of a few megabytes then come from the arenas, which keep them
  // when freed, and the two workers' windows pile up there. With the bound
  // fixed, blocks from kLargeBlock up go back to the system as they are
  // freed (on joined recordings 5 to 19 MB less at the peak, in the same
  // time; a bound of 1 MB costs a few percent in page faults).
  ::mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  // The GNU OpenMP library oneDNN brings in reads OMP_ and GOMP_ variables as
  // it loads, and writes to standard error of those it cannot read, or all
  // of them where OMP_DISPLAY_ENV asks. The engine sets its one thread itself.
  std::vector<std::string> openMp;
  for (char** variable = environ; *variable; ++variable) {
    const std::string_view entry(*variable);
    if (entry.starts_with("OMP_") || entry.starts_with("GOMP_")) {
      openMp.emplace_back(entry.substr(0, entry.find('=')));
    }
  }
  for (const std::string& name : openMp) ::unsetenv(name.c_str());
}

int usableCores() {
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 0) {
    return CPU_COUNT(&allowed);
  }
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 0 ? static_cast<int>(cores) : 1;
}

void returnFreeMemory() { ::malloc_trim(0); }

void writeStandardOutput(std::string_view text, std::string_view terminator) {
  std::string line;
  line.reserve(text.size() + terminator.size());
  line.append(text).append(terminator);
  writeAll(STDOUT_FILENO, line.data(), line.size());
}

}  // namespace brevane::platform
