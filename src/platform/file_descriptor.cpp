#include "platform/file_descriptor.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace brevane::platform {

namespace {

// Moves `size` bytes with `transfer` (one read or write of up to n bytes),
// again after an interruption, until all have gone; false once one moves
// none or fails.
template <typename Byte, typename Transfer>
bool transferAll(Byte* bytes, size_t size, Transfer transfer) {
  while (size > 0) {
    const ssize_t moved = transfer(bytes, size);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    bytes += moved;
    size -= static_cast<size_t>(moved);
  }
  return true;
}

}  // namespace

bool writeAll(int fd, const void* data, size_t size) {
  return transferAll(static_cast<const char*>(data), size,
                     [fd](const char* bytes, size_t n) { return ::write(fd, bytes, n); });
}

bool sendAll(int socket, const void* data, size_t size) {
  return transferAll(static_cast<const char*>(data), size, [socket](const char* bytes, size_t n) {
    return ::send(socket, bytes, n, MSG_NOSIGNAL);
  });
}

bool readAll(int fd, void* data, size_t size) {
  return transferAll(static_cast<char*>(data), size,
                     [fd](char* bytes, size_t n) { return ::read(fd, bytes, n); });
}

}  // namespace brevane::platform
