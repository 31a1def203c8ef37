/*
 * Resolves Linux's /proc/self/exe link, so the answer depends on neither argv[0] nor the working
 * directory.
 */
#include "platform/executable.hpp"

#include <system_error>

namespace brevane::platform {

std::filesystem::path executableFolder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : executable.parent_path();
}

}  // namespace brevane::platform
