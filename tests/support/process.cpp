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

}  // namespace

ProcessOutput runProcess(const std::string& program, const std::vector<std::string>& argv,
                         const std::string& workingDirectory) {
  const std::string outPath = temporaryFile();
  const std::string errPath = temporaryFile();
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath.c_str(), O_WRONLY | O_TRUNC);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_TRUNC);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
        ::dup2(err, 2) < 0) {
      ::_exit(126);
    }
    if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProcessOutput output;
  output.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  output.out = takeFile(outPath);
  output.err = takeFile(errPath);
  return output;
}

ProcessOutput runBrevane(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory) {
  std::vector<std::string> argv{BREVANE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProcess(BREVANE_BINARY, argv, workingDirectory);
}

std::string captureStandardOutput(const std::function<void()>& body) {
  const std::string path = temporaryFile();
  const int capture = ::open(path.c_str(), O_WRONLY | O_TRUNC);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(capture, STDOUT_FILENO);
  ::close(capture);
  body();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  return takeFile(path);
}

}  // namespace brevane::testing
