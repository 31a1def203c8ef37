/*
 * Starts child programs and returns their exit status and what they wrote, and also captures what
 * code in this process sends to descriptor 1. Standard output passes through temporary files, so a
 * child can write a lot of it with nobody reading meanwhile. The public launchers only build an
 * argument list and choose between a file and a pseudo-terminal for standard error; run() does the
 * forking, redirecting and collecting.
 */
#include "support/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace brevane::testing {

namespace {

std::string temporaryFile() {
  char name[] = "/tmp/brevane-test-XXXXXX";
  // mkstemp replaces the X's in place, which is why `name` is a writable array. The file stays
  // behind after the close, so later opens need no O_CREAT.
  const int fd = ::mkstemp(name);
  ::close(fd);
  return name;
}

std::string takeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  ::unlink(path.c_str());
  return content.str();
}

// Runs `program` with standard error going to `errPath`, or to a new
// pseudo-terminal when there is none.
ProcessOutput run(const std::string& program, const std::vector<std::string>& argv,
                  const std::string& workingDirectory, const std::string& errPath) {
  const std::string outPath = temporaryFile();
  std::vector<char*> args;
  // The pointers borrow from `argv`, which outlives the fork and the execv. The list is built
  // before the fork, so the child need not allocate it.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int terminal = errPath.empty() ? ::posix_openpt(O_RDWR | O_NOCTTY) : -1;
  const std::string terminalPath =
      terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0 ? ::ptsname(terminal)
                                                                             : "";

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
    const int err = errPath.empty() ? ::open(terminalPath.c_str(), O_WRONLY | O_NOCTTY)
                                    : ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
    // Status 126 marks a failed setup and 127 a failed execv. _exit skips the exit handlers and
    // stdio buffers inherited from the parent, which could otherwise write pending output twice.
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  ProcessOutput output;
  if (terminal >= 0) {
    // Read as it comes, so a full terminal never holds the program up; the
    // read fails once the program has closed its end.
    char buffer[4096];
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) output.err.append(buffer, n);
    ::close(terminal);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  output.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  output.out = takeFile(outPath);
  if (!errPath.empty()) output.err = takeFile(errPath);
  return output;
}

}  // namespace

ProcessOutput runProcess(const std::string& program, const std::vector<std::string>& argv,
                         const std::string& workingDirectory) {
  return run(program, argv, workingDirectory, temporaryFile());
}

ProcessOutput runBrevane(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory) {
  std::vector<std::string> argv{BREVANE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProcess(BREVANE_BINARY, argv, workingDirectory);
}

ProcessOutput runBrevaneInAddressSpace(size_t kilobytes, const std::vector<std::string>& arguments) {
  // The shell takes BREVANE_BINARY as $0 and the arguments as $@, so they need no quoting. exec
  // keeps the limit and replaces the shell, making the exit status the binary's own.
  std::vector<std::string> argv{"sh", "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\"",
                                BREVANE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProcess("/bin/sh", argv);
}

ProcessOutput runBrevaneOnTerminal(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{BREVANE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run(BREVANE_BINARY, argv, "", "");
}

std::string captureStandardOutput(const std::function<void()>& body) {
  const std::string path = temporaryFile();
  const int capture = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(capture, STDOUT_FILENO);
  ::close(capture);
  // `body` must flush its buffered streams, since only bytes that reach descriptor 1 before it is
  // restored land in the file.
  body();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return takeFile(path);
}

}  // namespace brevane::testing
