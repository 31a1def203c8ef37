#pragma once

#include <new>
#include <string>
#include <system_error>

namespace brevane::engine {

// Why a recognition failed, as the user reads it.
struct SpeechError {
  std::string localizedDescription;
};

inline constexpr const char* kOutOfMemory = "内存不足";

// f(), or the error that memory ran out if an allocation or a thread's
// stack fails (std::bad_alloc, std::system_error: the engine makes no other
// system call that throws). Wrapped where work on a thread of the engine's
// own begins and where the module returns to the front end, so that no
// exception ends the process.
template <typename Result, typename Function>
Result orOutOfMemory(Function&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return SpeechError{kOutOfMemory};
  } catch (const std::system_error&) {
    return SpeechError{kOutOfMemory};
  }
}

}  // namespace brevane::engine
