#pragma once

#include <string_view>

namespace brevane::platform {

// Readies the process before anything else runs: a closed standard output
// cannot kill the process, no library starts threads of its own, OpenMP
// finds no settings of its own to report on, blocks of 4 MB and more go
// back to the system as they are freed, and standard error (fd 2) is
// /dev/null, so that no library writes there. (The engine silences its
// libraries itself where they let it.)
void prepareProcess();

// Where the process's standard error was before prepareProcess: a copy of
// it, or -1 where it was closed; fd 2 itself before prepareProcess runs.
int standardError();

// How many cores the calling thread may run on: those its affinity allows
// (taskset, a container's cpuset), not every core the machine has.
int usableCores();

// Gives the memory freed so far back to the system. The C library keeps
// what a thread frees for that thread's later allocations, which another
// thread's cannot use.
void returnFreeMemory();

// Writes `text` and then `terminator` to standard output, unbuffered, so the
// bytes are there even if the process ends right after. Failures are ignored.
void writeStandardOutput(std::string_view text, std::string_view terminator);

}  // namespace brevane::platform
