/*
 * Wraps paths unchecked and tests existence by stat(), whose failure for whatever reason, even
 * denied access, gives false.
 */
#include "platform/file_system.hpp"

#include <sys/stat.h>

#include <utility>

namespace brevane::platform {

FileUrl fileUrlFromPath(std::string path) {
  return FileUrl{std::move(path)};
}

bool fileExistsAtPath(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace brevane::platform
