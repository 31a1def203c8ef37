/*
 * Reads the /proc/self/exe link without throwing and gives its target's parent folder, or nothing
 * where the target is not absolute.
 */
#include "platform/executable.hpp"

#include <system_error>

namespace brevane::platform {

std::optional<std::filesystem::path> executableFolder() {
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.is_absolute()) return std::nullopt;
  return executable.parent_path();
}

}  // namespace brevane::platform
