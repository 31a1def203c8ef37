#pragma once

#include <string>

namespace brevane::platform {

// A file URL names a file by its path bytes, kept exactly as given so that a
// path that is not valid UTF-8 still opens the file it names.
struct FileUrl {
  std::string path;
};

FileUrl fileUrlFromPath(std::string path);

// True when anything (a file, a directory, a device) exists at `path`;
// symbolic links are followed, so a dangling one counts as nothing.
bool fileExistsAtPath(const std::string& path);

}  // namespace brevane::platform
