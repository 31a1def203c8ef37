#pragma once

#include <functional>
#include <string>
#include <vector>

namespace brevane::testing {

struct ProcessOutput {
  int exitStatus = -1;  // -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with exactly `argv` (element 0 included), in
// `workingDirectory` when one is given, and collects what it wrote.
ProcessOutput runProcess(const std::string& program, const std::vector<std::string>& argv,
                         const std::string& workingDirectory = "");

// The brevane binary under test, run with `arguments` after the invocation name.
ProcessOutput runBrevane(const std::vector<std::string>& arguments,
                         const std::string& workingDirectory = "");

// The same with its address space limited to `kilobytes` (ulimit -v).
ProcessOutput runBrevaneInAddressSpace(size_t kilobytes, const std::vector<std::string>& arguments);

// The same with standard error on a terminal: `err` is what the terminal
// was sent.
ProcessOutput runBrevaneOnTerminal(const std::vector<std::string>& arguments);

// What `body` writes to standard output (file descriptor 1) in this process.
std::string captureStandardOutput(const std::function<void()>& body);

}  // namespace brevane::testing
